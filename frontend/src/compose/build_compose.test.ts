import type { Address, MessageDetail } from '../desktop/types';
import { translatorFor } from '../i18n/translate';
import { account } from '../testing/store_harness';
import { summary } from '../testing/messages';
import { buildComposeFrom, buildQuote, FORWARD_PATTERN, prefixSubject, REPLY_PATTERN } from './build_compose';

const t = translatorFor('en');
const me = account('a', 'me@example.org');
const A: Address = { name: 'Ann', email: 'ann@example.org' };
const B: Address = { name: null, email: 'bob@example.org' };
const C: Address = { name: 'Cy', email: 'cy@example.org' };
const L: Address = { name: 'List', email: 'list@example.org' };
const ME: Address = { name: 'Me', email: 'ME@example.org' };

function detail(fields: Partial<MessageDetail> = {}): MessageDetail {
  return {
    ...summary({ folder: 'INBOX', uid: 7, messageId: '<y@x>', subject: 'Plans', from: A, to: [], cc: [] }),
    replyTo: [],
    bcc: [],
    html: '<p>hello</p>',
    text: 'hello',
    attachments: [],
    listUnsubscribe: null,
    readReceiptTo: null,
    readReceiptMatchesSender: false,
    ...fields,
  };
}

const emails = (list: Address[]) => list.map((a) => a.email.toLowerCase());

describe('reply recipients', () => {
  it.each([
    ['from A to me and B, cc C and me', detail({ from: A, to: [ME, B], cc: [C, ME] }), ['ann'], [], ['ann', 'bob'], ['cy']],
    ['with Reply-To L', detail({ from: A, replyTo: [L], to: [ME, B] }), ['list'], [], ['list', 'bob'], []],
    ['my own message to B, cc C', detail({ from: ME, to: [B], cc: [C] }), ['bob'], [], ['bob'], ['cy']],
    ['my own message to myself only', detail({ from: ME, to: [ME] }), ['me'], [], ['me'], []],
    ['Reply-To is me, sender someone else', detail({ from: A, replyTo: [ME], to: [ME] }), [], [], ['me'], []],
    ['no sender', detail({ from: null, to: [ME] }), [], [], [], []],
  ])('%s', (_name, d, replyTo, replyCc, allTo, allCc) => {
    const user = (list: string[]) => list.map((x) => `${x}@example.org`);
    const reply = buildComposeFrom('reply', d, me, t, 'en');
    expect(emails(reply.to)).toEqual(user(replyTo));
    expect(emails(reply.cc)).toEqual(user(replyCc));
    const all = buildComposeFrom('replyAll', d, me, t, 'en');
    expect(emails(all.to)).toEqual(user(allTo));
    expect(emails(all.cc)).toEqual(user(allCc));
  });

  it('keeps the first of two equal addresses, with its name', () => {
    const d = detail({ from: A, to: [ME, { name: 'Bobby', email: 'BOB@example.org' }, B] });
    expect(buildComposeFrom('replyAll', d, me, t, 'en').to).toEqual([A, { name: 'Bobby', email: 'BOB@example.org' }]);
  });
});

describe('threading fields', () => {
  it.each([
    ['no Message-ID', { messageId: null, references: ['<r1>'] }, null, ['<r1>']],
    ['no References but In-Reply-To', { inReplyTo: '<x>', references: [] }, '<y@x>', ['<x>', '<y@x>']],
    ['id already in the chain', { references: ['<r1>', '<y@x>'] }, '<y@x>', ['<r1>', '<y@x>']],
  ])('%s', (_n, fields, inReplyTo, references) => {
    const r = buildComposeFrom('reply', detail(fields as Partial<MessageDetail>), me, t, 'en');
    expect(r.inReplyTo).toBe(inReplyTo);
    expect(r.references).toEqual(references);
  });

  it('a forward keeps the chain, sets no In-Reply-To and takes every attachment as a stored part', () => {
    const attachments = ['1', '2', '3'].map((id, i) => ({ id, filename: `f${id}`, mimeType: 'image/png', size: 10, inline: i === 2, contentId: null }));
    const r = buildComposeFrom('forward', detail({ references: ['<r1>'], attachments }), me, t, 'en');
    expect(r.inReplyTo).toBeNull();
    expect(r.references).toEqual(['<r1>', '<y@x>']);
    expect(r.to).toEqual([]);
    expect(r.attachments.map((a) => a.imapPart)).toEqual(['1', '2', '3'].map((partId) => ({ folder: 'INBOX', uid: 7, partId })));
  });
});

