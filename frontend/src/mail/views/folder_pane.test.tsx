import { act, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { Folder } from '../../desktop/types';
import { renderWithStore } from '../../testing/render_app';
import { account, folder } from '../../testing/store_harness';
import { MESSAGE_DRAG_TYPE } from './drag_types';
import { FolderPane, folderCount } from './folder_pane';
import { FOLDER_DRAG_TYPE } from '../folders/favorites';

function pane(folders: Record<string, Folder[]>, lang: 'en' | 'ar' = 'en') {
  const h = renderWithStore(<FolderPane />);
  act(() => {
    h.state().setPrefs({ lang, favorites: [] });
    h.store.setState({
      accounts: Object.keys(folders).map((id) => account(id, `${id}@example.org`)),
      folders,
      current: { accountId: Object.keys(folders)[0]!, folder: 'INBOX' },
    });
  });
  return h;
}

const standard = () => [
  folder('INBOX', { unread: 4, total: 10 }),
  folder('Drafts', { role: 'drafts', unread: 0, total: 3 }),
  folder('Sent', { role: 'sent', unread: 2, total: 9 }),
  folder('Projects', { unread: 1 }),
  folder('Receipts'),
  folder('Travel'),
];

test.each([
  ['inbox', { role: 'inbox' as const, unread: 4, total: 10 }, 4],
  ['drafts', { role: 'drafts' as const, unread: 0, total: 3 }, 3],
  ['snoozed', { role: 'snoozed' as const, unread: 1, total: 2 }, 2],
  ['sent', { role: 'sent' as const, unread: 2, total: 9 }, 0],
  ['trash', { role: 'trash' as const, unread: 2, total: 9 }, 0],
  ['plain', { unread: 5, total: 9 }, 5],
])('the count of a %s folder', (_n, fields, count) => {
  expect(folderCount(folder('X', fields))).toBe(count);
});

test('the current folder is marked; clicking another selects it', async () => {
  const h = pane({ a: standard() });
  const tree = screen.getByRole('group', { name: 'a@example.org' });
  expect(within(tree).getByRole('button', { name: /^Inbox/ })).toHaveAttribute('aria-current', 'page');
  await userEvent.click(within(tree).getByRole('button', { name: /^Projects/ }));
  expect(h.state().current).toEqual({ accountId: 'a', folder: 'Projects' });
});

test('Alt+Shift+arrows move a folder, keep the focus on it and announce the new place', async () => {
  const h = pane({ a: standard() });
  const user = userEvent.setup();
  const row = () => screen.getByRole('group', { name: 'a@example.org' }).querySelector<HTMLElement>('[title="Projects"]')!;
  row().focus();
  await user.keyboard('{Alt>}{Shift>}{ArrowDown}{/Shift}{/Alt}');
  const order = h.state().prefs.folderOrder.a!['']!;
  expect(order.indexOf('Projects')).toBeGreaterThan(order.indexOf('Receipts'));
  expect(document.activeElement).toBe(row());
  expect(screen.getByRole('status')).toHaveTextContent('Projects: position 5 of 6');
});

test('Alt+Shift+ArrowUp on the first folder changes nothing and announces nothing', async () => {
  const h = pane({ a: standard() });
  const inbox = screen.getByRole('group', { name: 'a@example.org' }).querySelector<HTMLElement>('[title="Inbox"]')!;
  inbox.focus();
  await userEvent.keyboard('{Alt>}{Shift>}{ArrowUp}{/Shift}{/Alt}');
  expect(h.state().prefs.folderOrder).toEqual({});
  expect(screen.getByRole('status')).toHaveTextContent('');
});

test('Arabic announcements use Arabic digits', async () => {
  pane({ a: standard() }, 'ar');
  const row = screen.getByRole('group', { name: 'a@example.org' }).querySelector<HTMLElement>('[title="Projects"]')!;
  row.focus();
  await userEvent.keyboard('{Alt>}{Shift>}{ArrowUp}{/Shift}{/Alt}');
  expect(screen.getByRole('status').textContent).toMatch(/٣/);
});

test('special folders have no create, rename or delete items', async () => {
  pane({ a: standard() });
  const tree = screen.getByRole('group', { name: 'a@example.org' });
  fireEvent.contextMenu(within(tree).getByRole('button', { name: /^Drafts/ }));
  const menu = await screen.findByRole('menu');
  expect(within(menu).queryByRole('menuitem', { name: 'Rename' })).toBeNull();
  expect(within(menu).getByRole('menuitem', { name: 'Move up' })).toBeInTheDocument();
  await userEvent.keyboard('{Escape}');
  fireEvent.contextMenu(within(tree).getByRole('button', { name: /^Travel/ }));
  const plain = await screen.findByRole('menu');
  expect(within(plain).getByRole('menuitem', { name: 'Rename' })).toBeInTheDocument();
  expect(within(plain).getByRole('menuitem', { name: 'Move down' })).toHaveAttribute('aria-disabled', 'true');
});

function dataTransfer(entries: Record<string, string>) {
  return { types: Object.keys(entries), getData: (k: string) => entries[k] ?? '', setData() {}, dropEffect: '', effectAllowed: '' };
}

test('messages dropped on a folder of their own account move; from another account nothing happens', () => {
  const h = pane({ a: standard(), b: [folder('INBOX'), folder('Other')] });
  const move = vi.spyOn(h.state(), 'moveTo').mockResolvedValue();
  h.store.setState({ moveTo: move });
  const target = screen.getByRole('group', { name: 'a@example.org' }).querySelector('[title="Projects"]')!;
  const fromB = dataTransfer({ [MESSAGE_DRAG_TYPE]: JSON.stringify({ accountId: 'b', folder: 'INBOX', uids: [1] }) });
  fireEvent.dragOver(target, { dataTransfer: fromB });
  fireEvent.drop(target, { dataTransfer: fromB });
  expect(move).not.toHaveBeenCalled();
  const fromA = dataTransfer({ [MESSAGE_DRAG_TYPE]: JSON.stringify({ accountId: 'a', folder: 'INBOX', uids: [7, 8] }) });
  fireEvent.drop(target, { dataTransfer: fromA });
  expect(move).toHaveBeenCalledWith([{ folder: 'INBOX', uid: 7 }, { folder: 'INBOX', uid: 8 }], 'Projects');
});

test('a folder dragged onto a sibling shows the drop line and moves; onto another level or account nothing', () => {
  const h = pane({ a: [...standard(), folder('Projects/2026')], b: [folder('INBOX'), folder('Other')] });
  const tree = screen.getByRole('group', { name: 'a@example.org' });
  const projects = tree.querySelector('[title="Projects"]')!;
  const travel = tree.querySelector('[title="Travel"]')!;
  const child = tree.querySelector('[title="2026"]')!;
  const other = screen.getByRole('group', { name: 'b@example.org' }).querySelector('[title="Other"]')!;
  fireEvent.dragStart(travel, { dataTransfer: dataTransfer({}) });
  const folderDrag = dataTransfer({ [FOLDER_DRAG_TYPE]: '{}' });
  for (const wrong of [child, other]) {
    fireEvent.dragOver(wrong, { dataTransfer: folderDrag, clientY: 0 });
    expect(document.querySelector('[data-drop-line]')).toBeNull();
  }
  // jsdom boxes are empty: the pointer at y=1 is below the middle, so the side is "after"
  fireEvent.dragOver(projects, { dataTransfer: folderDrag, clientY: 1 });
  const line = document.querySelector('[data-drop-line]')!;
  expect(line.getAttribute('data-drop-line')).toBe('bottom');
  // the line stands below the subtree of Projects, that is under its child
  expect(line.parentElement!.contains(child)).toBe(true);
  fireEvent.drop(projects, { dataTransfer: folderDrag });
  const order = h.state().prefs.folderOrder.a!['']!;
  expect(order.indexOf('Travel')).toBe(order.indexOf('Projects') + 1);
  expect(document.querySelector('[data-drop-line]')).toBeNull();
});

test('after a change elsewhere in an account, a new address or a removed account still shows at once', () => {
  const h = pane({ a: standard(), b: [folder('INBOX')] });
  const [a, b] = h.state().accounts;
  act(() => h.store.setState({ accounts: [{ ...a!, signatures: { items: [], defaultNew: null, defaultReply: null } }, b!] }));
  expect(screen.getByRole('group', { name: 'a@example.org' })).toBeInTheDocument();
  act(() => h.store.setState({ accounts: [{ ...a!, email: 'new@example.org' }, b!] }));
  expect(screen.getByRole('group', { name: 'new@example.org' })).toBeInTheDocument();
  act(() => h.store.setState({ accounts: [b!] }));
  expect(screen.queryByRole('group', { name: 'new@example.org' })).toBeNull();
  expect(screen.getByRole('group', { name: 'b@example.org' })).toBeInTheDocument();
});
