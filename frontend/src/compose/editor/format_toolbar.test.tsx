import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import type { Editor } from '@tiptap/core';
import type { ReactElement } from 'react';
import type { AccountView } from '../../desktop/types';
import { account, flush } from '../../testing/store_harness';
import { renderWithStore } from '../../testing/render_app';
import { SignatureEditor } from '../signatures/signature_editor';
import { TemplateEditorDialog } from '../templates/template_editor';

const PICTURE = '<p>Hi <img src="https://example.org/logo.png" width="200" height="100"></p>';

const editors: Record<string, { body: string; open: (owner: AccountView) => ReactElement; owner: AccountView }> = {
  template: {
    body: 'Template text',
    owner: account('a'),
    open: (owner) => <TemplateEditorDialog account={owner} template={{ id: 'tpl-1', name: 'Logo', subject: '', html: PICTURE }} onClose={() => {}} />,
  },
  signature: {
    body: 'Email signature',
    owner: account('a', 'a@example.org', { signatures: { items: [{ id: 's', name: 'Logo', html: PICTURE }], defaultNew: 's', defaultReply: 's' } }),
    open: (owner) => <SignatureEditor account={owner} onClose={() => {}} />,
  },
};

async function openToolbar(which: keyof typeof editors) {
  const { body, open, owner } = editors[which]!;
  const h = renderWithStore(open(owner));
  act(() => {
    h.state().setPrefs({ lang: 'en' });
    h.store.setState({ accounts: [owner] });
  });
  const dom = await waitFor(() => screen.getByRole('textbox', { name: body }));
  await act(flush);
  const editor = (dom as HTMLElement & { editor: Editor }).editor;
  const command = (name: string) => within(screen.getByRole('dialog')).getByRole('button', { name });
  return { editor, command };
}

describe("the editors' format toolbar", () => {
  test.each([
    ['template', ['200 px', '400 px', '600 px'], 'Small', 'width="600" height="300"'],
    ['signature', ['120 px', '200 px', '320 px'], 'Medium', 'width="320" height="160"'],
  ] as const)('the %s editor sizes pictures from its own width table', async (which, hints, checked, large) => {
    const { editor, command } = await openToolbar(which);
    expect(command('Picture options')).toBeDisabled();
    act(() => {
      editor.commands.setNodeSelection(4);
    });
    fireEvent.click(command('Picture options'));
    const menu = await screen.findByRole('menu');
    const sizes = within(menu).getAllByRole('menuitemradio');
    expect(sizes.map((s) => s.textContent)).toEqual(['Small' + hints[0], 'Medium' + hints[1], 'Large' + hints[2], 'Original size']);
    expect(within(menu).getByRole('menuitemradio', { checked: true })).toHaveTextContent(checked);
    fireEvent.click(within(menu).getByRole('menuitemradio', { name: /Large/ }));
    expect(editor.getHTML()).toContain(large);
  });

  test.each(['template', 'signature'] as const)('the %s editor colours the selection from the font colour grid', async (which) => {
    const { editor, command } = await openToolbar(which);
    act(() => {
      editor.commands.setTextSelection({ from: 1, to: 3 });
    });
    fireEvent.click(command('Font color'));
    const grid = await screen.findByRole('menu', { name: 'Font color' });
    fireEvent.click(within(grid).getByRole('menuitem', { name: 'Green' }));
    expect(editor.getHTML()).toContain('<span style="color: rgb(16, 124, 16);">Hi</span>');
  });
});
