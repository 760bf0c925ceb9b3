// Each group compares the reading views' work with a baseline measured in the same run:
// renderMessageBody at most 2.5x a hook-free DOMPurify of the same input with the same settings, and linear
// (twice the input at most 2.2x the time); the message list of 2,000 rows in thread mode, drawn and then
// changed by one flag, at most 4x the same rows written as plain markup and changed by one class.
// In Debian's chromium (npm run bench:chromium): jsdom parses HTML and style attributes about a hundred times
// slower than a browser engine, and its own cost would hide the renderer's.
import { act } from '@testing-library/react';
import createDOMPurify, { type Config } from 'dompurify';
import { createElement } from 'react';
import { bench, describe } from 'vitest';
import { plainTextToHtml } from '../src/mail/render/plain_text_to_html';
import { renderMessageBody } from '../src/mail/render/render_message_body';
import { listKey } from '../src/mail/store/store_types';
import { MessageListPane } from '../src/mail/views/message_list';
import { renderWithStore } from '../src/testing/render_app';
import { account, folder } from '../src/testing/store_harness';
import { summaries } from './fixtures';

// the renderer's own settings, on an instance of its own that never has hooks
const SETTINGS: Config = {
  WHOLE_DOCUMENT: true,
  ADD_TAGS: ['style'],
  ADD_ATTR: ['target', 'bgcolor', 'background', 'align', 'valign', 'width', 'height', 'cellpadding', 'cellspacing', 'border'],
  FORBID_TAGS: ['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'form', 'input', 'button', 'textarea', 'select', 'meta', 'link', 'base'],
  ALLOW_DATA_ATTR: true,
};
const plainPurify = createDOMPurify(window);

/** A newsletter of about `bytes`: tables of stories with remote pictures, inline styles and links. */
function newsletter(bytes: number): string {
  const story = (i: number) =>
    `<tr><td style="padding:12px;background:url(https://cdn.example.org/bg${i}.png)" bgcolor="#ffffff">` +
    `<img src="https://cdn.example.org/p${i}.jpg" srcset="https://cdn.example.org/p${i}@2x.jpg 2x" width="560" height="200" alt="story ${i}">` +
    `<h2 style="font:600 20px/1.3 sans-serif;color:#0b3a6f">Story ${i}: what happened this week</h2>` +
    `<p style="color:#333">A paragraph of the story with <a href="https://news.example.org/s/${i}">a link</a> and some more words to read.</p></td></tr>`;
  const head = '<html><head><style>.c{background-image:url(https://cdn.example.org/x.png)} @import url(https://cdn.example.org/s.css);</style></head><body><table width="100%">';
  let html = head;
  for (let i = 0; html.length < bytes; i++) html += story(i);
  return `${html}</table></body></html>`;
}

/** The hostile kinds: n unclosed url( in one style element, and n elements each with a style attribute. */
function unclosedUrls(n: number): string {
  return `<html><head><style>${'a{background:url('.repeat(n)}</style></head><body><p>x</p></body></html>`;
}
function styleAttributes(n: number): string {
  let body = '';
  for (let i = 0; i < n; i++) body += `<div style="background:url(http://t.example.org/${i}.png);color:#123">row ${i}</div>`;
  return `<html><body>${body}</body></html>`;
}

/** A plain-text letter of about `bytes`, a web address on every line. */
function plainLetter(bytes: number): string {
  let text = '';
  for (let i = 0; text.length < bytes; i++) text += `${i}. a line of the letter, see https://example.org/notes/${i} for more\n`;
  return text;
}

/** A letter of about `bytes` in one box of automatic direction, lines broken by <br>, as phones write them. */
function boxedLetter(bytes: number): string {
  let html = '<div dir="auto">';
  for (let i = 0; html.length < bytes; i++) html += `${i}. a line of the letter, see <a href="https://example.org/notes/${i}">the notes</a><br>`;
  return `${html}</div>`;
}

const inputs: [string, string][] = [
  ['newsletter of 2 MB', newsletter(2_000_000)],
  ['newsletter of 4 MB', newsletter(4_000_000)],
  ['100,000 unclosed url(', unclosedUrls(100_000)],
  ['200,000 unclosed url(', unclosedUrls(200_000)],
  ['10,000 style attributes', styleAttributes(10_000)],
  ['20,000 style attributes', styleAttributes(20_000)],
  ['letter of 400 KB in a box of automatic direction', boxedLetter(400_000)],
  ['letter of 800 KB in a box of automatic direction', boxedLetter(800_000)],
];

// plain text takes its box of automatic direction on the way, and the baseline sanitises that box
const letters: [string, string][] = [
  ['plain text of 400 KB', plainLetter(400_000)],
  ['plain text of 800 KB', plainLetter(800_000)],
];
for (const [name, text] of letters) {
  describe(`renderMessageBody: ${name}`, () => {
    const html = plainTextToHtml(text);
    bench('baseline: DOMPurify, same settings, no hooks', () => {
      plainPurify.sanitize(html, SETTINGS);
    }, { iterations: 5, time: 0 });
    bench('renderMessageBody, remote content blocked', () => {
      renderMessageBody({ html: null, text }, false);
    }, { iterations: 5, time: 0 });
  });
}

for (const [name, html] of inputs) {
  describe(`renderMessageBody: ${name}`, () => {
    bench('baseline: DOMPurify, same settings, no hooks', () => {
      plainPurify.sanitize(html, SETTINGS);
    }, { iterations: 5, time: 0 });
    bench('renderMessageBody, remote content blocked', () => {
      renderMessageBody({ html, text: null }, false);
    }, { iterations: 5, time: 0 });
  });
}

describe('message list of 2,000 rows in thread mode: drawing, then one flag change', () => {
  const items = summaries(2000).reverse();
  bench('baseline: the same rows as plain markup, then one class changed', () => {
    const host = document.createElement('div');
    document.body.append(host);
    host.innerHTML = `<ul>${items
      .map((m) => `<li data-uid="${m.uid}"><span>${m.from?.name ?? ''}</span><span>${m.subject}</span><time>${m.date}</time><p>${m.preview}</p></li>`)
      .join('')}</ul>`;
    void host.offsetHeight;
    host.querySelector('li[data-uid="1"]')!.classList.add('flagged');
    void host.offsetHeight;
    host.remove();
  }, { iterations: 5, time: 0 });
  bench('MessageListPane', () => {
    const h = renderWithStore(createElement(MessageListPane));
    act(() => {
      h.state().setPrefs({ lang: 'en', conversationView: true });
      h.store.setState({
        accounts: [account('a', 'me@example.org')],
        folders: { a: [folder('INBOX', { role: 'inbox' })] },
        current: { accountId: 'a', folder: 'INBOX' },
        lists: { [listKey('a', 'INBOX')]: { items, loading: false, done: true, error: null, loadedAt: Date.now() } },
      });
    });
    // the change shows before the back end answers (the fake one never does)
    act(() => {
      void h.state().setFlags([{ folder: 'INBOX', uid: 1 }], { flagged: true });
    });
    h.view.unmount();
  }, { iterations: 5, time: 0 });
});
