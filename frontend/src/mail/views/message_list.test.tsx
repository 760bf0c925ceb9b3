import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { Folder, MessageSummary } from '../../desktop/types';
import { renderWithStore } from '../../testing/render_app';
import { account, folder } from '../../testing/store_harness';
import { summary } from '../../testing/messages';
import { categoryKeyword } from '../categories/category_keyword';
import { listKey } from '../store/store_types';
import { MESSAGE_DRAG_TYPE } from './drag_types';
import { MessageListPane } from './message_list';

const NOW = Date.now();
const ago = (days: number) => new Date(NOW - days * 86400000).toISOString();
const unread = { seen: false, flagged: false, answered: false, draft: false, forwarded: false, mdnSent: false, keywords: [] };

function show(items: MessageSummary[], options: { folders?: Folder[]; path?: string; lang?: 'ar' | 'en'; prefs?: Record<string, unknown> } = {}) {
  const h = renderWithStore(<MessageListPane />);
  const path = options.path ?? 'INBOX';
  act(() => {
    h.state().setPrefs({ lang: options.lang ?? 'en', ...(options.prefs ?? {}) });
    h.store.setState({
      accounts: [account('a', 'me@example.org')],
      folders: { a: options.folders ?? [folder('INBOX'), folder('Sent', { role: 'sent' }), folder('Drafts', { role: 'drafts' })] },
      current: { accountId: 'a', folder: path },
      lists: { [listKey('a', path)]: { items, loading: false, done: true, error: null, loadedAt: NOW } },
    });
  });
  return h;
}

