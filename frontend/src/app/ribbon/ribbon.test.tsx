import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { FakeShim } from '../../desktop/fake_shim';
import { PopOutHost } from '../../desktop/pop_out_host';
import type { Folder, MessageSummary } from '../../desktop/types';
import { parseComposePayload } from '../../compose/compose_payload';
import { buildPrintDocument } from '../../mail/print/print_document';
import { detailKey, listKey, type MailState } from '../../mail/store/store_types';
import { renderWithStore } from '../../testing/render_app';
import { account, flush, folder } from '../../testing/store_harness';
import { detail, summary } from '../../testing/messages';
import { nextCompact, Ribbon } from './ribbon';

const unread = { seen: false, flagged: false, answered: false, draft: false, forwarded: false, mdnSent: false, keywords: [] };

function show(items: MessageSummary[], fields: Partial<MailState> = {}, folders: Folder[] = [folder('INBOX')]) {
  const h = renderWithStore(<Ribbon />);
  const setFlags = vi.fn(async () => {});
  act(() => {
    h.state().setPrefs({ lang: 'en' });
    h.store.setState({
      accounts: [account('a')],
      folders: { a: folders },
      current: { accountId: 'a', folder: folders[0]!.path },
      lists: { [listKey('a', folders[0]!.path)]: { items, loading: false, done: true, error: null, loadedAt: 0 } },
      setFlags,
      ...fields,
    } as Partial<MailState>);
  });
  const ribbon = screen.getByRole('toolbar', { name: 'Ribbon' });
  const command = (name: string) => within(ribbon).getByRole('button', { name });
  return { h, ribbon, command, setFlags };
}

const pick = (...uids: number[]) => ({ selected: uids.map((uid) => ({ folder: 'INBOX', uid })) });

