import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { AccountView } from '../desktop/types';
import { useMail } from '../mail/store/store_context';
import { renderWithStore } from '../testing/render_app';
import { account, flush, folder } from '../testing/store_harness';
import { PREFS_KEY } from './prefs';
import { SettingsPanel } from './settings_panel';

// Mounted open, as the dialogs of the rules tests are: Fluent's first overlay of a file animates in under jsdom.
function Host() {
  const open = useMail((s) => s.settingsOpen);
  return open ? <SettingsPanel /> : null;
}

async function openPanel(accounts: AccountView[], lang: 'en' | 'ar' = 'en') {
  const h = renderWithStore(<Host />);
  await h.start(accounts, Object.fromEntries(accounts.map((a) => [a.id, [folder('INBOX')]])));
  act(() => h.state().setPrefs({ lang }));
  act(() => h.state().openSettings(true));
  await screen.findByRole('dialog');
  return h;
}

// Fluent may keep a dialog opened above the drawer aria-hidden while it animates in; a loaded run is slow.
const findQuestion = () => screen.findByRole('alertdialog', { hidden: true }, { timeout: 10000 });

const stored = (h: { storage: { getItem(k: string): string | null } }) => JSON.parse(h.storage.getItem(PREFS_KEY)!);

describe('the settings panel', () => {
  it('writes each choice at once, undo send as a number', async () => {
    const h = await openPanel([account('a')]);
    const user = userEvent.setup();
    const cases: [string, string, string, unknown][] = [
      ['radio', 'Dark', 'theme', 'dark'],
      ['radio', 'Hide', 'readingPane', 'off'],
      ['radio', 'Compact', 'density', 'compact'],
      ['radio', 'Never send', 'readReceipts', 'never'],
      ['radio', 'Off', 'undoSendSeconds', 0],
      ['radio', '30 seconds', 'undoSendSeconds', 30],
      ['switch', 'Block external images', 'blockExternalImages', false],
      ['switch', 'Desktop notifications for new mail', 'desktopNotifications', false],
    ];
    for (const [role, name, key, value] of cases) {
      await user.click(screen.getByRole(role, { name }));
      expect([key, h.state().prefs[key as 'theme']]).toEqual([key, value]);
      expect([key, stored(h)[key]]).toEqual([key, value]);
    }
  });

  it('labels the radio groups and writes the undo-send seconds in Arabic digits', async () => {
    await openPanel([account('a')], 'ar');
    const group = screen.getByRole('radiogroup', { name: 'التراجع عن الإرسال' });
    const labels = within(group).getAllByRole('radio').map((r) => r.closest('span')?.textContent ?? '');
    expect(labels.some((l) => l.includes('٣٠'))).toBe(true);
    expect(screen.getByText('الإصدار 0.1.0')).toBeInTheDocument();
  });

  it.each(['en', 'ar'] as const)('disables both rules buttons and names the address isolated when rules are unsupported (%s)', async (lang) => {
    const h = await openPanel([account('a', 'a@example.org')], lang);
    await act(async () => {
      h.last('getMailRules').answer.resolve({ supported: false, reason: 'none', rules: { rules: [], autoReply: null as never } });
      await flush();
    });
    const buttons = lang === 'en' ? ['Automatic replies', 'Rules'] : ['الردود التلقائية', 'القواعد'];
    for (const name of buttons) expect(screen.getByRole('button', { name })).toBeDisabled();
    const status = screen.getByRole('status');
    expect(status.textContent).toContain('\u2068a@example.org\u2069');
  });

  it('leaves the rules buttons enabled while the answer is missing or failed, and hands off to the rules dialog', async () => {
    const h = await openPanel([account('a')]);
    expect(screen.getByRole('button', { name: 'Rules' })).toBeEnabled();
    await act(async () => {
      h.last('getMailRules').answer.reject(new Error('down'));
      await flush();
    });
    expect(screen.getByRole('button', { name: 'Rules' })).toBeEnabled();
    await userEvent.setup().click(screen.getByRole('button', { name: 'Rules' }));
    expect(h.state().rulesFor).toBe('a');
    expect(h.state().settingsOpen).toBe(false);
    act(() => h.state().openRules(null));
    expect(h.state().settingsOpen).toBe(true);
  });

  it('enables Save only while the name differs and saves it untrimmed', async () => {
    const h = await openPanel([account('a', 'a@example.org', { displayName: 'Ann' })]);
    const user = userEvent.setup();
    const field = screen.getByRole('textbox', { name: 'Display name' });
    const save = screen.getByRole('button', { name: 'Save' });
    expect(save).toBeDisabled();
    await user.type(field, 'e');
    expect(save).toBeEnabled();
    await user.type(field, '{Backspace}');
    expect(save).toBeDisabled();
    await user.type(field, ' B ');
    await user.click(save);
    expect(h.last('updateAccount').args).toEqual(['a', { displayName: 'Ann B ' }]);
    await act(async () => {
      h.last('updateAccount').answer.reject(new Error('no'));
      await flush();
    });
    // a failed save keeps the typed text and the button
    expect(field).toHaveValue('Ann B ');
    expect(save).toBeEnabled();
  });

  it('sums up the signatures with the default for new messages', async () => {
    const signatures = {
      items: [
        { id: 's1', name: 'Home', html: '<p>h</p>' },
        { id: 's2', name: 'Work', html: '<p>w</p>' },
      ],
      defaultNew: 's2',
      defaultReply: 's1',
    };
    await openPanel([account('a', 'a@example.org', { signatures }), account('b')]);
    expect(screen.getByText('2 signatures · default: Work')).toBeInTheDocument();
    expect(screen.getByText('No signature')).toBeInTheDocument();
  });

  it('asks before removing an account and removes nothing on cancel', async () => {
    const h = await openPanel([account('a', 'a@example.org'), account('b')]);
    const user = userEvent.setup();
    const card = document.querySelector('[data-account="a"]') as HTMLElement;
    await user.click(within(card).getByRole('button', { name: 'Remove account' }));
    const question = await findQuestion();
    expect(question.textContent).toContain('Remove a@example.org from Velomir?');
    await user.click(within(question).getByRole('button', { name: 'Cancel', hidden: true }));
    expect(h.calls('removeAccount')).toHaveLength(0);
    expect(h.state().accounts).toHaveLength(2);
  });

  it('removes the account once the question is confirmed', async () => {
    const h = await openPanel([account('a', 'a@example.org'), account('b')]);
    const user = userEvent.setup();
    const card = document.querySelector('[data-account="a"]') as HTMLElement;
    await user.click(within(card).getByRole('button', { name: 'Remove account' }));
    await user.click(within(await findQuestion()).getByRole('button', { name: 'Remove account', hidden: true }));
    expect(h.last('removeAccount').args).toEqual(['a']);
    await act(async () => {
      h.last('removeAccount').answer.resolve(null);
      await flush();
    });
    await waitFor(() => expect(h.state().accounts.map((a) => a.id)).toEqual(['b']));
  });

  it('closes on Escape and from its close button', async () => {
    const h = await openPanel([account('a')]);
    const user = userEvent.setup();
    await user.keyboard('{Escape}');
    expect(h.state().settingsOpen).toBe(false);
    act(() => h.state().openSettings(true));
    await user.click(await screen.findByRole('button', { name: 'Close' }));
    expect(h.state().settingsOpen).toBe(false);
  });
});