describe('message rows', () => {
  test('rows are list items named by their summary; the open one is current', async () => {
    const h = show([
      summary({ uid: 2, subject: 'Budget', from: { name: 'Omar', email: 'omar@x.test' }, flags: unread, date: ago(0), hasAttachments: true }),
      summary({ uid: 1, subject: 'Plan', from: { name: 'Sara', email: 'sara@x.test' }, date: ago(0), importance: 'high' }),
    ]);
    const list = screen.getByRole('list', { name: 'Inbox' });
    const rows = within(list).getAllByRole('listitem').filter((r) => r.hasAttribute('data-row'));
    expect(rows).toHaveLength(2);
    expect(rows[0]).toHaveAccessibleName(expect.stringMatching(/^Unread, Omar, Budget, .+, Has attachments$/));
    expect(rows[1]).toHaveAccessibleName(expect.stringMatching(/^Sara, Plan, .+, High importance$/));
    await userEvent.click(rows[1]!);
    expect(h.state().openUid).toBe(1);
    expect(screen.getByRole('listitem', { name: /Sara, Plan/ })).toHaveAttribute('aria-current', 'true');
  });

  test.each([
    ['the pointer', (row: HTMLElement) => fireEvent.pointerOver(row)],
    ['the focus', (row: HTMLElement) => act(() => row.focus())],
  ])("a row's hover buttons and check box are made when %s first reaches it, and then act", async (_, reach) => {
    const h = show([summary({ uid: 2, subject: 'Budget', flags: unread }), summary({ uid: 1, subject: 'Plan' })]);
    const row = screen.getByRole('listitem', { name: /Budget/ });
    const other = screen.getByRole('listitem', { name: /Plan/ });
    expect(row.querySelector('button, input')).toBeNull();
    reach(row);
    await userEvent.click(within(row).getByRole('button', { name: 'Mark as read', hidden: true }));
    expect(h.calls('setFlags')[0]!.args.slice(1)).toEqual(['INBOX', [2], { seen: true }]);
    expect(within(row).getByRole('checkbox', { name: /^Select: /, hidden: true })).toBeInTheDocument();
    expect(other.querySelector('button, input')).toBeNull();
  });

  // a row drawn again for a category keeps the lines that did not change; whatever changes next must still show
  const RED = categoryKeyword('Red');
  test.each<[string, (m: MessageSummary) => MessageSummary, (row: HTMLElement) => void]>([
    ['a new subject', (m) => ({ ...m, subject: 'Budget v2' }), (row) => expect(row).toHaveTextContent('Budget v2')],
    ['another sender', (m) => ({ ...m, from: { name: 'Omar K', email: 'omar@x.test' } }), (row) => {
        expect(row.querySelector('bdi')).toHaveTextContent('Omar K');
        // the picture's initials follow the sender
        expect(row).toHaveTextContent(/^OKOmar K/);
      }],
    ['a flag', (m) => ({ ...m, flags: { ...m.flags, flagged: true } }), (row) => expect(row.querySelector('[title="Flagged"]')).not.toBeNull()],
    ['a pin', (m) => ({ ...m, flags: { ...m.flags, keywords: [...m.flags.keywords, '$Pinned'] } }), (row) => expect(row.querySelector('[data-pinned]')).not.toBeNull()],
    ['an attachment', (m) => ({ ...m, hasAttachments: true }), (row) => expect(row.querySelector('[title="Has attachments"]')).not.toBeNull()],
    ['high importance', (m) => ({ ...m, importance: 'high' }), (row) => expect(row.querySelector('[data-importance="high"]')).not.toBeNull()],
    ['being read', (m) => ({ ...m, flags: { ...m.flags, seen: true } }), (row) => expect(within(row).getByRole('button', { name: 'Mark as unread', hidden: true })).toBeInTheDocument()],
    ['the category taken off', (m) => ({ ...m, flags: { ...m.flags, keywords: [] } }), (row) => expect(row.querySelector('[data-category]')).toBeNull()],
  ])('after a category is put on a row, %s still shows in it', (_, change, check) => {
    const h = show([summary({ uid: 2, subject: 'Budget', from: { name: 'Omar', email: 'omar@x.test' }, flags: unread, date: ago(0) }), summary({ uid: 1, subject: 'Plan' })]);
    const items = () => h.state().lists[listKey('a', 'INBOX')]!.items;
    const edit = (f: (m: MessageSummary) => MessageSummary) =>
      act(() => h.store.setState({ lists: { [listKey('a', 'INBOX')]: { ...h.state().lists[listKey('a', 'INBOX')]!, items: items().map((m) => (m.uid === 2 ? f(m) : m)) } } }));
    fireEvent.pointerOver(screen.getByRole('listitem', { name: /Budget/ }));
    edit((m) => ({ ...m, flags: { ...m.flags, keywords: [RED] } }));
    const row = () => document.querySelector<HTMLElement>('[data-message-list] li[data-row]')!;
    expect(row().querySelector('[data-category="Red"]')).not.toBeNull();
    expect(within(row()).getByRole('button', { name: 'Mark as read', hidden: true })).toBeInTheDocument();
    edit(change);
    check(row());
  });

  test('a sender name holding U+202E stays in its own isolated run', () => {
    show([summary({ uid: 1, subject: 'Invoice', from: { name: 'Bank \u202Egro.live@', email: 'evil@x.test' } })]);
    const row = screen.getByRole('listitem', { name: /Invoice/ });
    const runs = [...row.querySelectorAll('bdi, [dir]')].map((b) => b.textContent);
    expect(runs).toContain('Bank \u202Egro.live@');
    expect(runs).toContain('Invoice');
  });

  test('Sent and Drafts show the recipients; Arabic joins the label with the Arabic comma', () => {
    show([summary({ uid: 1, folder: 'Sent', subject: 'تقرير', to: [{ name: 'سارة', email: 's@x.test' }, { name: null, email: 'o@x.test' }] })], {
      path: 'Sent',
      lang: 'ar',
    });
    expect(screen.getByRole('listitem', { name: /تقرير/ })).toHaveAccessibleName(expect.stringMatching(/^سارة; o@x\.test، تقرير، /));
  });

  test('pinned messages come first under Pinned; while searching there is no such heading', () => {
    const h = show([
      summary({ uid: 2, subject: 'new', date: ago(0) }),
      summary({ uid: 1, subject: 'old pinned', date: ago(400), flags: { ...unread, seen: true, keywords: ['$Pinned'] } }),
    ]);
    const texts = () => [...document.querySelectorAll('[data-message-list] > li')].map((li) => li.getAttribute('aria-hidden') ? `#${li.textContent}` : li.getAttribute('aria-label')!.split(', ')[1]);
    expect(texts()).toEqual(['#Pinned', 'old pinned', '#Today', 'new']);
    act(() =>
      h.store.setState({
        search: { query: 'x', criteria: {} as never, unknown: [], accountId: 'a', scope: 'all', folder: null, loading: false, id: 1, results: h.page('a', 'INBOX')!.items },
      }),
    );
    expect(texts()).toEqual(['#Today', 'new', '#Older', 'old pinned']);
  });

  test('Focused and Other split the inbox only', async () => {
    const h = show([summary({ uid: 2, subject: 'news', isBulk: true }), summary({ uid: 1, subject: 'person' })], { prefs: { focusedInbox: true } });
    expect(screen.getByRole('tab', { name: 'Focused' })).toBeInTheDocument();
    expect(screen.queryByRole('listitem', { name: /news/ })).toBeNull();
    await userEvent.click(screen.getByRole('tab', { name: 'Other' }));
    expect(screen.getByRole('listitem', { name: /news/ })).toBeInTheDocument();
    expect(screen.queryByRole('listitem', { name: /person/ })).toBeNull();
    expect(h.state().tab).toBe('other');
  });
});

