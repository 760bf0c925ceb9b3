import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { AutoReply, MailRules, MailRulesInfo } from '../desktop/types';
import { useMail } from '../mail/store/store_context';
import { renderWithStore } from '../testing/render_app';
import { account, flush, folder } from '../testing/store_harness';
import { AutoReplyBar } from './auto_reply_bar';
import { AutoReplyDialog } from './auto_reply_dialog';

const info = (fields: Partial<AutoReply>): MailRulesInfo => ({
  supported: true,
  reason: null,
  rules: { rules: [], autoReply: { enabled: true, subject: '', message: 'Away', start: null, end: null, zone: null, days: 7, ...fields } },
});

// Mounted open: see rules_dialog.test.tsx.
function Host() {
  const open = useMail((s) => s.autoReplyFor !== null);
  return open ? <AutoReplyDialog /> : null;
}

async function openDialog(answer: MailRulesInfo) {
  const h = renderWithStore(<Host />);
  await h.start([account('a')], { a: [folder('INBOX')] });
  act(() => h.state().setPrefs({ lang: 'en' }));
  act(() => h.state().openAutoReply('a'));
  await flush();
  await act(async () => {
    h.last('getMailRules').answer.resolve(answer);
    await flush();
  });
  await screen.findByRole('dialog');
  return h;
}

describe('the automatic-reply dialog', () => {
  it('moves the focus to the first field with a problem and announces the summary at each attempt', async () => {
    const h = await openDialog(info({ message: '' }));
    const user = userEvent.setup();
    const days = screen.getByRole('textbox', { name: /Days between replies/ });
    await user.clear(days);
    await user.type(days, 'x');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(screen.getByRole('textbox', { name: 'Message' })).toHaveFocus();
    const summary = () => screen.getByText('Some details need attention before you can save.').closest('[role="alert"]');
    const first = summary();
    expect(first).not.toBeNull();
    expect(screen.getByText('Enter a number from 1 to 30.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Save' }));
    // a new alert element, so screen readers announce it again
    expect(summary()).not.toBe(first);
    expect(h.calls('saveMailRules')).toHaveLength(0);
  });

  it('reads Arabic-Indic days and saves the reply with the rules as loaded', async () => {
    const h = await openDialog(info({ days: 45 }));
    const user = userEvent.setup();
    const days = screen.getByRole('textbox', { name: /Days between replies/ });
    expect(days).toHaveValue('1');
    await user.clear(days);
    await user.type(days, '٧');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    const saved = h.last('saveMailRules').args[1] as MailRules;
    expect(saved.autoReply).toEqual({ enabled: true, subject: '', message: 'Away', start: null, end: null, zone: null, days: 7 });
    await act(async () => {
      h.last('saveMailRules').answer.resolve(undefined as never);
      await flush();
    });
    expect(h.notices.map((n) => n.title)).toEqual(['Automatic replies saved']);
    await waitFor(() => expect(h.state().autoReplyFor).toBeNull());
  });
});

describe('the automatic-reply dialog\'s days', () => {
  it.each([
    { lang: 'en' as const, name: 'Start date', shown: 'April 1, 2026' },
    { lang: 'ar' as const, name: 'تاريخ البدء', shown: '١ نيسان ٢٠٢٦' },
  ])('are written in the page\'s language ($lang), whatever the engine prefers', async ({ lang, name, shown }) => {
    const h = await openDialog(info({ start: '2026-04-01', end: '2026-04-03' }));
    act(() => h.state().setPrefs({ lang }));
    expect(await screen.findByRole('textbox', { name })).toHaveValue(shown);
  });

  it('refuses an unreadable day with its own problem and focuses that field', async () => {
    const h = await openDialog(info({ start: '2026-04-01', end: '2026-04-03' }));
    const user = userEvent.setup();
    const start = screen.getByRole('textbox', { name: 'Start date' });
    await user.clear(start);
    await user.type(start, 'soon');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(start).toHaveFocus();
    expect(screen.getByText('Enter a valid date.')).toBeInTheDocument();
    expect(h.calls('saveMailRules')).toHaveLength(0);
  });
});

describe('the automatic-reply bar', () => {
  async function showBar(answer: MailRulesInfo, now: Date) {
    const h = renderWithStore(<AutoReplyBar now={() => now} />);
    await h.start([account('a')], { a: [folder('INBOX')] });
    act(() => h.state().setPrefs({ lang: 'en' }));
    await act(async () => {
      h.last('getMailRules').answer.resolve(answer);
      await flush();
    });
    return h;
  }

  it('says from when a reply starts tomorrow', async () => {
    await showBar(info({ start: '2026-03-30', end: '2026-04-03' }), new Date(2026, 2, 29, 10));
    expect(screen.getByText(/^Automatic replies are on · from Mar 30/)).toBeInTheDocument();
    // the day does not break in a bar as narrow as the list
    expect(document.querySelector('[data-auto-reply-bar]')!.textContent).toContain('Mar\u00a030');
  });

  it('is not shown for a reply that ended yesterday', async () => {
    const h = await showBar(info({ start: '2026-03-20', end: '2026-03-28' }), new Date(2026, 2, 29, 10));
    await flush();
    expect(screen.queryByText(/Automatic replies are on/)).toBeNull();
    expect(h.calls('getMailRules')).toHaveLength(1);
  });

  it('turns off a reply already turned off elsewhere without saving', async () => {
    const h = await showBar(info({}), new Date(2026, 2, 29, 10));
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Turn off' }));
    await act(async () => {
      h.last('getMailRules').answer.resolve(info({ enabled: false }));
      await flush();
    });
    expect(h.calls('saveMailRules')).toHaveLength(0);
    expect(h.notices.map((n) => n.title)).toEqual(['Automatic replies turned off']);
  });
});
