import type { MessageSummary } from '../../desktop/types';
import { summary } from '../../testing/messages';
import { stripReplyPrefixes, threadSubjectKey } from './subject_key';
import { ThreadIdCache } from './thread_id_cache';
import { threadMessages } from './thread_messages';
import { messageToOpen, rowKey, threadRows, threadSenders } from './thread_rows';

const DAY = 86400000;
const T0 = Date.UTC(2026, 0, 10, 12);
const at = (days: number) => new Date(T0 + days * DAY).toISOString();
const ali = { name: 'Ali', email: 'ali@x.org' };
const sara = { name: 'Sara', email: 'sara@x.org' };
const omar = { name: null, email: 'omar@x.org' };

function msg(uid: number, fields: Partial<MessageSummary> = {}): MessageSummary {
  return summary({ uid, from: ali, to: [sara], date: at(uid), ...fields });
}

const groups = (threads: ReturnType<typeof threadMessages>) => threads.map((t) => t.messages.map((m) => m.uid).sort());

describe('subject keys', () => {
  it.each([
    ['Re[2]: Offer', 'offer'],
    ['FW: Offer', 'offer'],
    ['Re: Fwd: Offer', 'offer'],
    ['رد: Offer', 'offer'],
    ['رد على: Offer', 'offer'],
    ['إعادة توجيه: Offer', 'offer'],
    ['AW(3)： Offer', 'offer'],
    ['Re: [2] Offer', '[2] offer'],
    ['\u200FRE:\u2067 Offer\u2069', 'offer'],
    ['أحمد', 'احمد'],
    ['إجتماع  الـــغد', 'اجتماع الغد'],
    ['مُرَاجَعَة', 'مراجعة'],
    ['Ｏｆｆｅｒ', 'offer'],
    ['Re:', ''],
    ['Report: sales', 'report: sales'],
  ])('%s', (subject, key) => {
    expect(threadSubjectKey(subject)).toBe(key);
  });

  it.each([
    ['Re: Fwd: Hello', 'Hello'],
    ['Re:', 'Re:'],
    ['  \u200FRE: رد: مرحبا ', 'مرحبا'],
    ['Hello', 'Hello'],
  ])('stripReplyPrefixes(%j)', (subject, shown) => {
    expect(stripReplyPrefixes(subject)).toBe(shown);
  });
});

