import { Menu, MenuItem, MenuList, MenuPopover, MenuTrigger } from '@fluentui/react-components';
import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect, useState } from 'react';
import { renderWithStore } from '../../testing/render_app';
import { useConfirm, usePrompt, type ConfirmRequest, type PromptRequest } from './dialogs';

type Askers = { confirm: (r: ConfirmRequest) => Promise<boolean>; prompt: (r: PromptRequest) => Promise<string | null> };

function Host({ onReady }: { onReady: (a: Askers) => void }) {
  const { confirm, confirmDialog } = useConfirm();
  const { prompt, promptDialog } = usePrompt();
  useEffect(() => {
    onReady({ confirm, prompt });
  }, [confirm, prompt, onReady]);
  return (
    <>
      <button type="button">opener</button>
      {confirmDialog}
      {promptDialog}
    </>
  );
}

function host() {
  let askers!: Askers;
  const h = renderWithStore(<Host onReady={(a) => (askers = a)} />);
  act(() => h.state().setPrefs({ lang: 'en' }));
  return { ...h, askers: () => askers };
}

describe('confirm', () => {
  // Under jsdom Fluent's focus manager may leave a modal opened over another marked aria-hidden for a while:
  // the nested question and its buttons are found with hidden ones included.
  it('a second question answers the first with false; confirming answers true and gives the focus back', async () => {
    const { askers } = host();
    const opener = screen.getByRole('button', { name: 'opener' });
    opener.focus();
    let first!: Promise<boolean>;
    act(() => void (first = askers().confirm({ title: 'Discard?', confirmLabel: 'Discard' })));
    let second!: Promise<boolean>;
    act(() => void (second = askers().confirm({ title: 'Really?', body: 'It goes for good.', confirmLabel: 'Delete' })));
    expect(await first).toBe(false);
    const dialog = await screen.findByRole('alertdialog', { name: 'Really?', hidden: true });
    expect(dialog).toHaveTextContent('It goes for good.');
    await userEvent.setup({ delay: null }).click(within(dialog).getByRole('button', { name: 'Delete', hidden: true }));
    expect(await second).toBe(true);
    await waitFor(() => expect(document.activeElement).toBe(opener));
  });

  it('Cancel and Escape answer false', async () => {
    const { askers } = host();
    const user = userEvent.setup({ delay: null });
    let answer!: Promise<boolean>;
    act(() => void (answer = askers().confirm({ title: 'Q', confirmLabel: 'Yes' })));
    await user.click(await screen.findByRole('button', { name: 'Cancel' }));
    expect(await answer).toBe(false);
    act(() => void (answer = askers().confirm({ title: 'Q', confirmLabel: 'Yes' })));
    await screen.findByRole('alertdialog');
    await user.keyboard('{Escape}');
    expect(await answer).toBe(false);
  });
});

describe('prompt', () => {
  it.each([
    ['blanks around the text give the trimmed text', '  Plans  ', 'Plans'],
    ['an empty field gives the empty text', '', ''],
  ])('%s', async (_name, typed, answer) => {
    const { askers } = host();
    const user = userEvent.setup({ delay: null });
    let result!: Promise<string | null>;
    act(() => void (result = askers().prompt({ title: 'New folder', label: 'Name' })));
    const field = await screen.findByRole('textbox', { name: 'Name' });
    await user.click(field);
    if (typed) await user.keyboard(typed);
    await user.keyboard('{Enter}');
    expect(await result).toBe(answer);
  });

  it('shows the validate error and stays; typing clears it; remove answers the empty text without asking it', async () => {
    const { askers } = host();
    const user = userEvent.setup({ delay: null });
    const validate = vi.fn((t: string) => (t === '' ? 'A name is needed' : null));
    let result!: Promise<string | null>;
    act(() => void (result = askers().prompt({ title: 'Link', label: 'Address', initialValue: 'x', validate, removeLabel: 'Remove link' })));
    const field = await screen.findByRole('textbox', { name: 'Address' });
    await user.clear(field);
    await user.keyboard('{Enter}');
    expect(await screen.findByText('A name is needed')).toBeInTheDocument();
    expect(field).toHaveAttribute('aria-invalid', 'true');
    await user.type(field, 'a');
    expect(screen.queryByText('A name is needed')).toBeNull();
    validate.mockClear();
    await user.click(screen.getByRole('button', { name: 'Remove link' }));
    expect(await result).toBe('');
    expect(validate).not.toHaveBeenCalled();
  });

  it('a new request starts from its own initial value, and the earlier one is answered null', async () => {
    const { askers } = host();
    let first!: Promise<string | null>;
    act(() => void (first = askers().prompt({ title: 'A', label: 'Name', initialValue: 'one' })));
    expect(await screen.findByRole('textbox', { name: 'Name' })).toHaveValue('one');
    act(() => void askers().prompt({ title: 'B', label: 'Name', initialValue: 'two' }));
    expect(await first).toBeNull();
    await waitFor(() => expect(screen.getByRole('textbox', { name: 'Name' })).toHaveValue('two'));
  });

  it('a pending question is answered when its view goes away', async () => {
    const { askers, view } = host();
    let answer!: Promise<string | null>;
    act(() => void (answer = askers().prompt({ title: 'A', label: 'Name' })));
    view.unmount();
    expect(await answer).toBeNull();
  });
});

// A question asked from a menu item, after a zero-delay pause as the views do: the menu hands the focus back to
// its trigger, the dialog takes it, and once the dialog has closed and let go the focus is on the trigger again.
function MenuHost({ kind }: { kind: 'confirm' | 'prompt' }) {
  const { confirm, confirmDialog } = useConfirm();
  const { prompt, promptDialog } = usePrompt();
  const [answer, setAnswer] = useState('pending');
  const ask = () =>
    setTimeout(() => {
      const asked = kind === 'confirm' ? confirm({ title: 'Delete folder?', confirmLabel: 'Delete' }) : prompt({ title: 'Rename folder', label: 'Name', initialValue: 'Plans' });
      void asked.then((a: boolean | string | null) => setAnswer(String(a)));
    }, 0);
  return (
    <>
      <Menu>
        <MenuTrigger disableButtonEnhancement>
          <button type="button">Projects</button>
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            <MenuItem onClick={ask}>Ask</MenuItem>
          </MenuList>
        </MenuPopover>
      </Menu>
      <output>{answer}</output>
      {confirmDialog}
      {promptDialog}
    </>
  );
}

describe('asked from a menu item', () => {
  it.each([
    ['a confirmation answered by its button', 'confirm' as const, 'alertdialog', '{Enter}', 'true'],
    ['a prompt left with Escape', 'prompt' as const, 'dialog', '{Escape}', 'null'],
  ])('%s gives the focus back to the menu’s trigger', async (_name, kind, role, keys, answer) => {
    const h = renderWithStore(<MenuHost kind={kind} />);
    act(() => h.state().setPrefs({ lang: 'en' }));
    const user = userEvent.setup({ delay: null });
    const trigger = screen.getByRole('button', { name: 'Projects' });
    await user.click(trigger);
    await user.click(await screen.findByRole('menuitem', { name: 'Ask' }));
    const dialog = await screen.findByRole(role);
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    // Fluent's focus manager under jsdom may mark the open modal hidden for a while
    if (kind === 'confirm') (await within(dialog).findByRole('button', { name: 'Delete', hidden: true })).focus();
    await user.keyboard(keys);
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent(answer));
    await waitFor(() => expect(document.activeElement).toBe(trigger), { timeout: 2000 });
    await waitFor(() => expect(screen.queryByRole(role)).toBeNull());
  });
});
