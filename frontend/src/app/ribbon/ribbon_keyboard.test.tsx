// Every command of the main window's tabs, and every item of their menus, without a mouse: reached, named, used.
// The arrows between the commands need a real layout engine: the end-to-end test walks them.
import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { listKey, type MailState } from '../../mail/store/store_types';
import { renderWithStore } from '../../testing/render_app';
import { account, folder } from '../../testing/store_harness';
import { summary } from '../../testing/messages';
import { Ribbon } from './ribbon';

function show(lang: 'en' | 'ar') {
  const h = renderWithStore(<Ribbon />);
  const calls: string[] = [];
  const spy = (name: string) => vi.fn(async () => void calls.push(name));
  act(() => {
    h.state().setPrefs({ lang });
    h.store.setState({
      accounts: [account('a', 'a@example.org', { categories: [{ name: 'Red', color: '#C50F1F' }] })],
      folders: { a: [folder('INBOX', { role: 'inbox' }), folder('Archive', { role: 'archive' })] },
      current: { accountId: 'a', folder: 'INBOX' },
      lists: { [listKey('a', 'INBOX')]: { items: [summary({ uid: 2 }), summary({ uid: 1 })], loading: false, done: true, error: null, loadedAt: 0 } },
      selected: [{ folder: 'INBOX', uid: 1 }],
      setFlags: spy('setFlags'),
      setCategory: spy('setCategory'),
      snooze: spy('snooze'),
      moveTo: spy('moveTo'),
      reportJunk: spy('reportJunk'),
      remove: spy('remove'),
      archive: spy('archive'),
      syncAll: spy('syncAll'),
      togglePin: spy('togglePin'),
    } as Partial<MailState>);
  });
  const ribbon = screen.getByRole('toolbar', { name: lang === 'en' ? 'Ribbon' : /./ });
  return { h, ribbon, calls };
}

const commandsOf = (ribbon: HTMLElement) => [...ribbon.querySelector('[data-ribbon-commands]')!.querySelectorAll<HTMLButtonElement>('button')];

describe('the ribbon without a mouse', () => {
  test.each(['en', 'ar'] as const)('%s: each tab is chosen with the keys and every command is named and focusable', async (lang) => {
    const { ribbon } = show(lang);
    const user = userEvent.setup();
    const tabs = within(ribbon).getAllByRole('tab');
    for (const [i, tab] of tabs.entries()) {
      act(() => tab.focus());
      await user.keyboard('{Enter}');
      expect(tab).toHaveAttribute('aria-selected', 'true');
      const commands = commandsOf(ribbon);
      expect(commands.length).toBeGreaterThan(i === tabs.length - 1 ? 1 : 3);
      for (const c of commands) {
        expect(c).toHaveAccessibleName(/\S/);
        if (c.disabled) continue;
        act(() => c.focus());
        expect(document.activeElement).toBe(c);
      }
    }
  });

  // each menu of the home tab: opened from its button with the keys, every item named, one chosen with Enter
  test.each([
    { button: 'Report', item: 'Report junk', called: 'reportJunk' },
    { button: 'Move to', item: 'Archive', called: 'moveTo' },
    { button: 'Categorize', item: 'Red', called: 'setCategory' },
    { button: 'Snooze', item: 'Tomorrow', called: 'snooze' },
  ])('the $button menu: opened and used with the keys', async ({ button, item, called }) => {
    const { ribbon, calls } = show('en');
    const user = userEvent.setup();
    const trigger = within(ribbon).getByRole('button', { name: button });
    act(() => trigger.focus());
    await user.keyboard('{Enter}');
    const menu = await screen.findByRole('menu', { hidden: true });
    const items = [...menu.querySelectorAll<HTMLElement>('[role^="menuitem"]')];
    for (const it of items) expect(it).toHaveAccessibleName(/\S/);
    // the arrows inside a menu are the engine's focus work: the end-to-end test walks them
    const wanted = items.find((it) => it.textContent?.includes(item))!;
    act(() => wanted.focus());
    await user.keyboard('{Enter}');
    await vi.waitFor(() => expect(calls).toContain(called));
  });

  test.each([
    { tab: 'View', button: 'Density', item: 'Compact', pref: { density: 'compact' } },
    { tab: 'View', button: 'Reading pane', item: 'Hide', pref: { readingPane: 'off' } },
    { tab: 'View', button: 'Reading order', item: 'Oldest on top', pref: { conversationOrder: 'oldestOnTop' } },
  ])('the $button radio menu: an item chosen with the keys', async ({ tab, button, item, pref }) => {
    const { ribbon, h } = show('en');
    const user = userEvent.setup();
    act(() => within(ribbon).getByRole('tab', { name: tab }).focus());
    await user.keyboard('{Enter}');
    act(() => within(ribbon).getByRole('button', { name: button }).focus());
    await user.keyboard('{Enter}');
    const menu = await screen.findByRole('menu', { hidden: true });
    const wanted = within(menu).getByRole('menuitemradio', { name: item, hidden: true });
    act(() => wanted.focus());
    await user.keyboard('{Enter}');
    expect(h.state().prefs).toMatchObject(pref);
  });

  test('the shortcuts popover opens with Enter and Escape gives the focus back', async () => {
    const { ribbon } = show('en');
    const user = userEvent.setup();
    act(() => within(ribbon).getByRole('tab', { name: 'Help' }).focus());
    await user.keyboard('{Enter}');
    const trigger = within(ribbon).getByRole('button', { name: 'Keyboard shortcuts' });
    act(() => trigger.focus());
    await user.keyboard('{Enter}');
    await screen.findByRole('table', { name: 'Keyboard shortcuts', hidden: true });
    await user.keyboard('{Escape}');
    expect(document.activeElement).toBe(trigger);
  });
});