describe('ribbon', () => {
  test('a left-over message tab shows home without a composer; the message and insert tabs are not offered', () => {
    const { ribbon } = show([], { ribbonTab: 'message' });
    const tabs = within(ribbon).getAllByRole('tab');
    expect(tabs.map((t) => t.querySelector('[class*="content"]')?.textContent ?? t.textContent)).toHaveLength(3);
    for (const [i, name] of ['Home', 'View', 'Help'].entries()) expect(tabs[i]).toHaveAccessibleName(name);
    expect(within(ribbon).getByRole('tab', { name: 'Home' })).toHaveAttribute('aria-selected', 'true');
    expect(within(ribbon).getByRole('button', { name: 'Hide navigation pane' })).toBeEnabled();
  });

  test('with two selected, reply, reply all and forward are disabled; delete works', () => {
    const { command } = show([summary({ uid: 2 }), summary({ uid: 1 })], pick(1, 2));
    for (const name of ['Reply', 'Reply all', 'Forward']) expect(command(name)).toBeDisabled();
    expect(command('Delete')).toBeEnabled();
  });

  test('one selected encrypted message: the answer commands stay focusable, inactive, and tell why', async () => {
    const { command } = show([summary({ uid: 1, smime: 'encrypted' })], pick(1));
    const reply = command('Reply');
    expect(reply).not.toBeDisabled();
    expect(reply).toHaveAttribute('aria-disabled', 'true');
    reply.focus();
    expect(document.activeElement).toBe(reply);
    expect(reply).toHaveAccessibleDescription(/This message is encrypted/);
  });

  test('a folder without custom keywords blocks pin, categorize and snooze with the reason, not delete or move', () => {
    const { command, ribbon } = show([summary({ uid: 1 })], pick(1), [folder('INBOX', { keywords: false })]);
    for (const name of ['Pin', 'Categorize', 'Snooze']) {
      expect(command(name)).toHaveAttribute('aria-disabled', 'true');
      expect(command(name)).toHaveAccessibleDescription(/can’t keep categories, pins or snoozes/);
    }
    expect(command('Delete')).toBeEnabled();
    expect(within(ribbon).getByRole('button', { name: 'Move to' })).toBeEnabled();
  });

  test('three selected with one unread: "Mark as read" marks all three read', async () => {
    const { command, setFlags } = show([summary({ uid: 3 }), summary({ uid: 2, flags: unread }), summary({ uid: 1 })], pick(1, 2, 3));
    await userEvent.click(command('Mark as read'));
    expect(setFlags).toHaveBeenCalledWith(pick(1, 2, 3).selected, { seen: true });
  });

  test('the help tab shows the twelve shortcuts', async () => {
    const { ribbon } = show([]);
    await userEvent.click(within(ribbon).getByRole('tab', { name: 'Help' }));
    await userEvent.click(within(ribbon).getByRole('button', { name: 'Keyboard shortcuts' }));
    const table = await screen.findByRole('table', { name: 'Keyboard shortcuts', hidden: true });
    expect(table.querySelectorAll('tr')).toHaveLength(12);
    expect(within(table).getByText('Ctrl+Shift+R')).toBeInTheDocument();
  });

  describe('More options', () => {
    const msg = detail({ uid: 2, subject: 'Quarterly plan', html: '<p>plan</p><img src="https://t.test/p.gif">' });
    const loaded = { openFolder: 'INBOX', openUid: 2, details: { [detailKey('a', 'INBOX', 2)]: msg } };
    // the store's real actions: nothing here stands in for printing or saving
    const menuItem = async (fields: Partial<MailState>, name: string) => {
      const { h, ribbon } = show([msg], fields);
      const user = userEvent.setup({ pointerEventsCheck: 0 });
      await user.click(within(ribbon).getByRole('button', { name: 'More options' }));
      const item = await screen.findByRole('menuitem', { name });
      return { h, user, item };
    };

    test.each([
      { what: 'a loaded open message is printed as the built document', fields: loaded, prints: true },
      { what: 'nothing is printed while the detail is still loading', fields: { openFolder: 'INBOX', openUid: 2 }, prints: false },
      { what: 'nothing is printed while a composer is open', fields: { ...loaded, compose: { id: 'c1' } as MailState['compose'] }, prints: false },
    ])('Print: $what', async ({ fields, prints }) => {
      const { h, user, item } = await menuItem(fields, 'Print');
      expect(item.getAttribute('aria-disabled') === 'true').toBe(!prints);
      await user.click(item);
      const doc = buildPrintDocument(msg, 'en', false);
      expect(h.calls('printMessage').map((c) => c.args)).toEqual(prints ? [[doc.html, doc.title]] : []);
    });

    test('Save as saves the open message from its folder', async () => {
      const { h, user, item } = await menuItem(loaded, 'Save as (.eml)');
      await user.click(item);
      expect(h.calls('saveMessageAs').map((c) => c.args)).toEqual([['a', 'INBOX', 2]]);
    });
  });

  describe('composing from the home tab', () => {
    const msg = detail({ uid: 2, subject: 'Quarterly plan', html: '<p>plan</p>' });
    const chosen = { ...pick(2), details: { [detailKey('a', 'INBOX', 2)]: msg } };
    // the store's real startCompose and the real pop-out host over the fake shell
    const compose = async (name: string, shift: boolean) => {
      const { h, command } = show([msg], chosen);
      const shim = new FakeShim();
      shim.auto.set('compose_open', () => null);
      (h.api as { popOut: PopOutHost }).popOut = new PopOutHost(shim);
      const user = userEvent.setup();
      if (shift) await user.keyboard('{Shift>}');
      await user.click(command(name));
      if (shift) await user.keyboard('{/Shift}');
      await act(() => flush());
      const opened = shim.calls.filter((c) => c.cmd === 'compose_open').map((c) => c.args as { id: string; title: string; state: string });
      return { h, opened };
    };
    const source = { accountId: 'a', folder: 'INBOX', uid: 2 };

    test.each([
      { name: 'New mail', mode: 'new', title: 'New message', source: null },
      { name: 'Reply', mode: 'reply', title: 'RE: Quarterly plan', source },
      { name: 'Forward', mode: 'forward', title: 'FW: Quarterly plan', source },
    ])('Shift-click on $name opens the message in a compose window', async ({ name, mode, title, source }) => {
      const { h, opened } = await compose(name, true);
      expect(opened).toHaveLength(1);
      expect(opened[0]!.title).toBe(title);
      const payload = parseComposePayload(opened[0]!.state);
      expect(payload).toMatchObject({ id: opened[0]!.id, accountId: 'a', mode, source });
      expect(h.state().compose).toBeNull();
      expect(h.notices.at(-1)!.title).toBe('Message open in another window');
    });

    test.each([
      { name: 'New mail', mode: 'new', source: null },
      { name: 'Reply', mode: 'reply', source },
    ])('a plain click on $name composes in place', async ({ name, mode, source }) => {
      const { h, opened } = await compose(name, false);
      expect(opened).toEqual([]);
      expect(h.state().compose).toMatchObject({ accountId: 'a', mode, source });
      expect(h.state().ribbonTab).toBe('message');
    });
  });

  test.each([
    { state: { compact: false, width: 0 }, row: 500, content: 501, want: { compact: false, width: 0 }, what: 'a pixel over is not yet compact' },
    { state: { compact: false, width: 0 }, row: 500, content: 502, want: { compact: true, width: 502 }, what: 'overflowing goes compact and remembers' },
    { state: { compact: true, width: 502 }, row: 501, content: 300, want: { compact: true, width: 502 }, what: 'narrower than remembered stays' },
    { state: { compact: true, width: 502 }, row: 502, content: 300, want: { compact: false, width: 502 }, what: 'back at the width leaves compact' },
  ])('compact mode: $what', ({ state, row, content, want }) => {
    expect(nextCompact(state, row, content)).toEqual(want);
  });
});
