import { account, flush, folder, messages, storeHarness } from '../../testing/store_harness';
import { summary } from '../../testing/messages';
import { visibleMessages, visibleRows, visibleThreads } from './selectors';

const A = account('a', 'me@example.org');
const INBOX = folder('INBOX', { unread: 2, total: 10 });

describe('MailStore start-up and accounts', () => {
  it('loads the accounts, their folders, and shows the first inbox', async () => {
    const h = storeHarness();
    const B = account('b');
    await h.start([A, B], { a: [INBOX, folder('Sent', { role: 'sent' })], b: [folder('INBOX', { unread: 3 })] }, {
      'a/INBOX': messages('INBOX', 1, 3),
    });
    expect(h.state().ready).toBe(true);
    expect(h.state().current).toEqual({ accountId: 'a', folder: 'INBOX' });
    expect(h.page('a', 'INBOX')!.items.map((m) => m.uid)).toEqual([3, 2, 1]);
    expect(h.page('a', 'INBOX')!.done).toBe(true);
    expect(h.api.badges.at(-1)).toBe(5);
  });

  it('a second init drops the first one’s subscriptions and answers', async () => {
    const h = storeHarness();
    const first = h.state().init(h.api);
    const second = h.state().init(h.api);
    h.api.calls[0]!.answer.resolve([account('old')]);
    h.api.calls[1]!.answer.resolve([A]);
    await flush();
    h.api.pending('listFolders').answer.resolve([INBOX]);
    await Promise.all([first, second]);
    expect(h.state().accounts.map((a) => a.id)).toEqual(['a']);
    expect(h.calls('listFolders').map((c) => c.args[0])).toEqual(['a']);
    const before = h.calls('listFolders').length;
    h.api.emit({ type: 'folderChanged', accountId: 'a', folder: 'INBOX' });
    expect(h.calls('listFolders').length).toBe(before + 1);
  });

  it('keeps the password out of the store and the storage, and selects the new inbox', async () => {
    const h = storeHarness();
    await h.start([], {});
    h.state().openAddAccount(true);
    const added = h.state().addAccount('me@example.org', 'pa ss');
    expect(h.last('addAccount').args).toEqual(['me@example.org', 'pa ss']);
    h.last('addAccount').answer.resolve(A);
    await flush();
    h.last('listFolders').answer.resolve([INBOX]);
    await added;
    expect(h.state().addAccountOpen).toBe(false);
    expect(h.state().current).toEqual({ accountId: 'a', folder: 'INBOX' });
    expect(JSON.stringify({ ...h.state(), api: null, t: null })).not.toContain('pa ss');
    expect([...h.storage.data.values()].join()).not.toContain('pa ss');
  });

  it('drops the folders of an account removed while they were being asked for', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] });
    const refresh = h.state().refreshFolders('a');
    h.state().removeAccountLocally('a');
    h.last('listFolders').answer.resolve([INBOX, folder('Late')]);
    await refresh;
    expect(h.state().folders).toEqual({});
    expect(h.state().accounts).toEqual([]);
  });

  it('a blocked account disappears from every list with its notice', async () => {
    const h = storeHarness();
    const B = account('b');
    await h.start([A, B], { a: [INBOX], b: [folder('INBOX', { unread: 4 })] }, { 'a/INBOX': messages('INBOX', 1, 2) });
    h.state().allowRemoteFor('x');
    h.api.emit({ type: 'accountRemoved', accountId: 'a', reason: 'blocked' });
    await flush();
    const s = h.state();
    expect(s.accounts.map((a) => a.id)).toEqual(['b']);
    expect(Object.keys(s.lists).some((k) => k.startsWith('a\u0001'))).toBe(false);
    expect(s.current).toEqual({ accountId: 'b', folder: 'INBOX' });
    expect(h.notices).toContainEqual({ title: 'تم إيقاف هذا البريد من قِبل الإدارة.', intent: 'error' });
    expect(h.api.badges.at(-1)).toBe(4);
  });

  it('sync states: a failed refresh sets offline or error, a good one idle again', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] });
    const cases: Array<[unknown, string]> = [
      [{ code: 'network', message: 'x' }, 'offline'],
      [{ code: 'auth', message: 'x' }, 'error'],
      [null, 'idle'],
    ];
    for (const [error, state] of cases) {
      const r = h.state().refreshFolders('a');
      if (error) h.last('listFolders').answer.reject(error);
      else h.last('listFolders').answer.resolve([INBOX]);
      await r;
      expect(h.state().sync.a).toBe(state);
    }
    h.api.emit({ type: 'syncState', accountId: 'a', state: 'offline' });
    h.api.emit({ type: 'syncState', accountId: 'a', state: 'bogus' });
    expect(h.state().sync.a).toBe('offline');
  });
});