describe('gestures', () => {
  const three = () => [3, 2, 1].map((uid) => summary({ uid, subject: `s${uid}`, date: ago(0) }));

  test('Shift+click without an anchor selects the clicked row alone; Ctrl+click adds', async () => {
    const h = show(three());
    const user = userEvent.setup();
    await user.keyboard('{Shift>}');
    await user.click(screen.getByRole('listitem', { name: /s2/ }));
    await user.keyboard('{/Shift}');
    expect(h.state().selected).toEqual([{ folder: 'INBOX', uid: 2 }]);
    await user.keyboard('{Control>}');
    await user.click(screen.getByRole('listitem', { name: /s1/ }));
    await user.keyboard('{/Control}');
    expect(h.state().selected).toHaveLength(2);
  });

  test('Shift+F10 opens the menu at the first selected row, and closing it gives the focus back to the list', async () => {
    show(three());
    const user = userEvent.setup();
    const list = screen.getByRole('list');
    list.focus();
    await user.keyboard('{Shift>}{F10}{/Shift}');
    expect(screen.queryByRole('menu')).toBeNull();
    await user.click(screen.getByRole('listitem', { name: /s2/ }));
    list.focus();
    await user.keyboard('{Shift>}{F10}{/Shift}');
    const menu = await screen.findByRole('menu');
    within(menu).getByRole('menuitem', { name: 'Mark as unread' }).focus();
    await user.keyboard('{Escape}');
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(list.contains(document.activeElement)).toBe(true);
  });

  test('dragging carries the selection; it does not start while searching', () => {
    const h = show(three());
    const row = screen.getByRole('listitem', { name: /s3/ });
    const data = new Map<string, string>();
    const dataTransfer = { setData: (k: string, v: string) => data.set(k, v), effectAllowed: '' };
    fireEvent.dragStart(row, { dataTransfer });
    expect(JSON.parse(data.get(MESSAGE_DRAG_TYPE)!)).toEqual({ accountId: 'a', folder: 'INBOX', uids: [3] });
    act(() =>
      h.store.setState({
        search: { query: 's', criteria: {} as never, unknown: [], accountId: 'a', scope: 'all', folder: null, loading: false, id: 1, results: h.page('a', 'INBOX')!.items },
      }),
    );
    data.clear();
    const searched = screen.getByRole('listitem', { name: /s3/ });
    expect(searched).toHaveAttribute('draggable', 'false');
    fireEvent.dragStart(searched, { dataTransfer });
    expect(data.size).toBe(0);
  });
});

