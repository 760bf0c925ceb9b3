// One keystroke in the composer (the editor's transaction, its report to the store and the form drawn again)
// with a 1 MB quoted newsletter and a signature below the cursor, against the same composer on an empty body in
// the same run. Goal: at most 2x. And the quote of a reply to a long plain-text letter against rendering the letter
// for the reading pane: at most 1.5x. In Debian's chromium (npm run bench:chromium).
import { act } from '@testing-library/react';
import { createElement } from 'react';
import { afterAll, bench, describe } from 'vitest';
import { buildQuote } from '../src/compose/build_compose';
import { EditorStore } from '../src/compose/editor/editor_store';
import { ComposePane } from '../src/compose/views/compose_pane';
import type { MessageDetail } from '../src/desktop/types';
import { renderMessageBody } from '../src/mail/render/render_message_body';
import { renderWithStore } from '../src/testing/render_app';
import { account } from '../src/testing/store_harness';

/** A newsletter of about `bytes` as a quote keeps it: paragraphs, links, bold and lists in a blockquote. */
function quotedNewsletter(bytes: number): string {
  const story = (i: number) =>
    `<h3>Story ${i}: what happened this week</h3><p>A paragraph of the story with <a href="https://news.example.org/s/${i}">a link</a>, ` +
    `<b>some bold words</b> and some more words to read, then a little more so the line wraps once or twice.</p>` +
    `<ul><li>first point of ${i}</li><li>second point of ${i}</li></ul>`;
  let html = '';
  for (let i = 0; html.length < bytes; i++) html += story(i);
  return `<p></p><p></p><hr><p><b>From:</b> News &lt;news@example.org&gt;<br><b>Subject:</b> Weekly</p><blockquote>${html}</blockquote>`;
}

const SIGNATURE = '<div data-signature="sig"><p><b>Writer</b>, Velomir</p><p>+964 770 000 0000</p></div>';

function mount(html: string) {
  const h = renderWithStore(createElement(ComposePane));
  act(() => {
    h.state().setPrefs({ lang: 'en' });
    h.store.setState({
      accounts: [account('a')],
      current: { accountId: 'a', folder: 'INBOX' },
      compose: {
        id: `c${html.length}`, accountId: 'a', mode: 'reply', to: [], cc: [], bcc: [], showCc: false, showBcc: false,
        subject: 'Re: Weekly', html, attachments: [], inReplyTo: null, references: [], draft: null, source: null,
        importance: 'normal', requestReadReceipt: false, sending: false, savedAt: null, dirty: false,
      },
    });
  });
  const editor = EditorStore.getState().editor!;
  editor.commands.focus('start');
  return {
    key: () =>
      act(() => {
        editor.view.dispatch(editor.state.tr.insertText('a'));
      }),
    unmount: () => h.view.unmount(),
  };
}

describe('one keystroke in the composer', () => {
  const empty = mount('<p></p>');
  const big = mount(`${quotedNewsletter(1_000_000)}${SIGNATURE}`);
  afterAll(() => {
    empty.unmount();
    big.unmount();
  });
  bench('baseline: an empty body', () => empty.key(), { iterations: 50, time: 0, warmupIterations: 5 });
  bench('a 1 MB quoted newsletter and a signature', () => big.key(), { iterations: 50, time: 0, warmupIterations: 5 });
});

describe('the quote of a reply to a plain-text letter of 800 KB', () => {
  let text = '';
  for (let i = 0; text.length < 800_000; i++) text += `${i}. a line of the letter, see https://example.org/notes/${i} for more\n`;
  const detail = { subject: 'Notes', from: { name: 'A', email: 'a@example.org' }, to: [], cc: [], date: null, html: null, text } as unknown as MessageDetail;
  bench('baseline: renderMessageBody', () => {
    renderMessageBody({ html: null, text }, false);
  }, { iterations: 5, time: 0 });
  bench('buildQuote', () => {
    buildQuote(detail, (key) => key, 'en');
  }, { iterations: 5, time: 0 });
});
