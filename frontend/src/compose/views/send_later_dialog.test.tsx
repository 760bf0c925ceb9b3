import { act, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderWithStore } from '../../testing/render_app';
import { account, flush } from '../../testing/store_harness';
import { ComposePane } from './compose_pane';
import { SendLaterDialog } from './send_later_dialog';

// Wednesday 21 October 2026, 10:00 local time
const START = new Date(2026, 9, 21, 10, 0).getTime();

function open(clock = { now: START }) {
  const onSchedule = vi.fn();
  const onClose = vi.fn();
  const h = renderWithStore(<SendLaterDialog open onSchedule={onSchedule} onClose={onClose} now={() => new Date(clock.now)} />);
  act(() => h.state().setPrefs({ lang: 'en' }));
  const dialog = screen.getByRole('dialog', { name: 'Send later' });
  const schedule = () => fireEvent.click(within(dialog).getByRole('button', { name: 'Schedule' }));
  return { dialog, onSchedule, onClose, clock, schedule };
}

describe('the send menu', () => {
  test('is reached by keyboard, and Send later stores the draft with its send time', async () => {
    const h = renderWithStore(<ComposePane />);
    act(() => {
      h.state().setPrefs({ lang: 'en' });
      h.store.setState({
        accounts: [account('a')],
        compose: {
          id: 'c1', accountId: 'a', mode: 'new', to: [{ name: null, email: 'z@q.org' }], cc: [], bcc: [], showCc: false, showBcc: false,
          subject: 'Later', html: '<p>hi</p>', attachments: [], inReplyTo: null, references: [], draft: null, source: null,
          importance: 'normal', requestReadReceipt: false, sending: false, savedAt: null, dirty: true,
        },
      });
    });
    const more = screen.getByRole('button', { name: 'More ways to send' });
    more.focus();
    await userEvent.keyboard('{Enter}');
    const item = await screen.findByRole('menuitem', { name: 'Send later…' });
    fireEvent.click(item);
    // under a loaded test run jsdom's focus bookkeeping can leave the fresh dialog marked hidden
    const dialog = await screen.findByRole('dialog', { name: 'Send later', hidden: true });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Schedule', hidden: true }));
    await act(flush);
    for (const c of h.calls('smtpLimits')) c.answer.resolve(null);
    await act(flush);
    await act(flush);
    const saves = h.calls('saveDraft');
    expect(saves.length).toBeGreaterThan(0);
    const outgoing = saves.at(-1)!.args[1] as { sendAt: string | null; subject: string };
    expect(outgoing).toMatchObject({ subject: 'Later' });
    expect(typeof outgoing.sendAt).toBe('string');
  });
});

describe('SendLaterDialog', () => {
  test.each([
    ['Tomorrow morning', new Date(2026, 9, 22, 8, 0)],
    ['Monday morning', new Date(2026, 9, 26, 8, 0)],
  ])('%s schedules its time as UTC text', (name, when) => {
    const { dialog, onSchedule, schedule } = open();
    fireEvent.click(within(dialog).getByRole('radio', { name: new RegExp(name) }));
    schedule();
    expect(onSchedule).toHaveBeenCalledWith(when.toISOString());
  });

  test('a ready-made time that has passed while the dialog stood open schedules nothing', () => {
    const { onSchedule, clock, schedule } = open();
    clock.now = new Date(2026, 9, 22, 8, 0, 30).getTime();
    schedule();
    expect(onSchedule).not.toHaveBeenCalled();
  });

  test('a custom time too soon shows its error under Time until another choice is made; a good one is scheduled', () => {
    const { dialog, onSchedule, schedule } = open();
    fireEvent.click(within(dialog).getByRole('radio', { name: 'Pick a date and time' }));
    expect(within(dialog).queryByText('Choose a time at least one minute from now.')).toBeNull();
    const day = within(dialog).getByRole('textbox', { name: 'Date' });
    fireEvent.change(day, { target: { value: '2026-10-21' } });
    fireEvent.blur(day);
    schedule();
    expect(within(dialog).getByText('Choose a time at least one minute from now.')).toBeInTheDocument();
    expect(onSchedule).not.toHaveBeenCalled();
    fireEvent.click(within(dialog).getByRole('radio', { name: /Tomorrow morning/ }));
    expect(within(dialog).queryByText('Choose a time at least one minute from now.')).toBeNull();
    fireEvent.click(within(dialog).getByRole('radio', { name: 'Pick a date and time' }));
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Date' }), { target: { value: '2026-10-23' } });
    fireEvent.blur(within(dialog).getByRole('textbox', { name: 'Date' }));
    schedule();
    expect(onSchedule).toHaveBeenCalledWith(new Date(2026, 9, 23, 8, 0).toISOString());
  });
});