describe('subjects', () => {
  it.each([
    [REPLY_PATTERN, 'RE: ', 'Fw: x', 'RE: Fw: x'],
    [FORWARD_PATTERN, 'FW: ', 'Re: x', 'FW: Re: x'],
    [REPLY_PATTERN, 'RE: ', 'Re: RE:x', 'RE: x'],
    [FORWARD_PATTERN, 'FW: ', 'Re: Fwd: x', 'FW: Re: Fwd: x'],
    [REPLY_PATTERN, 'RE: ', 'رد: x', 'RE: x'],
    [FORWARD_PATTERN, 'FW: ', 'إعادة توجيه: x', 'FW: x'],
    [FORWARD_PATTERN, 'FW: ', 'fwd : FW:  x ', 'FW: x'],
    [REPLY_PATTERN, 'RE: ', '', 'RE: '],
    [REPLY_PATTERN, 'RE: ', 'Regarding: x', 'RE: Regarding: x'],
  ])('%s', (pattern, prefix, subject, want) => {
    expect(prefixSubject(prefix, pattern, subject)).toBe(want);
  });
});

describe('bodies', () => {
  const signed = account('s', 's@example.org', {
    signatures: {
      items: [
        { id: 'n', name: '', html: '<p>New sig</p>' },
        { id: 'r', name: '', html: '<p>Reply sig<img src="cid:x"></p>' },
      ],
      defaultNew: 'n',
      defaultReply: 'r',
    },
  });

  it('without signatures: exactly an empty paragraph, and a reply starts with the quote', () => {
    expect(buildComposeFrom('new', null, me, t, 'en').html).toBe('<p></p>');
    expect(buildComposeFrom('reply', detail(), me, t, 'en').html.startsWith('<p></p><hr ')).toBe(true);
  });

  it('new messages and replies take their own default signature, sanitised', () => {
    expect(buildComposeFrom('new', null, signed, t, 'en').html).toBe('<p></p><p></p><div data-signature="n" dir="auto"><p>New sig</p></div>');
    const reply = buildComposeFrom('reply', detail(), signed, t, 'en').html;
    expect(reply.startsWith('<p></p><p></p><div data-signature="r" dir="auto"><p>Reply sig</p></div><hr ')).toBe(true);
  });

  it('the quote escapes header values and strips a quoted signature of its mark', () => {
    const d = detail({
      subject: '<b>"hi"</b> & \'you\'',
      from: { name: 'A <evil>', email: 'a@x.org' },
      html: '<div data-signature="z">theirs</div><img src="https://t.example/p.png"><script>alert(1)</script>',
    });
    const quote = buildQuote(d, t, 'en');
    expect(quote).toContain('<b>Subject:</b> &lt;b&gt;&quot;hi&quot;&lt;/b&gt; &amp; &#39;you&#39;<br>');
    expect(quote).toContain('<b>From:</b> A &lt;evil&gt; &lt;a@x.org&gt;<br>');
    expect(quote).not.toContain('data-signature="z"');
    expect(quote).not.toContain('https://t.example');
    expect(quote).not.toContain('<script');
    expect(quote).not.toContain('<b>Cc:</b>');
  });

  it('the quote keeps the directions of the quoted letter as written', () => {
    expect(buildQuote(detail({ html: '<div dir="auto">a<p dir="AUTO">b</p><p dir="x-kavrin-dir-0">c</p></div>' }), t, 'en')).toContain(
      '<br><div><div dir="auto">a<p dir="AUTO">b</p><p dir="x-kavrin-dir-0">c</p></div></div>',
    );
    expect(buildQuote(detail({ html: null, text: 'a' }), t, 'en')).toContain('<br><div><div class="kavrin-text" dir="auto">a</div></div>');
  });

  it('a reopened draft keeps its fields and attachments and gets no signature', () => {
    const d = detail({ folder: 'Drafts', uid: 3, subject: 'Re: x', to: [B], html: null, text: 'a < b', inReplyTo: '<p>', references: ['<p>'],
      attachments: [{ id: '2', filename: 'x.pdf', mimeType: 'application/pdf', size: 5, inline: false, contentId: null }] });
    const r = buildComposeFrom('draft', d, signed, t, 'en');
    expect(r).toMatchObject({ subject: 'Re: x', to: [B], inReplyTo: '<p>', references: ['<p>'] });
    expect(r.html).toContain('a &lt; b');
    expect(r.html).not.toContain('data-signature');
    expect(r.attachments).toEqual([{ filename: 'x.pdf', mimeType: 'application/pdf', size: 5, imapPart: { folder: 'Drafts', uid: 3, partId: '2' } }]);
  });
});
