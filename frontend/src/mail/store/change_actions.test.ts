import { account, flush, folder, messages, storeHarness } from '../../testing/store_harness';
import { summary } from '../../testing/messages';
import { listKey } from './store_types';

const A = account('a', 'me@example.org');
const unseen = { ...summary().flags, seen: false };

describe('flags', () => {
  it('marking three read of which one already was lowers the count by two', async () => {
    const h = storeHarness();
    const inbox = folder('INBOX', { unread: 2, total: 3 });
    await h.start([A], { a: [inbox] }, { 'a/INBOX': [...messages('INBOX', 2, 3, { flags: unseen }), ...messages('INBOX', 1, 1)] });
    void h.state().setFlags([1, 2, 3], { seen: true });
    expect(h.state().folders.a![0]!.unread).toBe(0);
    expect(h.api.badges.at(-1)).toBe(0);
  });

  it('a change failing in one of two folders puts back only that folder’s messages and count', async () => {
    const h = storeHarness();
    await h.start([A], { a: [folder('INBOX', { unread: 1 }), folder('Work', { unread: 1 })] }, {
      'a/INBOX': messages('INBOX', 1, 1, { flags: unseen }),
    });
    h.state().selectFolder('a', 'Work');
    h.last('listMessages').answer.resolve(messages('Work', 7, 7, { flags: unseen }));
    await flush();
    h.store.setState({ search: { query: 'x', criteria: { text: 'x' }, unknown: [], accountId: 'a', scope: 'all', folder: null, results: [...messages('INBOX', 1, 1, { flags: unseen }), ...messages('Work', 7, 7, { flags: unseen })], loading: false, id: 1 } });
    const done = h.state().setFlags([{ folder: 'INBOX', uid: 1 }, { folder: 'Work', uid: 7 }], { seen: true });
    const [inboxCall, workCall] = h.calls('setFlags');
    expect([inboxCall!.args.slice(1, 3), workCall!.args.slice(1, 3)]).toEqual([['INBOX', [1]], ['Work', [7]]]);
    workCall!.answer.reject({ code: 'network', message: 'x' });
    inboxCall!.answer.resolve(null);
    await done;
    const results = h.state().search!.results;
    expect(results.map((m) => [m.folder, m.flags.seen])).toEqual([['INBOX', true], ['Work', false]]);
    expect(h.state().folders.a!.map((f) => f.unread)).toEqual([0, 1]);
    expect(h.notices.map((n) => n.intent)).toEqual(['error']);
  });

  it.each([
    ['asked for before the change keeps the change', true, ['$cat_KJSWI']],
    ['asked for after the change shows the server', false, []],
  ])('a page refresh %s', async (_name, refreshFirst, keywords) => {
    const h = storeHarness();
    await h.start([{ ...A, categories: [] }], { a: [folder('INBOX')] }, { 'a/INBOX': messages('INBOX', 1, 2) });
    const server = messages('INBOX', 1, 2);
    if (refreshFirst) void h.state().refreshList('a', 'INBOX');
    void h.state().setCategory([1, 2], 'Red', true);
    if (!refreshFirst) void h.state().refreshList('a', 'INBOX');
    h.last('listMessages').answer.resolve(server);
    await flush();
    expect(h.state().lists[listKey('a', 'INBOX')]!.items.map((m) => m.flags.keywords)).toEqual([keywords, keywords]);
  });

  it('pins need a folder that keeps keywords', async () => {
    const h = storeHarness();
    await h.start([A], { a: [folder('INBOX', { keywords: false })] }, { 'a/INBOX': messages('INBOX', 1, 1) });
    await h.state().togglePin([1]);
    expect(h.calls('setFlags')).toHaveLength(0);
    expect(h.notices[0]).toMatchObject({ intent: 'warning' });
  });
});

