import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Button } from '@fluentui/react-components';
import { renderWithStore } from '../../testing/render_app';
import { account, folder } from '../../testing/store_harness';
import type { MailState } from '../store/store_types';
import { SnoozeDialog, SnoozeMenu } from './snooze_views';

const refs = [{ folder: 'INBOX', uid: 7 }];

function setup(ui: React.ReactElement, fields: Partial<MailState> = {}) {
  const h = renderWithStore(ui);
  const snooze = vi.fn(async () => {});
  const unsnooze = vi.fn(async () => {});
  act(() => {
    h.state().setPrefs({ lang: 'en' });
    h.store.setState({ accounts: [account('a')], folders: { a: [folder('INBOX')] }, current: { accountId: 'a', folder: 'INBOX' }, snooze, unsnooze, ...fields } as Partial<MailState>);
  });
  return { h, snooze, unsnooze };
}

describe('snooze', () => {
  test('the menu reads "now" each time it opens', async () => {
    let now = new Date(2026, 2, 4, 20, 44); // a Wednesday
    const { snooze } = setup(<SnoozeMenu refs={refs} inSnoozed={false} now={() => now} trigger={<Button>Snooze</Button>} />);
    await userEvent.click(screen.getByRole('button', { name: 'Snooze' }));
    await userEvent.click(await screen.findByRole('menuitem', { name: /Later today/ }));
    expect(snooze).toHaveBeenCalledWith(refs, new Date(2026, 2, 4, 23, 45));
    now = new Date(2026, 2, 4, 21, 0);
    await userEvent.click(screen.getByRole('button', { name: 'Snooze' }));
    await screen.findByRole('menuitem', { name: /Tomorrow/ });
    expect(screen.queryByRole('menuitem', { name: /Later today/ })).toBeNull();
  });

  test('in the snoozed folder the menu starts with Unsnooze', async () => {
    const { unsnooze } = setup(<SnoozeMenu refs={refs} inSnoozed trigger={<Button>Snooze</Button>} />);
    await userEvent.click(screen.getByRole('button', { name: 'Snooze' }));
    const items = await screen.findAllByRole('menuitem');
    expect(items[0]).toHaveTextContent('Unsnooze');
    await userEvent.click(items[0]!);
    expect(unsnooze).toHaveBeenCalledWith(refs);
  });

  test('the dialog snoozes until the chosen time rounded up to the quarter hour, and refuses a past time', async () => {
    const now = () => new Date(2026, 2, 4, 10, 0);
    const { h, snooze } = setup(<SnoozeDialog now={now} />, { snoozeDialog: { accountId: 'a', refs } });
    const time = screen.getByRole('combobox', { name: 'Time' });
    await userEvent.clear(time);
    await userEvent.type(time, '9:07');
    const day = screen.getByRole('textbox', { name: 'Date' });
    await userEvent.clear(day);
    await userEvent.type(day, '4/3/2026');
    await userEvent.click(screen.getByRole('button', { name: 'Snooze' }));
    expect(snooze).not.toHaveBeenCalled();
    expect(screen.getByText('Choose a time at least one minute from now.')).toBeInTheDocument();
    await userEvent.clear(time);
    await userEvent.type(time, '11:07');
    await userEvent.click(screen.getByRole('button', { name: 'Snooze' }));
    expect(snooze).toHaveBeenCalledWith(refs, new Date(2026, 2, 4, 11, 15));
    expect(h.state().snoozeDialog).toBeNull();
  });
});
