import { account, flush, folder, messages, storeHarness } from '../../testing/store_harness';
import { summary } from '../../testing/messages';
import { visibleMessages } from './selectors';

const A = account('a', 'me@example.org');
const INBOX = folder('INBOX', { unread: 3, total: 3 });
const unseen = { ...summary().flags, seen: false };

describe('selection', () => {
  it('shift-click without an anchor selects one; a second one selects the range; ctrl-click down to one opens it', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] }, { 'a/INBOX': messages('INBOX', 1, 5) });
    h.state().select(4, 'range');
    expect([h.state().selected, h.state().anchor]).toEqual([[{ folder: 'INBOX', uid: 4 }], { folder: 'INBOX', uid: 4 }]);
    h.state().select(2, 'range');
    expect(h.state().selected.map((r) => r.uid)).toEqual([4, 3, 2]);
    expect(h.state().openUid).toBeNull();
    h.state().select(3, 'toggle');
    h.state().select(2, 'toggle');
    expect(h.state().selected.map((r) => r.uid)).toEqual([4]);
    expect(h.state().openUid).toBe(4);
    h.state().select(99, 'single');
    expect(h.state().openUid).toBe(4);
  });
});

describe('opening messages', () => {
  it('under the unread filter the opened message is marked read and stays until another opens', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] }, { 'a/INBOX': messages('INBOX', 1, 3, { flags: unseen }) });
    h.state().setFilter('unread');
    h.state().openMessage(3);
    h.last('getMessage').answer.resolve({ ...messages('INBOX', 3, 3)[0]!, html: null, text: 'hi' } as never);
    await flush();
    expect(h.last('setFlags').args).toEqual(['a', 'INBOX', [3], { seen: true }]);
    expect(visibleMessages(h.state()).map((m) => m.uid)).toEqual([3, 2, 1]);
    h.state().openMessage(2);
    expect(visibleMessages(h.state()).map((m) => m.uid)).toEqual([2, 1]);
    expect(h.state().folders.a![0]!.unread).toBe(2);
  });

  it('a composer with unsaved changes stays open and keeps the message unread', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] }, { 'a/INBOX': messages('INBOX', 1, 1, { flags: unseen }) });
    h.store.setState({ compose: { dirty: true } as never });
    h.state().openMessage(1);
    h.last('getMessage').answer.resolve({ ...messages('INBOX', 1, 1)[0]!, text: '' } as never);
    await flush();
    expect(h.state().compose).not.toBeNull();
    expect(h.calls('setFlags')).toHaveLength(0);
  });

  it('a failed open shows its sentence for the message still open', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] }, { 'a/INBOX': messages('INBOX', 1, 1) });
    h.state().setPrefs({ lang: 'en' });
    h.state().openMessage(1);
    h.last('getMessage').answer.reject({ code: 'notFound', message: 'Message not found' });
    await flush();
    expect(h.state().detailError).toBe('Something went wrong: Message not found');
  });

  it('in thread view a failed conversation request keeps the thread’s messages and clears the loading mark', async () => {
    const h = storeHarness();
    h.state().setPrefs({ conversationView: true });
    const reply = summary({ folder: 'INBOX', uid: 2, messageId: '<r@x>', inReplyTo: '<o@x>', subject: 'Re: plan', date: '2026-01-02T10:00:00Z' });
    const original = summary({ folder: 'INBOX', uid: 1, messageId: '<o@x>', subject: 'plan', date: '2026-01-01T10:00:00Z' });
    await h.start([A], { a: [INBOX] }, { 'a/INBOX': [reply, original] });
    h.state().openMessage(2);
    expect(h.state().conversation).toMatchObject({ loading: true });
    h.last('conversation').answer.reject({ code: 'network', message: 'x' });
    await flush();
    expect(h.state().conversation!.loading).toBe(false);
    expect(h.state().conversation!.messages.map((m) => m.uid)).toEqual([1, 2]);
  });

  it('in Drafts the list stays flat, and a draft without a send time is left to the composer while a scheduled one is fetched', async () => {
    const h = storeHarness();
    h.state().setPrefs({ conversationView: true });
    const drafts = folder('Drafts', { role: 'drafts' });
    await h.start([A], { a: [INBOX, drafts] });
    h.state().selectFolder('a', 'Drafts');
    h.last('listMessages').answer.resolve([
      summary({ folder: 'Drafts', uid: 5, flags: { ...summary().flags, draft: true } }),
      summary({ folder: 'Drafts', uid: 6, sendAt: '2026-05-01T08:00:00Z', flags: { ...summary().flags, draft: true } }),
    ]);
    await flush();
    h.state().openMessage(5, 'Drafts');
    expect(h.state().conversation).toBeNull();
    expect(h.calls('getMessage')).toHaveLength(0);
    h.state().openMessage(6, 'Drafts');
    expect(h.last('getMessage').args).toEqual(['a', 'Drafts', 6]);
  });
});

describe('search', () => {
  it('shows only the later of two searches, whatever order their answers come in', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] });
    const first = h.state().runSearch('from:ali');
    const second = h.state().runSearch('from:sara');
    const [call1, call2] = h.calls('searchQuery');
    call2!.answer.resolve([summary({ uid: 2, subject: 'sara' })]);
    await second;
    call1!.answer.resolve([summary({ uid: 1, subject: 'ali' })]);
    await first;
    expect(h.state().search).toMatchObject({ loading: false, criteria: { text: '', from: 'sara' } });
    expect(h.state().search!.results.map((m) => m.subject)).toEqual(['sara']);
    expect(JSON.parse(h.storage.getItem('pelora.recentSearches.v1')!)).toEqual({ 'me@example.org': ['من:\u2066sara\u2069'] });
  });

  it.each(['1899-12-31', '2026-02-30'])('a since date of %s is refused before anything is sent', async (day) => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] });
    await h.state().runSearch({ text: '', since: day });
    expect(h.calls('searchQuery')).toHaveLength(0);
    expect(h.notices).toEqual([{ title: 'اكتب التاريخ بصيغة سنة-شهر-يوم، مثل 2026-03-31.', intent: 'error' }]);
  });
});
