import { fireEvent, renderHook } from '@testing-library/react';
import type { MessageSummary } from '../desktop/types';
import { buildPrintDocument } from '../mail/print/print_document';
import { detailKey, listKey, type MailState } from '../mail/store/store_types';
import { visibleRows } from '../mail/store/selectors';
import { account, folder, storeHarness } from '../testing/store_harness';
import { detail, summary } from '../testing/messages';
import { handleShortcut, useGlobalShortcuts } from './keyboard_shortcuts';

const flagged = { seen: true, flagged: true, answered: false, draft: false, forwarded: false, mdnSent: false, keywords: [] };

function setup(items: MessageSummary[], fields: Partial<MailState> = {}, prefs: Record<string, unknown> = {}) {
  const h = storeHarness();
  const spies = {
    setFlags: vi.fn(async () => {}),
    remove: vi.fn(async (_refs: unknown) => {}),
    openMessage: vi.fn(),
    selectThread: vi.fn(),
    toggleThread: vi.fn(),
    clearSelection: vi.fn(),
    startCompose: vi.fn(),
    sendCompose: vi.fn(),
  };
  h.state().setPrefs({ lang: 'en', ...prefs });
  h.store.setState({
    accounts: [account('a')],
    folders: { a: [folder('INBOX')] },
    current: { accountId: 'a', folder: 'INBOX' },
    lists: { [listKey('a', 'INBOX')]: { items, loading: false, done: true, error: null, loadedAt: 0 } },
    ...fields,
    ...(spies as object),
  } as Partial<MailState>);
  const press = (key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) => {
    const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
    Object.defineProperty(e, 'target', { value: target });
    handleShortcut(e, h.state());
    return e;
  };
  return { h, spies, press };
}

const three = () => [summary({ uid: 3 }), summary({ uid: 2 }), summary({ uid: 1 })];
const open = (uid: number) => ({ openFolder: 'INBOX', openUid: uid });