describe('moves, deletion and undo', () => {
  const threaded = async () => {
    const h = storeHarness();
    h.state().setPrefs({ conversationView: true });
    await h.start([A], { a: [folder('INBOX', { total: 4 }), folder('Archive', { role: 'archive' }), folder('Snoozed', { role: 'snoozed' })] }, {
      'a/INBOX': [
        summary({ folder: 'INBOX', uid: 4, messageId: '<d@x>', subject: 'd' }),
        summary({ folder: 'INBOX', uid: 3, messageId: null, subject: 'c' }),
        summary({ folder: 'INBOX', uid: 2, messageId: '<b@x>', subject: 'b' }),
        summary({ folder: 'INBOX', uid: 1, messageId: '<a@x>', subject: 'a' }),
      ],
    });
    return h;
  };

  it('moving into the folder they are in does nothing; into Snoozed is refused', async () => {
    const h = await threaded();
    await h.state().moveTo([{ folder: 'INBOX', uid: 1 }], 'INBOX');
    await h.state().moveTo([1], 'Snoozed');
    expect(h.calls('moveMessages')).toHaveLength(0);
    expect(h.page('a', 'INBOX')!.items).toHaveLength(4);
    expect(h.notices).toEqual([{ title: 'لا يمكن نقل الرسائل إلى «المؤجلة». استخدم «تأجيل» لتختار موعد عودتها.', intent: 'info' }]);
  });

  it('undo after moving four, one without Message-ID, brings back three and says 3 of 4', async () => {
    const h = await threaded();
    const move = h.state().moveTo([1, 2, 3, 4], 'Archive');
    expect(h.page('a', 'INBOX')!.items).toHaveLength(0);
    expect(h.state().folders.a![0]!.total).toBe(0);
    h.last('listMessages').answer.resolve([summary({ folder: 'Archive', uid: 40 })]);
    await flush();
    h.last('moveMessages').answer.resolve(null);
    await move;
    const notice = h.notices.at(-1)!;
    expect(notice).toMatchObject({ title: 'نُقلت إلى \u2068الأرشيف\u2069', intent: 'success' });
    notice.action!.run();
    await flush();
    // a message that arrived meanwhile with a lower uid, and one with another id, are left alone
    h.last('listMessages').answer.resolve([
      summary({ folder: 'Archive', uid: 44, messageId: '<D@X>' }),
      summary({ folder: 'Archive', uid: 43, messageId: '<other@x>' }),
      summary({ folder: 'Archive', uid: 42, messageId: '<b@x>' }),
      summary({ folder: 'Archive', uid: 41, messageId: '<a@x>' }),
      summary({ folder: 'Archive', uid: 39, messageId: '<a@x>' }),
    ]);
    await flush();
    const back = h.calls('moveMessages')[1]!;
    expect(back.args).toEqual(['a', 'Archive', [44, 42, 41], 'INBOX']);
    back.answer.resolve(null);
    await flush();
    expect(h.notices.at(-1)).toEqual({ title: 'تمت استعادة ٣ من ٤', intent: 'warning' });
  });

  it('deleting the open, last message of a flat list opens the one before it', async () => {
    const h = storeHarness();
    await h.start([A], { a: [folder('INBOX'), folder('Trash', { role: 'trash' })] }, { 'a/INBOX': messages('INBOX', 1, 3) });
    h.state().openMessage(1);
    void h.state().remove([1]);
    expect(h.state().openUid).toBe(2);
    expect(h.state().selected).toEqual([{ folder: 'INBOX', uid: 2 }]);
  });

  it('deleting a whole open thread opens the thread that takes its place, wholly selected', async () => {
    const h = await threaded();
    h.state().openMessage(3);
    void h.state().remove([3]);
    expect(h.state().openUid).toBe(2);
    expect(h.state().conversation?.messages.map((m) => m.uid)).toEqual([2]);
  });

  it('deleting several in thread view counts the messages of this folder', async () => {
    const h = await threaded();
    const trash = folder('Trash', { role: 'trash' });
    h.store.setState((s) => ({ folders: { a: [...s.folders.a!, trash] } }));
    const del = h.state().remove([1, 2]);
    h.last('listMessages').answer.resolve([]);
    await flush();
    h.last('deleteMessages').answer.resolve(null);
    await del;
    expect(h.notices.at(-1)!.title).toBe('تم حذف رسالتين في هذا المجلد');
  });

  it('deleting from the inbox and the trash at once deletes both and offers to bring back the inbox one', async () => {
    const h = await threaded();
    const trash = folder('Trash', { role: 'trash', total: 1 });
    h.store.setState((s) => ({ folders: { a: [...s.folders.a!, trash] } }));
    const trashPage = h.state().loadList('a', 'Trash');
    h.last('listMessages').answer.resolve([summary({ folder: 'Trash', uid: 9, messageId: '<old@x>' })]);
    await trashPage;
    const del = h.state().remove([{ folder: 'INBOX', uid: 1 }, { folder: 'Trash', uid: 9 }]);
    expect(h.last('listMessages').args).toEqual(['a', 'Trash', { limit: 1 }]);
    h.last('listMessages').answer.resolve([summary({ folder: 'Trash', uid: 9 })]);
    await flush();
    expect(h.last('deleteMessages').args).toEqual(['a', 'INBOX', [1]]);
    h.last('deleteMessages').answer.resolve(null);
    await flush();
    expect(h.last('deleteMessages').args).toEqual(['a', 'Trash', [9]]);
    h.last('deleteMessages').answer.resolve(null);
    await del;
    const refreshes = h.calls('listMessages').filter((c) => c.args[1] === 'Trash' && !c.answer.settled);
    expect(refreshes).toHaveLength(1);
    refreshes[0]!.answer.resolve([summary({ folder: 'Trash', uid: 10, messageId: '<a@x>' })]);
    const notice = h.notices.at(-1)!;
    expect(notice.title).toBe('تم حذف عنصرين');
    notice.action!.run();
    await flush();
    h.last('listMessages').answer.resolve([summary({ folder: 'Trash', uid: 10, messageId: '<a@x>' })]);
    await flush();
    expect(h.last('moveMessages').args).toEqual(['a', 'Trash', [10], 'INBOX']);
    h.last('moveMessages').answer.resolve(null);
    await flush();
    expect(h.notices.at(-1)).toEqual({ title: 'تم التراجع', intent: 'success' });
  });

  it('archive uses a top-level Archives folder when no folder has the archive role', async () => {
    const h = storeHarness();
    await h.start([A], { a: [folder('INBOX'), folder('Archives'), folder('Work/Archive')] }, { 'a/INBOX': messages('INBOX', 1, 1) });
    void h.state().archive([1]);
    await flush();
    expect(h.last('moveMessages').args).toEqual(['a', 'INBOX', [1], 'Archives']);
  });
});