describe('threads', () => {
  test('a thread of three has a chevron and a count; expanding shows three level-2 rows', async () => {
    const base = { subject: 'Trip', from: { name: 'Omar', email: 'omar@x.test' } };
    const h = show(
      [
        summary({ ...base, uid: 3, messageId: '<c@x>', inReplyTo: '<b@x>', references: ['<a@x>', '<b@x>'], date: ago(0) }),
        summary({ ...base, uid: 2, messageId: '<b@x>', inReplyTo: '<a@x>', references: ['<a@x>'], date: ago(0.01) }),
        summary({ ...base, uid: 1, messageId: '<a@x>', date: ago(0.02) }),
        summary({ uid: 4, subject: 'Alone', messageId: '<z@x>', date: ago(0.03) }),
      ],
      { prefs: { conversationView: true } },
    );
    expect(screen.getByRole('listitem', { name: /Alone/ }).querySelector('button[aria-label^="Show the messages"]')).toBeNull();
    const thread = screen.getByRole('listitem', { name: /3 messages/ });
    expect(thread).toHaveAttribute('aria-level', '1');
    await userEvent.click(within(thread).getByRole('button', { name: 'Show the messages of the conversation: Trip' }));
    expect(h.state().expandedThreads).toHaveLength(1);
    expect(document.querySelectorAll('[aria-level="2"]')).toHaveLength(3);
  });
});

describe('a long list', () => {
  // messages of one day, newest first, each its own conversation
  const many = (n: number) =>
    Array.from({ length: n }, (_, i) => {
      const uid = n - i;
      return summary({ uid, subject: `m${uid}`, messageId: `<m${uid}@x>`, date: ago(i / (n * 2)) });
    });
  const drawn = () => [...document.querySelectorAll<HTMLElement>('[data-message-list] > li[data-row]')];
  const place = (row: Element | null) => [row?.getAttribute('aria-posinset'), row?.getAttribute('aria-setsize')];

  test.each([
    ['flat', false],
    ['by conversation', true],
  ])('%s: only rows near the view are drawn, each knowing its place among all 300; the margin after the first frame', async (_, conversationView) => {
    show(many(300), { prefs: { conversationView } });
    const rows = drawn();
    expect(rows.length).toBeGreaterThan(5);
    expect(rows.map(place)).toEqual(rows.map((_, i) => [String(i + 1), '300']));
    expect(rows[0]).toHaveAccessibleName(expect.stringMatching(/^someone@example\.org, m300, /));
    await waitFor(() => expect(drawn().length).toBeGreaterThan(rows.length + 5));
    const filled = drawn();
    expect(filled.length).toBeLessThan(100);
    expect(filled.map(place)).toEqual(filled.map((_, i) => [String(i + 1), '300']));
  });

  test('the arrows walk past the drawn rows, and on from a row that scrolled out of the window', async () => {
    show(many(300));
    const user = userEvent.setup();
    const list = screen.getByRole('list');
    list.focus();
    const walk = drawn().length + 5;
    for (let i = 0; i < walk; i++) await user.keyboard('{ArrowDown}');
    expect(place(document.activeElement)).toEqual([String(walk), '300']);
    // scrolled far away: the focused row goes, the list keeps the focus
    const box = document.querySelector<HTMLElement>('[data-message-scroll]')!;
    box.scrollTop = 15000;
    fireEvent.scroll(box);
    expect(drawn().some((r) => r.getAttribute('aria-posinset') === String(walk))).toBe(false);
    expect(document.activeElement).toBe(list);
    await user.keyboard('{ArrowDown}');
    expect(place(document.activeElement)).toEqual([String(walk + 1), '300']);
  });

  test('Shift+F10 opens the menu at a selected row outside the window', async () => {
    const h = show(many(300));
    act(() => h.state().select(2, 'single', 'INBOX'));
    expect(screen.queryByRole('listitem', { name: /, m2, / })).toBeNull();
    const list = screen.getByRole('list');
    list.focus();
    await userEvent.keyboard('{Shift>}{F10}{/Shift}');
    expect(await screen.findByRole('menu')).toBeInTheDocument();
    expect(screen.getByRole('listitem', { name: /, m2, / })).toHaveAttribute('data-selected');
  });
});