describe('global shortcuts', () => {
  afterEach(() => {
    document.body.innerHTML = '';
    document.documentElement.removeAttribute('dir');
  });

  test('Ctrl+N starts a new message even from the search box; Ctrl+Enter sends only while composing', () => {
    const { spies, press } = setup(three());
    const input = document.createElement('input');
    document.body.append(input);
    expect(press('n', { ctrlKey: true }, input).defaultPrevented).toBe(true);
    expect(spies.startCompose).toHaveBeenCalledWith('new');
    expect(press('Enter', { ctrlKey: true }).defaultPrevented).toBe(false);
    expect(spies.sendCompose).not.toHaveBeenCalled();
  });

  test('with a composer open Ctrl+Enter sends and Ctrl+Q does nothing', () => {
    const { spies, press } = setup(three(), { compose: { id: 'c1' } as MailState['compose'], ...open(2) });
    expect(press('Enter', { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(spies.sendCompose).toHaveBeenCalled();
    press('q', { ctrlKey: true });
    expect(spies.setFlags).not.toHaveBeenCalled();
  });

  test('Ctrl+R with nothing open only keeps the page from reloading; with a message open it replies', () => {
    const idle = setup(three());
    expect(idle.press('r', { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(idle.spies.startCompose).not.toHaveBeenCalled();
    const reading = setup(three(), open(2));
    reading.press('R', { ctrlKey: true, shiftKey: true });
    expect(reading.spies.startCompose).toHaveBeenCalledWith('replyAll', { folder: 'INBOX', uid: 2 });
  });

  test.each([
    { what: 'Delete with three selected deletes the three', fields: { selected: [1, 2, 3].map((uid) => ({ folder: 'INBOX', uid })) }, count: 3 },
    { what: 'Delete with none selected deletes the open one', fields: open(2), count: 1 },
  ])('$what', ({ fields, count }) => {
    const { spies, press } = setup(three(), fields);
    expect(press('Delete').defaultPrevented).toBe(true);
    expect(spies.remove.mock.calls[0]![0]).toHaveLength(count);
  });

  test('editable origins keep their keys: Delete and arrows in a field are text editing', () => {
    const { spies, press } = setup(three(), open(2));
    const input = document.createElement('input');
    const editor = document.createElement('div');
    editor.setAttribute('contenteditable', 'true');
    document.body.append(input, editor);
    for (const target of [input, editor]) {
      expect(press('Delete', {}, target).defaultPrevented).toBe(false);
      expect(press('ArrowDown', {}, target).defaultPrevented).toBe(false);
    }
    expect(spies.remove).not.toHaveBeenCalled();
    expect(spies.openMessage).not.toHaveBeenCalled();
  });

  test.each([
    { what: 'Insert on a flagged open message removes its flag', items: [summary({ uid: 2, flags: flagged })], want: false },
    { what: 'Insert on an unflagged open message flags it', items: [summary({ uid: 2 })], want: true },
    { what: 'a first target missing from the list counts as unflagged', items: [summary({ uid: 9, flags: flagged })], want: true },
  ])('$what', ({ items, want }) => {
    const { spies, press } = setup(items, open(2));
    expect(press('Insert').defaultPrevented).toBe(false);
    expect(spies.setFlags).toHaveBeenCalledWith([{ folder: 'INBOX', uid: 2 }], { flagged: want });
  });

  test.each([
    { key: 'ArrowDown', openUid: 1, opens: 1, what: 'down on the last keeps it' },
    { key: 'ArrowUp', openUid: 3, opens: 3, what: 'up on the first keeps it' },
    { key: 'ArrowDown', openUid: 3, opens: 2, what: 'down moves to the next' },
    { key: 'ArrowUp', openUid: null, opens: 3, what: 'with none open both go to the first' },
  ])('arrows in a flat list: $what', ({ key, openUid, opens }) => {
    const { spies, press } = setup(three(), openUid === null ? {} : open(openUid));
    expect(press(key).defaultPrevented).toBe(true);
    expect(spies.openMessage).toHaveBeenCalledWith(opens, 'INBOX');
  });

  test('a key a view already handled is not a shortcut', () => {
    const { spies, h } = setup(three(), open(2));
    const e = new KeyboardEvent('keydown', { key: 'ArrowDown', cancelable: true });
    e.preventDefault();
    handleShortcut(e, h.state());
    expect(spies.openMessage).not.toHaveBeenCalled();
  });

  describe('conversations', () => {
    // two threads: subject "a" of three messages (uids 3, 2, 1 replying), and a lone "b" (uid 9)
    const threaded = () => [
      summary({ uid: 9, subject: 'b', messageId: '<b@x>', date: '2026-01-05T10:00:00Z' }),
      summary({ uid: 3, subject: 'Re: a', messageId: '<a3@x>', inReplyTo: '<a2@x>', references: ['<a1@x>', '<a2@x>'], date: '2026-01-03T10:00:00Z' }),
      summary({ uid: 2, subject: 'Re: a', messageId: '<a2@x>', inReplyTo: '<a1@x>', references: ['<a1@x>'], date: '2026-01-02T10:00:00Z' }),
      summary({ uid: 1, subject: 'a', messageId: '<a1@x>', date: '2026-01-01T10:00:00Z' }),
    ];
    const conv = (lang: 'ar' | 'en', selectedUid: number) => {
      const s = setup(threaded(), { selected: [{ folder: 'INBOX', uid: selectedUid }] }, { conversationView: true, lang });
      const rows = visibleRows(s.h.state());
      return { ...s, rows };
    };

    test.each([
      { lang: 'ar' as const, key: 'ArrowLeft', expand: true },
      { lang: 'ar' as const, key: 'ArrowRight', expand: false },
      { lang: 'en' as const, key: 'ArrowRight', expand: true },
      { lang: 'en' as const, key: 'ArrowLeft', expand: false },
    ])('$lang: $key on a thread row gives expand $expand', ({ lang, key, expand }) => {
      const { spies, press, rows } = conv(lang, 3);
      const thread = rows.find((r) => r.kind === 'thread' && r.thread.count === 3)!;
      // selecting a whole thread selects its messages; a single selected message of a collapsed thread is its row
      expect(press(key).defaultPrevented).toBe(true);
      expect(spies.toggleThread).toHaveBeenCalledWith(thread.kind === 'thread' ? thread.thread.id : '', expand);
    });

    test('the document direction wins over the language', () => {
      document.documentElement.dir = 'ltr';
      const { spies, press } = conv('ar', 3);
      press('ArrowRight');
      expect(spies.toggleThread).toHaveBeenCalledWith(expect.any(String), true);
    });

    test('a thread of one message does not expand; arrows from a button elsewhere are not taken', () => {
      const lone = conv('en', 9);
      expect(lone.press('ArrowRight').defaultPrevented).toBe(false);
      expect(lone.spies.toggleThread).not.toHaveBeenCalled();
      const elsewhere = conv('en', 3);
      const button = document.createElement('button');
      document.body.append(button);
      elsewhere.press('ArrowRight', {}, button);
      expect(elsewhere.spies.toggleThread).not.toHaveBeenCalled();
    });

    test('arrow down goes to the next row and selects a thread row alone', () => {
      const { spies, press, rows } = conv('en', 9);
      expect(press('ArrowDown').defaultPrevented).toBe(true);
      const second = rows[1]!;
      expect(second.kind).toBe('thread');
      expect(spies.selectThread).toHaveBeenCalledWith(second.thread.id, 'single');
    });
  });

  test('Escape clears the selection', () => {
    const { spies, press } = setup(three(), { selected: [{ folder: 'INBOX', uid: 1 }] });
    press('Escape');
    expect(spies.clearSelection).toHaveBeenCalled();
  });
});

// the store's own printing behind the window's handler: a stand-in action would hide a missing one
describe('Ctrl+P', () => {
  const msg = detail({ uid: 2, subject: 'Quarterly plan', html: '<p>plan</p><img src="https://t.test/p.gif">' });
  const loaded = { [detailKey('a', 'INBOX', 2)]: msg };
  test.each([
    { what: 'prints the open message as the built document', fields: { ...open(2), details: loaded }, prints: true },
    { what: 'is left to the web view while the detail is still loading', fields: open(2), prints: false },
    { what: 'is left to the web view while a composer is open', fields: { ...open(2), details: loaded, compose: { id: 'c1' } as MailState['compose'] }, prints: false },
    { what: 'is left to the web view with nothing open', fields: { details: loaded }, prints: false },
  ])('$what', ({ fields, prints }) => {
    const h = storeHarness();
    h.state().setPrefs({ lang: 'en' });
    h.store.setState({
      api: h.api,
      accounts: [account('a')],
      folders: { a: [folder('INBOX')] },
      current: { accountId: 'a', folder: 'INBOX' },
      lists: { [listKey('a', 'INBOX')]: { items: [msg], loading: false, done: true, error: null, loadedAt: 0 } },
      ...fields,
    });
    const shortcuts = renderHook(() => useGlobalShortcuts(h.store));
    const leftToEngine = fireEvent.keyDown(document.body, { key: 'p', ctrlKey: true });
    shortcuts.unmount();
    expect(leftToEngine).toBe(!prints);
    // remote pictures stay blocked, as the preference says
    const doc = buildPrintDocument(msg, 'en', false);
    expect(h.calls('printMessage').map((c) => c.args)).toEqual(prints ? [[doc.html, doc.title]] : []);
  });
});