describe('snooze', () => {
  it.each([
    [new Date(Date.UTC(2026, 2, 2, 10, 1)), '2026-03-02T10:15:00Z'],
    [new Date(Date.UTC(2026, 2, 2, 10, 15)), '2026-03-02T10:15:00Z'],
  ])('snoozing until %s stores %s', async (until, stored) => {
    const h = storeHarness();
    await h.start([A], { a: [folder('INBOX')] }, { 'a/INBOX': messages('INBOX', 1, 1) });
    const done = h.state().snooze([1], until);
    expect(h.page('a', 'INBOX')!.items).toHaveLength(0);
    expect(h.last('snooze').args).toEqual(['a', 'INBOX', [1], stored]);
    h.last('snooze').answer.resolve(null);
    await flush();
    h.last('listFolders').answer.resolve([folder('INBOX')]);
    await done;
    expect(h.notices.at(-1)!.intent).toBe('success');
  });

  it('the Snoozed folder the first snooze creates joins the folder list, and Unsnooze finds it there', async () => {
    const h = storeHarness();
    await h.start([A], { a: [folder('INBOX')] }, { 'a/INBOX': messages('INBOX', 1, 1) });
    const done = h.state().snooze([1], new Date(Date.UTC(2026, 2, 2, 10, 1)));
    h.last('snooze').answer.resolve(null);
    await flush();
    h.last('listFolders').answer.resolve([folder('INBOX'), folder('Snoozed', { role: 'snoozed', total: 1 })]);
    await done;
    expect(h.state().folders.a!.map((f) => [f.path, f.role])).toEqual([['INBOX', 'inbox'], ['Snoozed', 'snoozed']]);
    h.state().selectFolder('a', 'Snoozed');
    h.last('listMessages').answer.resolve(messages('Snoozed', 41, 41));
    await flush();
    void h.state().unsnooze([41]);
    expect(h.last('unsnooze').args).toEqual(['a', [41]]);
  });
});

describe('read receipts', () => {
  it('a second request for the same message while one runs does nothing', async () => {
    const h = storeHarness();
    await h.start([A], { a: [folder('INBOX')] }, { 'a/INBOX': messages('INBOX', 1, 1) });
    const message = h.page('a', 'INBOX')!.items[0]!;
    const first = h.state().answerReadReceipt(message, true);
    expect(await h.state().answerReadReceipt(message, true)).toBe(false);
    expect(h.calls('sendReadReceipt')).toHaveLength(1);
    h.last('sendReadReceipt').answer.resolve({ mdnStored: false });
    expect(await first).toBe(true);
    expect(h.page('a', 'INBOX')!.items[0]!.flags.mdnSent).toBe(true);
    // the server kept no mark: the answer is remembered here, so it is not sent again
    expect(await h.state().answerReadReceipt(message, true)).toBe(true);
    expect(h.calls('sendReadReceipt')).toHaveLength(1);
  });
});

describe('markFolderRead', () => {
  it('pages through at most 100 pages of 200 beyond the cached ones', async () => {
    const h = storeHarness();
    await h.start([A], { a: [folder('INBOX', { unread: 50000 })] }, { 'a/INBOX': messages('INBOX', 49951, 50000, { flags: unseen }) });
    const done = h.state().markFolderRead('a', 'INBOX');
    for (let i = 0; i < 100; i++) {
      await flush();
      const call = h.last('listMessages');
      const before = (call.args[2] as { beforeUid: number }).beforeUid;
      call.answer.resolve(messages('INBOX', before - 200, before - 1, { flags: unseen }));
    }
    await flush();
    const set = h.last('setFlags');
    expect((set.args[2] as number[]).length).toBe(50 + 100 * 200);
    expect(h.calls('listMessages').filter((c) => (c.args[2] as { limit: number }).limit === 200)).toHaveLength(100);
    set.answer.resolve(null);
    await done;
    expect(h.state().folders.a![0]!.unread).toBe(50000 - 20050);
  });

  it('stops at a short page and sends one change', async () => {
    const h = storeHarness();
    await h.start([A], { a: [folder('INBOX', { unread: 3 })] }, { 'a/INBOX': messages('INBOX', 10, 59, { flags: unseen }) });
    const done = h.state().markFolderRead('a', 'INBOX');
    await flush();
    expect(h.calls('listMessages')).toHaveLength(1);
    h.last('setFlags').answer.resolve(null);
    await done;
    expect(h.calls('setFlags')).toHaveLength(1);
  });
});
