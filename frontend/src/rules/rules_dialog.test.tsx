import { act, render, screen, waitFor, within } from '@testing-library/react';
import { Dialog, DialogSurface } from '@fluentui/react-components';
import { ChevronLeftRegular, ChevronRightRegular } from '@fluentui/react-icons';
import userEvent from '@testing-library/user-event';
import type { MailRule, MailRules, MailRulesInfo } from '../desktop/types';
import { useMail } from '../mail/store/store_context';
import { renderWithStore } from '../testing/render_app';
import { account, flush, folder } from '../testing/store_harness';
import { RulesDialog } from './rules_dialog';
import { DialogHeader } from './shared_pieces';

const rule = (id: string, name: string, fields: Partial<MailRule> = {}): MailRule => ({
  id,
  name,
  enabled: true,
  matchAll: true,
  conditions: [{ field: 'from', op: 'contains', value: 'x' }],
  actions: [{ type: 'markRead' }],
  stop: false,
  ...fields,
});

const info = (rules: MailRule[]): MailRulesInfo => ({
  supported: true,
  reason: null,
  rules: { rules, autoReply: { enabled: false, subject: '', message: '', start: null, end: null, zone: null, days: 7 } },
});

// Fluent's first dialog of a test file stays hidden while it animates in under jsdom unless it mounts open.
function Host() {
  const open = useMail((s) => s.rulesFor !== null);
  return open ? <RulesDialog /> : null;
}

async function openRules(answer: MailRulesInfo | Error) {
  const h = renderWithStore(<Host />);
  await h.start([account('a')], { a: [folder('INBOX'), folder('Work')] });
  act(() => h.state().setPrefs({ lang: 'en' }));
  act(() => h.state().openRules('a'));
  await flush();
  await act(async () => {
    const call = h.last('getMailRules');
    if (answer instanceof Error) call.answer.reject(answer);
    else call.answer.resolve(answer);
    await flush();
  });
  await screen.findByRole('dialog', undefined, { timeout: 5000 });
  return h;
}

describe('the rules dialog', () => {
  it('names each switch after its rule and ignores a switch while a save runs', async () => {
    const h = await openRules(info([rule('r1', 'Boss'), rule('r2', 'News')]));
    const user = userEvent.setup();
    await user.click(screen.getByRole('switch', { name: 'Turn on rule Boss' }));
    expect(h.calls('saveMailRules')).toHaveLength(1);
    await user.click(screen.getByRole('switch', { name: 'Turn on rule News' }));
    expect(h.calls('saveMailRules')).toHaveLength(1);
    expect(screen.getByRole('status')).toHaveTextContent('Saving…');
    await act(async () => {
      h.last('saveMailRules').answer.resolve(undefined as never);
      await flush();
    });
    expect(screen.getByRole('switch', { name: 'Turn on rule Boss' })).not.toBeChecked();
    expect(screen.getByRole('status')).toHaveTextContent('Saved');
  });

  // Under jsdom Fluent's focus manager may leave a modal opened over another marked aria-hidden for a while:
  // the nested question and its buttons are found with hidden ones included.
  it('moves the focus to "Add rule" after a delete', async () => {
    const h = await openRules(info([rule('r1', 'Boss')]));
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'More actions for Boss' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Delete rule' }));
    const ask = await screen.findByRole('alertdialog', { hidden: true }, { timeout: 15000 });
    expect(ask).toHaveTextContent('Delete the rule “Boss”?');
    await user.click(await within(ask).findByRole('button', { name: 'Delete', hidden: true }));
    await waitFor(() => expect(h.calls('saveMailRules')).toHaveLength(1));
    await act(async () => {
      h.last('saveMailRules').answer.resolve(undefined as never);
      await flush();
    });
    expect((h.calls('saveMailRules')[0]!.args[1] as MailRules).rules).toEqual([]);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Add rule', hidden: true })).toHaveFocus());
    expect(h.notices.map((n) => n.title)).toContain('Rule deleted');
  });

  it('offers no move up on the first rule and no move down on the last', async () => {
    await openRules(info([rule('r1', 'Boss'), rule('r2', 'News')]));
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'More actions for Boss' }));
    expect(await screen.findByRole('menuitem', { name: 'Move up' })).toHaveAttribute('aria-disabled', 'true');
    expect(screen.getByRole('menuitem', { name: 'Move down' })).not.toHaveAttribute('aria-disabled', 'true');
  });

  it('gives the focus back to the rule\'s "more" button after leaving the editor, saving nothing unchanged', async () => {
    const h = await openRules(info([rule('r1', 'Boss')]));
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'More actions for Boss' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Edit rule' }));
    expect(screen.getByRole('textbox', { name: 'Rule name' })).toHaveFocus();
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(h.calls('saveMailRules')).toHaveLength(0);
    expect(h.notices).toHaveLength(0);
    await waitFor(() => expect(screen.getByRole('button', { name: 'More actions for Boss' })).toHaveFocus());

    await user.click(screen.getByRole('button', { name: 'More actions for Boss' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Edit rule' }));
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'More actions for Boss' })).toHaveFocus());
  });

  it('refuses a blank name and asks before dropping changes', async () => {
    const h = await openRules(info([rule('r1', 'Boss')]));
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'More actions for Boss' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Edit rule' }));
    const name = screen.getByRole('textbox', { name: 'Rule name' });
    await user.clear(name);
    await user.type(name, '   ');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(screen.getByText('Give the rule a name.')).toBeInTheDocument();
    expect(h.calls('saveMailRules')).toHaveLength(0);
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    const ask = await screen.findByRole('alertdialog', { hidden: true }, { timeout: 15000 });
    expect(ask).toHaveTextContent('Discard changes?');
    await user.click(await within(ask).findByRole('button', { name: 'Keep editing', hidden: true }));
    expect(await screen.findByRole('textbox', { name: 'Rule name' })).toHaveValue('   ');
  });

  it('tells why rules are missing and shows the server\'s reason under Details', async () => {
    await openRules({ ...info([]), supported: false, reason: 'ManageSieve server did not answer within 15 s' });
    expect(screen.getByText('Rules aren’t available for this mailbox')).toBeInTheDocument();
    expect(screen.getByText(/didn’t answer the request for automatic replies and rules/)).toBeInTheDocument();
    const reason = screen.getByText('ManageSieve server did not answer within 15 s');
    expect(reason).toHaveAttribute('lang', 'en');
    expect(reason).toHaveAttribute('dir', 'ltr');
  });

  it('offers "Try again" when loading fails', async () => {
    const h = await openRules(new Error('boom'));
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Try again' }));
    expect(h.calls('getMailRules')).toHaveLength(2);
  });

  // Back points the way the text came from: to the left in English, to the right in Arabic.
  it.each([
    ['en', 'Back to rules', ChevronLeftRegular],
    ['ar', 'العودة إلى القواعد', ChevronRightRegular],
  ] as const)('points the editor\'s back chevron the way back reads in %s', async (lang, label, Expected) => {
    const h = renderWithStore(
      <Dialog open>
        <DialogSurface>
          <DialogHeader title="x" back={{ label, onBack: () => {} }} onClose={() => {}} />
        </DialogSurface>
      </Dialog>,
    );
    act(() => h.state().setPrefs({ lang }));
    const drawn = (await screen.findByRole('button', { name: label })).querySelector('path')?.getAttribute('d');
    const { container } = render(<Expected />);
    expect(drawn).toBe(container.querySelector('path')?.getAttribute('d'));
  });
});