describe('threadMessages', () => {
  it('joins replies through a reference to a message that is not loaded', () => {
    const threads = threadMessages(
      [msg(1, { messageId: '<a@x>', references: ['<root@x>'] }), msg(2, { messageId: '<b@x>', inReplyTo: '<ROOT@x>' }), msg(3)],
      new ThreadIdCache(),
    );
    expect(groups(threads)).toEqual([[3], [1, 2]]);
    expect(threads[1]!.id).toBe('root@x');
  });

  it.each([
    ['10 days apart with a shared address', 10, [sara], [[1, 11]]],
    ['exactly 30 days apart', 30, [sara], [[1, 31]]],
    ['31 days apart', 31, [sara], [[32], [1]]],
    ['with no address in common', 10, [omar], [[11], [1]]],
  ])('Invoice and RE: Invoice %s', (_name, days, to, expected) => {
    const first = msg(1, { subject: 'Invoice', messageId: '<i1@x>' });
    const reply = msg(1 + days, { subject: 'RE: Invoice', from: to[0]!, to: to[0] === sara ? [ali] : [omar], messageId: '<i2@x>' });
    expect(groups(threadMessages([first, reply], new ThreadIdCache()))).toEqual(expected);
  });

  it('a subject merge picks the nearest message in time, the earlier one on a tie', () => {
    const a = msg(1, { subject: 'Plan' });
    const b = msg(5, { subject: 'Plan', from: omar, to: [omar] });
    const c = msg(9, { subject: 'Plan' });
    const threads = threadMessages([c, a, b], new ThreadIdCache());
    expect(groups(threads)).toEqual([[1, 9], [5]]);
  });

  it('a message made only of "Re:" never merges by subject', () => {
    expect(groups(threadMessages([msg(1, { subject: 'Re:' }), msg(2, { subject: 'Re:' })], new ThreadIdCache()))).toEqual([[2], [1]]);
  });

  it('gives ids from the base message: subject key or folder and uid without a Message-ID', () => {
    const threads = threadMessages([msg(7, { subject: 'Hello', folder: 'INBOX' }), msg(8, { subject: '', folder: 'Sent' })], new ThreadIdCache());
    expect(threads.map((t) => t.id)).toEqual(['msg:Sent:8', 'subj:hello#7']);
  });

  it('keeps an id when a new reply arrives, and the expanded thread stays expanded', () => {
    const cache = new ThreadIdCache();
    const first = [msg(1, { messageId: '<m1@x>', subject: 'Hi' }), msg(2, { messageId: '<m2@x>', inReplyTo: '<m1@x>' })];
    const [before] = threadMessages(first, cache);
    // The new reply names the second message only; the base message is then the first one still.
    const [after] = threadMessages([...first, msg(3, { messageId: '<m3@x>', references: ['<m2@x>'] })], cache);
    expect(after!.count).toBe(3);
    expect(after!.id).toBe(before!.id);
    expect(threadRows([after!], [before!.id]).map(rowKey)).toEqual(['t:m1@x', 'm:INBOX:3', 'm:INBOX:2', 'm:INBOX:1']);
  });

  it('keeps the id of a thread whose base message changes', () => {
    const cache = new ThreadIdCache();
    const [t] = threadMessages([msg(5, { messageId: '<late@x>', references: ['<early@x>'] })], cache);
    const [again] = threadMessages([msg(5, { messageId: '<late@x>', references: ['<early@x>'] }), msg(1, { messageId: '<early@x>', references: ['<older@x>'] })], cache);
    expect(again!.id).toBe(t!.id);
  });

  it('appends "~2" to the second group whose base id is taken', () => {
    const cache = new ThreadIdCache();
    // The first group takes the id it had before, which is the second group's base id.
    cache.set('x1@x', 'r@x');
    const threads = threadMessages([msg(1, { messageId: '<x1@x>', subject: 'one' }), msg(2, { references: ['<r@x>'], subject: 'two' })], cache);
    expect(threads.map((t) => t.id).sort()).toEqual(['r@x', 'r@x~2']);
  });

  it.each([
    ['one low and one without importance', ['low', 'normal'], 'normal'],
    ['all low', ['low', 'low'], 'low'],
    ['one high', ['low', 'high'], 'high'],
  ] as const)('importance of %s', (_name, levels, importance) => {
    const messages = levels.map((l, i) => msg(i + 1, { importance: l, messageId: `<imp${i}@x>`, references: i ? ['<imp0@x>'] : [] }));
    expect(threadMessages(messages, new ThreadIdCache())[0]!.importance).toBe(importance);
  });

  it('counts unread, flagged, pinned and attachments of the whole thread', () => {
    const flags = summary().flags;
    const [t] = threadMessages(
      [
        msg(1, { messageId: '<f1@x>', flags: { ...flags, seen: false, keywords: ['$pinned'] } }),
        msg(2, { inReplyTo: '<f1@x>', flags: { ...flags, flagged: true }, hasAttachments: true }),
      ],
      new ThreadIdCache(),
    );
    expect([t!.count, t!.unread, t!.flagged, t!.pinned, t!.hasAttachments, t!.latest.uid]).toEqual([2, 1, true, true, true, 2]);
  });

  it('an empty list gives no threads', () => {
    expect(threadMessages([], new ThreadIdCache())).toEqual([]);
  });
});

describe('thread helpers', () => {
  const flags = summary().flags;
  const thread = (messages: MessageSummary[]) => threadMessages(messages, new ThreadIdCache())[0]!;

  it('opens the oldest unread message, else the latest', () => {
    const t = thread([
      msg(1, { messageId: '<o1@x>' }),
      msg(2, { inReplyTo: '<o1@x>', flags: { ...flags, seen: false } }),
      msg(3, { inReplyTo: '<o1@x>', flags: { ...flags, seen: false } }),
    ]);
    expect(messageToOpen(t).uid).toBe(2);
    expect(messageToOpen(thread([msg(1), msg(2, { subject: '' })])).uid).toBe(2);
  });

  it('lists distinct senders newest first, marks the user, stops at the maximum', () => {
    const t = thread([
      msg(1, { messageId: '<s1@x>', from: sara }),
      msg(2, { inReplyTo: '<s1@x>', from: { name: 'ALI', email: 'ALI@x.org' } }),
      msg(3, { inReplyTo: '<s1@x>', from: ali }),
      msg(4, { inReplyTo: '<s1@x>', from: { name: 'Bot', email: '' } }),
      msg(5, { inReplyTo: '<s1@x>', from: null }),
    ]);
    expect(threadSenders(t, ['Ali@X.org']).map((s) => [s.email || s.name?.name, s.me])).toEqual([
      ['Bot', false],
      ['ali@x.org', true],
      ['sara@x.org', false],
    ]);
    expect(threadSenders(t, [], 1)).toHaveLength(1);
  });

  it('never lists message rows under a thread of one message', () => {
    const t = thread([msg(1)]);
    expect(threadRows([t], new Set([t.id])).map((r) => r.kind)).toEqual(['thread']);
  });
});

describe('thread id cache', () => {
  it('drops the oldest write past its capacity; reading does not refresh', () => {
    const cache = new ThreadIdCache(2);
    cache.set('a', '1');
    cache.set('b', '2');
    cache.get('a');
    cache.set('c', '3');
    expect([cache.get('a'), cache.get('b'), cache.get('c')]).toEqual([undefined, '2', '3']);
    cache.set('b', '4');
    cache.set('d', '5');
    expect([cache.get('b'), cache.get('c'), cache.size]).toEqual(['4', undefined, 2]);
  });
});
