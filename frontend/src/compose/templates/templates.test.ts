import { buildComposeFrom } from '../build_compose';
import { translatorFor } from '../../i18n/translate';
import type { Notice } from '../../i18n/toast_bus';
import type { MessageDetail } from '../../desktop/types';
import { account } from '../../testing/store_harness';
import { summary } from '../../testing/messages';
import {
  TEMPLATES_MAX_BYTES,
  readTemplates,
  saveTemplates,
  templateFirstLine,
  templateFromMessage,
  templatesBytes,
  type MessageTemplate,
} from './templates';

const t = translatorFor('en');

describe('readTemplates', () => {
  it('keeps usable items and fills missing names and subjects', () => {
    const value = [{ id: 'a', html: '<p>x</p>' }, { id: 'b', name: 'B', subject: 'S', html: '' }, { id: 1, html: '' }, { id: 'c' }, 'x', null];
    expect(readTemplates(account('a', 'a@x', { templates: value }))).toEqual([
      { id: 'a', name: '', subject: '', html: '<p>x</p>' },
      { id: 'b', name: 'B', subject: 'S', html: '' },
    ]);
    for (const odd of [null, undefined, {}, 'text', { items: [] }]) expect(readTemplates(account('a', 'a@x', { templates: odd }))).toEqual([]);
  });
});

describe('templateFirstLine', () => {
  const long = 'word '.repeat(30);
  it.each([
    ['<p>  Hello \t  there </p><p>second</p>', 'Hello there'],
    ['<p></p><p>first<br>second</p>', 'first'],
    ['<ul><li>one</li><li>two</li></ul>', 'one'],
    ['<div>a</div>b', 'a'],
    [`<p>${long}</p>`, `${'word '.repeat(18).trimEnd()}…`],
    [`<p>${'x'.repeat(90)}</p>`, 'x'.repeat(90)],
    ['<p><img src="data:image/png;base64,AAAA"></p>', null],
    ['<p><script>alert(1)</script></p>', null],
  ])('%s', (html, line) => {
    expect(templateFirstLine(html)).toBe(line);
  });
});

describe('templateFromMessage', () => {
  const detail: MessageDetail = {
    ...summary({ folder: 'INBOX', uid: 5, messageId: '<m@x>', subject: 'Question', from: { name: 'Bob', email: 'bob@x.org' } }),
    replyTo: [],
    bcc: [],
    html: '<p>the original</p>',
    text: 'the original',
    attachments: [],
    listUnsubscribe: null,
    readReceiptTo: null,
    readReceiptMatchesSender: false,
  };

  it('keeps only what was written above the quote of a reply and drops the signature', () => {
    const me = account('a', 'me@x.org', { signatures: { items: [{ id: 'r', name: '', html: '<p>Reply sig</p>' }], defaultNew: null, defaultReply: 'r' } });
    const reply = buildComposeFrom('reply', detail, me, t, 'en').html;
    expect(reply).toContain('the original');
    expect(templateFromMessage(reply)).toBeNull();
    const written = reply.replace('<p></p>', '<p>Thanks, <b>see you</b></p>');
    expect(templateFromMessage(written)).toBe('<p>Thanks, <b>see you</b></p><p></p>');
  });

  it('keeps a rule nested inside the text and sanitises the rest', () => {
    expect(templateFromMessage('<div><p>a</p><hr><p>b</p></div><p onclick="x()">c</p>')).toBe('<div><p>a</p><hr><p>b</p></div><p>c</p>');
    expect(templateFromMessage('<p><img src="cid:x"></p>')).toBeNull();
  });
});

describe('saveTemplates', () => {
  function saver(fail?: unknown) {
    const calls: unknown[][] = [];
    const notices: Notice[] = [];
    return {
      calls,
      notices,
      updateAccount: async (...args: unknown[]) => {
        calls.push(args);
        if (fail) throw fail;
        return {};
      },
      notify: (n: Notice) => notices.push(n),
    };
  }
  const template = (html: string): MessageTemplate => ({ id: 'tpl-1', name: 'n', subject: '', html });
  const sized = (bytes: number) => {
    const base = templatesBytes([template('')]);
    // "é" is two bytes in UTF-8, so the limit is reached with characters of both widths
    return [template('é'.repeat(Math.floor((bytes - base) / 2)) + 'x'.repeat((bytes - base) % 2))];
  };

  it('stores a list at the limit and refuses one a byte above it before any call', async () => {
    expect(templatesBytes(sized(TEMPLATES_MAX_BYTES))).toBe(TEMPLATES_MAX_BYTES);
    const ok = saver();
    expect(await saveTemplates(ok, 'a', sized(TEMPLATES_MAX_BYTES), t)).toBe(true);
    expect(ok.calls).toHaveLength(1);
    const over = saver();
    expect(await saveTemplates(over, 'a', sized(TEMPLATES_MAX_BYTES + 1), t)).toBe(false);
    expect(over.calls).toHaveLength(0);
    expect(over.notices.map((n) => n.title)).toEqual([t('tplTooLarge')]);
  });

  it.each([
    [{ code: 'tooLarge', message: 'big' }, t('tplTooLarge')],
    [new Error('disk full'), t('err_generic', { message: 'disk full' })],
  ])('tells a failed save in one notice (%o)', async (error, text) => {
    const s = saver(error);
    expect(await saveTemplates(s, 'a', [template('<p>x</p>')], t)).toBe(false);
    expect(s.notices.map((n) => [n.title, n.intent])).toEqual([[text, 'error']]);
  });

  it('stores an empty list as null', async () => {
    const s = saver();
    await saveTemplates(s, 'a', [], t);
    expect(s.calls).toEqual([['a', { templates: null }]]);
  });
});
