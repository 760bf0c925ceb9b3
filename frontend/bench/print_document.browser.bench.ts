// buildPrintDocument of a 2 MB newsletter against renderMessageBody of the same message in the same run:
// goal at most 2x (the print document renders the body once and then only moves and scopes it).
// In Debian's chromium (npm run bench:chromium): under jsdom a 2 MB body takes minutes a run, and jsdom's
// parser, not the print document, would be what is measured.
import { bench, describe } from 'vitest';
import type { MessageDetail } from '../src/desktop/types';
import { buildPrintDocument } from '../src/mail/print/print_document';
import { renderMessageBody } from '../src/mail/render/render_message_body';
import { summaries } from './fixtures';

function newsletter(bytes: number): string {
  const style = '<style>body{font-family:Georgia}.card{border:1px solid #ddd;padding:8px}@media (max-width:600px){.card{padding:2px}}</style>';
  const card = (i: number) =>
    `<table class="card" width="100%"><tr><td><h2 style="color:#0b3a6f">Story ${i}</h2>` +
    `<p>Three things happened this week, and here is a paragraph about each of them in some detail.</p>` +
    `<img src="https://news.example.org/p/${i}.png" width="600" height="200" alt="picture ${i}">` +
    `<a href="https://news.example.org/read/${i}">Read more</a></td></tr></table>`;
  let html = `<html><head>${style}</head><body>`;
  for (let i = 0; html.length < bytes; i++) html += card(i);
  return `${html}</body></html>`;
}

const message: MessageDetail = {
  ...summaries(1)[0]!,
  replyTo: [],
  bcc: [],
  html: newsletter(2 * 1024 * 1024),
  text: null,
  attachments: [],
  listUnsubscribe: null,
  readReceiptTo: null,
  readReceiptMatchesSender: false,
};

describe('a 2 MB newsletter', () => {
  bench('baseline: renderMessageBody', () => {
    renderMessageBody(message, false);
  }, { iterations: 5, time: 0 });
  bench('buildPrintDocument', () => {
    buildPrintDocument(message, 'ar', false);
  }, { iterations: 5, time: 0 });
});