describe('MailStore pages', () => {
  it.each([
    ['29 s after its load shows the cache without a request', 29000, 0],
    ['31 s after its load shows the cache and refreshes it', 31000, 1],
  ])('selecting a folder %s', async (_name, later, requests) => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX, folder('Work')] }, { 'a/INBOX': messages('INBOX', 1, 3) });
    h.state().selectFolder('a', 'Work');
    h.last('listMessages').answer.resolve([]);
    await flush();
    const before = h.calls('listMessages').length;
    h.clock.now += later;
    h.state().selectFolder('a', 'INBOX');
    expect(h.page('a', 'INBOX')!.items).toHaveLength(3);
    expect(h.calls('listMessages').length - before).toBe(requests);
  });

  it('a refresh keeps the older cached messages below the last uid of its answer', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] }, { 'a/INBOX': messages('INBOX', 71, 120) });
    const more = h.state().loadList('a', 'INBOX', true);
    expect(h.last('listMessages').args[2]).toEqual({ beforeUid: 71, limit: 50 });
    h.last('listMessages').answer.resolve(messages('INBOX', 1, 70).slice(0, 50));
    await more;
    const more2 = h.state().loadList('a', 'INBOX', true);
    h.last('listMessages').answer.resolve(messages('INBOX', 1, 20));
    await more2;
    expect(h.page('a', 'INBOX')!.items).toHaveLength(120);
    const refresh = h.state().refreshList('a', 'INBOX');
    h.last('listMessages').answer.resolve(messages('INBOX', 74, 123));
    await refresh;
    const uids = h.page('a', 'INBOX')!.items.map((m) => m.uid);
    expect(uids.slice(0, 3)).toEqual([123, 122, 121]);
    expect(uids).toHaveLength(123);
    expect(new Set(uids).size).toBe(123);
    expect(h.page('a', 'INBOX')!.done).toBe(true);
  });

  it('a refresh answering fewer than a page replaces the whole page and marks it done', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] }, { 'a/INBOX': messages('INBOX', 1, 50) });
    expect(h.page('a', 'INBOX')!.done).toBe(false);
    const refresh = h.state().refreshList('a', 'INBOX');
    h.last('listMessages').answer.resolve(messages('INBOX', 31, 50));
    await refresh;
    expect(h.page('a', 'INBOX')).toMatchObject({ done: true, error: null });
    expect(h.page('a', 'INBOX')!.items).toHaveLength(20);
  });

  it('a refresh and a load of more on one page, answered in either order, list no message twice', async () => {
    for (const order of ['refresh first', 'load first']) {
      const h = storeHarness();
      await h.start([A], { a: [INBOX] }, { 'a/INBOX': messages('INBOX', 51, 100) });
      const more = h.state().loadList('a', 'INBOX', true);
      const moreCall = h.last('listMessages');
      const refresh = h.state().refreshList('a', 'INBOX');
      const refreshCall = h.last('listMessages');
      // the folder lost most of its mail meanwhile: the refresh sees all of it
      const answerRefresh = () => refreshCall.answer.resolve(messages('INBOX', 40, 60));
      const answerMore = () => moreCall.answer.resolve(messages('INBOX', 40, 50));
      const start = h.clock.now;
      if (order === 'refresh first') {
        h.clock.now = start + 1000;
        answerRefresh();
        await refresh;
        h.clock.now = start + 2000;
        answerMore();
        await more;
      } else {
        h.clock.now = start + 1000;
        answerMore();
        await more;
        h.clock.now = start + 2000;
        answerRefresh();
        await refresh;
      }
      const uids = h.page('a', 'INBOX')!.items.map((m) => m.uid);
      expect(new Set(uids).size, order).toBe(uids.length);
      expect(h.page('a', 'INBOX'), order).toMatchObject({ loading: false, done: true, loadedAt: start + 2000 });
    }
  });

  it.each([
    ['a failed load after a good refresh keeps the refreshed messages and shows the error', 'refresh', true],
    ['a good refresh after a failed load clears the error', 'load', false],
  ])('%s', async (_name, first, errorShown) => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] }, { 'a/INBOX': messages('INBOX', 51, 100) });
    const more = h.state().loadList('a', 'INBOX', true);
    const moreCall = h.last('listMessages');
    const refresh = h.state().refreshList('a', 'INBOX');
    const refreshCall = h.last('listMessages');
    const answerRefresh = async () => {
      refreshCall.answer.resolve(messages('INBOX', 53, 102));
      await refresh;
    };
    const failMore = async () => {
      moreCall.answer.reject({ code: 'network', message: 'down' });
      await more;
    };
    if (first === 'refresh') {
      await answerRefresh();
      await failMore();
    } else {
      await failMore();
      await answerRefresh();
    }
    const page = h.page('a', 'INBOX')!;
    expect(page.items.map((m) => m.uid).slice(0, 2)).toEqual([102, 101]);
    expect(page.items).toHaveLength(52);
    expect(page.loading).toBe(false);
    expect(page.error !== null).toBe(errorShown);
  });

  it('a failed first load shows its error in the list and keeps the page', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX, folder('Work')] });
    h.state().selectFolder('a', 'Work');
    h.last('listMessages').answer.reject({ code: 'network', message: 'down' });
    await flush();
    expect(h.page('a', 'Work')).toMatchObject({
      loading: false,
      items: [],
      error: 'تعذّر الوصول إلى خادم البريد. تحقق من اتصالك بالإنترنت.',
    });
  });
});

describe('MailStore events', () => {
  it('new mail joins the page, raises the counts and the badge, and shows a notice while focused', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] }, { 'a/INBOX': messages('INBOX', 1, 3) });
    const fresh = summary({ folder: 'INBOX', uid: 4, subject: 'Hello', from: { name: 'Sara', email: 's@x.org' }, flags: { ...summary().flags, seen: false } });
    h.api.emit({ type: 'newMail', accountId: 'a', folder: 'INBOX', messages: [messages('INBOX', 3, 3)[0], fresh] });
    expect(h.page('a', 'INBOX')!.items.map((m) => m.uid)).toEqual([4, 3, 2, 1]);
    expect(h.state().folders.a![0]).toMatchObject({ total: 11, unread: 3 });
    expect(h.api.badges.at(-1)).toBe(3);
    expect(h.notices.at(-1)).toEqual({ title: 'رسالة جديدة من \u2068Sara\u2069', body: 'Hello', intent: 'info' });
    expect(h.api.notifications).toEqual([]);
  });

  it('unfocused, new mail becomes a desktop notification; bulk mail only counts', async () => {
    const h = storeHarness({ focus: false });
    await h.start([A], { a: [INBOX] });
    const bulk = summary({ folder: 'INBOX', uid: 7, isBulk: true, flags: { ...summary().flags, seen: false } });
    h.api.emit({ type: 'newMail', accountId: 'a', folder: 'Other', messages: [bulk] });
    h.api.emit({ type: 'newMail', accountId: 'a', folder: 'INBOX', messages: [bulk] });
    expect(h.state().folders.a![0]).toMatchObject({ unread: 3 });
    expect(h.api.notifications).toEqual([]);
    const subject = '<a href="https://x.example">x</a>';
    h.api.emit({ type: 'newMail', accountId: 'a', folder: 'INBOX', messages: [summary({ uid: 8, subject, from: { name: null, email: '' } })] });
    // the shell escapes markup in the notification's body; the page hands over the text as typed
    expect(h.api.notifications).toEqual([{ title: 'رسالة جديدة من \u2068?\u2069', body: subject }]);
    expect(h.notices).toEqual([]);
  });

  it('scheduled sends report their subject, or the no-subject text', () => {
    const h = storeHarness();
    h.state().setPrefs({ lang: 'en' });
    h.api.emit({ type: 'x' });
    h.state().handleMailEvent({ type: 'scheduledSent', subject: 'Plan' });
    h.state().handleMailEvent({ type: 'scheduledFailed', subject: ' ', error: 'auth', message: 'no' });
    expect(h.notices).toEqual([
      { title: 'Scheduled message sent: \u2068Plan\u2069', intent: 'success' },
      {
        title: 'A scheduled message could not be sent and was saved in Drafts: \u2068(No subject)\u2069',
        body: 'The email or password is incorrect.',
        intent: 'warning',
      },
    ]);
  });
});

describe('MailStore folders', () => {
  it('creates a top-level folder under INBOX on servers that keep their folders there', async () => {
    const h = storeHarness();
    const dot = (path: string, role: null | 'sent' | 'inbox') => folder(path, { delimiter: '.', role, name: path.split('.').pop()! });
    await h.start([A], { a: [dot('INBOX', 'inbox'), dot('INBOX.Sent', 'sent')] });
    const created = h.state().createFolder('a', 'Plans');
    expect(h.last('createFolder').args).toEqual(['a', 'INBOX.Plans']);
    h.last('createFolder').answer.resolve(null);
    await flush();
    h.last('listFolders').answer.resolve([]);
    expect(await created).toBe('INBOX.Plans');
  });

  it('renaming A/B to C moves its favourites and the shown folder below it', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX, folder('A'), folder('A/B'), folder('A/B/x')] });
    h.state().setPrefs({ favorites: [{ accountId: 'a', path: 'A/B' }, { accountId: 'a', path: 'A/B/x' }, { accountId: 'a', path: 'A' }] });
    h.state().selectFolder('a', 'A/B/x');
    h.last('listMessages').answer.resolve([]);
    const renamed = h.state().renameFolder('a', 'A/B', 'C');
    expect(h.last('renameFolder').args).toEqual(['a', 'A/B', 'A/C']);
    h.last('renameFolder').answer.resolve(null);
    await flush();
    h.last('listFolders').answer.resolve([INBOX, folder('A'), folder('A/C'), folder('A/C/x')]);
    await renamed;
    expect(h.state().prefs.favorites!.map((f) => f.path)).toEqual(['A/C', 'A/C/x', 'A']);
    expect(h.state().current).toEqual({ accountId: 'a', folder: 'A/C/x' });
  });

  it('a failed folder change raises its notice and changes nothing', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX, folder('Old')] });
    const del = h.state().deleteFolder('a', 'Old');
    h.last('deleteFolder').answer.reject({ code: 'protocol', message: 'in use' });
    await del;
    expect(h.notices).toEqual([{ title: 'حدث خطأ: in use', intent: 'error' }]);
    expect(h.calls('listFolders')).toHaveLength(1);
  });
});

describe('MailStore caches of rules and the address book', () => {
  it('a rules load overtaken by a save keeps what was saved', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] });
    const load = h.state().loadMailRules('a');
    const rulesWith = (id: string) => ({
      autoReply: { enabled: false, subject: '', message: '', start: null, end: null, zone: null, days: 1 },
      rules: [{ id, name: '', enabled: true, matchAll: true, conditions: [], actions: [], stop: false }],
    });
    const saved = rulesWith('new');
    const save = h.state().saveMailRules('a', saved);
    h.last('saveMailRules').answer.resolve(null);
    await save;
    h.last('getMailRules').answer.resolve({ supported: true, rules: rulesWith('old'), reason: null });
    await load;
    expect(h.state().mailRules.a).toEqual({ supported: true, rules: saved, reason: null });
  });

  it('two quick edits save in order; a failed first save leaves the second shown', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] });
    const person = (id: string) => ({ id, name: id, emails: [`${id}@x.org`], phones: [], company: '', jobTitle: '', notes: '', favorite: false });
    const first = h.state().changeAddressBook((b) => ({ ...b, people: [...b.people, person('p1')] }));
    h.last('getAddressBook').answer.resolve({ people: [], groups: [] });
    await flush();
    const second = h.state().changeAddressBook((b) => ({ ...b, people: [...b.people, person('p2')] }));
    await flush();
    expect(h.calls('saveAddressBook')).toHaveLength(1);
    h.calls('saveAddressBook')[0]!.answer.reject({ code: 'io', message: 'disk full' });
    expect(await first).toBe(false);
    await flush();
    expect(h.calls('saveAddressBook')).toHaveLength(2);
    h.calls('saveAddressBook')[1]!.answer.resolve(null);
    expect(await second).toBe(true);
    expect(h.state().addressBook!.people.map((p) => (p as { id: string }).id)).toEqual(['p1', 'p2']);
  });

  it('an edit past 5 MiB is refused before anything is stored or sent', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] });
    const change = h.state().changeAddressBook((b) => ({ ...b, notes: 'x'.repeat(5242880) }));
    h.last('getAddressBook').answer.resolve({ people: [], groups: [] });
    expect(await change).toBe(false);
    expect(h.calls('saveAddressBook')).toHaveLength(0);
    expect(h.state().addressBook).toEqual({ people: [], groups: [] });
    expect(h.notices[0]!.intent).toBe('error');
  });
});

describe('MailStore selectors', () => {
  it('give the same list for the same state, and a new one only when an input changes', async () => {
    const h = storeHarness();
    await h.start([A], { a: [INBOX] }, { 'a/INBOX': messages('INBOX', 1, 3) });
    const s = h.state();
    expect(visibleMessages(s)).toBe(visibleMessages(h.state()));
    expect(visibleThreads(s)).toBe(visibleThreads(h.state()));
    expect(visibleRows(s)).toBe(visibleRows(h.state()));
    h.state().setFilter('unread');
    expect(visibleMessages(h.state())).not.toBe(visibleMessages(s));
  });

  it('the inbox tabs keep bulk mail in Other, and the Other tab stays when the inbox is selected again', async () => {
    const h = storeHarness();
    h.state().setPrefs({ focusedInbox: true });
    await h.start([A], { a: [INBOX, folder('Work')] }, {
      'a/INBOX': [...messages('INBOX', 2, 3), ...messages('INBOX', 1, 1, { isBulk: true })],
    });
    expect(visibleMessages(h.state()).map((m) => m.uid)).toEqual([3, 2]);
    h.state().setTab('other');
    expect(visibleMessages(h.state()).map((m) => m.uid)).toEqual([1]);
    h.state().selectFolder('a', 'INBOX');
    expect(h.state().tab).toBe('other');
    h.state().selectFolder('a', 'Work');
    h.state().selectFolder('a', 'INBOX');
    expect(h.state().tab).toBe('focused');
  });
});
