import { act, fireEvent, screen, within } from '@testing-library/react';
import { PictureTooLargeError } from '../../compose/pictures/prepare_picture';
import { EditorStore } from '../../compose/editor/editor_store';
import { findSignature } from '../../compose/editor/signature_ops';
import { ComposePane } from '../../compose/views/compose_pane';
import { renderWithStore } from '../../testing/render_app';
import { account, flush } from '../../testing/store_harness';
import { installDropGuard } from '../drop_guard';
import { Ribbon } from './ribbon';

function record(fields = {}) {
  return {
    id: 'c1', accountId: 'a', mode: 'new' as const, to: [], cc: [], bcc: [], showCc: false, showBcc: false, subject: '', html: '<p>word</p>',
    attachments: [], inReplyTo: null, references: [], draft: null, source: null, importance: 'normal' as const, requestReadReceipt: false,
    sending: false, savedAt: null, dirty: false, ...fields,
  };
}

async function composing(fields: Record<string, unknown> = {}) {
  const h = renderWithStore(
    <>
      <Ribbon />
      <ComposePane />
    </>,
  );
  act(() => {
    h.state().setPrefs({ lang: 'en' });
    h.store.setState({ accounts: [account('a')], current: { accountId: 'a', folder: 'INBOX' }, compose: record(), ribbonTab: 'message', ...fields });
  });
  await act(flush);
  const ribbon = screen.getByRole('toolbar', { name: 'Ribbon' });
  const command = (name: string) => within(ribbon).getByRole('button', { name });
  return { h, ribbon, command, editor: () => EditorStore.getState().editor! };
}

describe('the composer tabs', () => {
  test.each([
    ['main', null, ['Home', 'Message', 'Insert', 'View', 'Help'], true],
    ['compose', { id: 'c1', host: {} }, ['Message', 'Insert'], false],
  ])('in the %s window the tabs are offered in order', async (_name, popOut, tabs, paneButton) => {
    const { ribbon } = await composing({ popOut, ribbonTab: 'home' });
    const offered = within(ribbon).getAllByRole('tab');
    expect(offered).toHaveLength(tabs.length);
    tabs.forEach((name, i) => expect(offered[i]).toHaveAccessibleName(name));
    expect(within(ribbon).queryByRole('button', { name: 'Hide navigation pane' }) !== null).toBe(paneButton);
    if (popOut) expect(within(ribbon).getByRole('tab', { name: 'Message' })).toHaveAttribute('aria-selected', 'true');
  });

  test('the toggles follow the selection and act on it', async () => {
    const { command, editor } = await composing();
    act(() => {
      editor().commands.setTextSelection({ from: 1, to: 5 });
    });
    expect(command('Bold')).toHaveAttribute('aria-pressed', 'false');
    fireEvent.click(command('Bold'));
    expect(editor().getHTML()).toBe('<p><strong>word</strong></p>');
    expect(command('Bold')).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(command('Highlight'));
    expect(editor().getHTML()).toContain('data-color="#FFF100"');
    fireEvent.click(command('Clear formatting'));
    expect(editor().getHTML()).toBe('<p>word</p>');
  });

  test('while sending the editor commands rest; attach and the message options stay usable', async () => {
    const { command, h } = await composing({ compose: record({ sending: true }) });
    for (const name of ['Bold', 'Bullets', 'Link', 'Undo']) expect(command(name)).toBeDisabled();
    expect(command('Attach file')).toBeEnabled();
    fireEvent.click(command('High importance'));
    expect(h.state().compose!.importance).toBe('high');
    fireEvent.click(command('Low importance'));
    expect(h.state().compose!.importance).toBe('low');
    fireEvent.click(command('Low importance'));
    expect(h.state().compose!.importance).toBe('normal');
  });

  test('the font colour menu colours the selection with the named swatch', async () => {
    const { command, editor } = await composing();
    act(() => {
      editor().commands.setTextSelection({ from: 1, to: 5 });
    });
    fireEvent.click(command('Font color'));
    const grid = await screen.findByRole('menu', { name: 'Font color' });
    expect(within(grid).getAllByRole('menuitem')).toHaveLength(8);
    fireEvent.click(within(grid).getByRole('menuitem', { name: 'Red' }));
    expect(editor().getHTML()).toBe('<p><span style="color: rgb(197, 15, 31);">word</span></p>');
  });

  test('a chosen picture that cannot be prepared inserts nothing and tells the limit', async () => {
    const { ribbon, h, editor } = await composing({ ribbonTab: 'insert' });
    expect(within(ribbon).getByRole('button', { name: 'Picture options' })).toBeDisabled();
    fireEvent.click(within(ribbon).getByRole('button', { name: 'Picture' }));
    h.last('pickImages').answer.reject(new PictureTooLargeError(8388608));
    await act(flush);
    expect(editor().getHTML()).toBe('<p>word</p>');
    expect(h.notices.at(-1)).toMatchObject({ intent: 'error', title: 'This picture is too large (max 8 MB). Choose a smaller one.' });
  });
});

describe('the signature menu and the templates toggle', () => {
  const signed = account('a', 'a@example.org', {
    signatures: {
      items: [
        { id: 'w', name: 'Work', html: '<p>Rana, sales</p>' },
        { id: 'p', name: '', html: '<p>Rana</p>' },
      ],
      defaultNew: 'w',
      defaultReply: 'w',
    },
  });
  const WORK = '<div data-signature="w" dir="auto"><p>Rana, sales</p></div>';

  async function insertTab(html: string, fields: Record<string, unknown> = {}) {
    const t = await composing({ accounts: [signed], compose: record({ html }), ribbonTab: 'insert', ...fields });
    const open = async () => {
      fireEvent.click(t.command('Signature'));
      return screen.findByRole('menu');
    };
    return { ...t, open };
  }

  test.each([
    ['swaps the block in place', `<p>word</p>${WORK}`, 'Work', 'Signature 2', 'p', '<p>word</p>'],
    ['removes it with "No signature"', `<p>word</p>${WORK}`, 'Work', 'No signature', null, '<p>word</p>'],
    ['puts a block at the cursor when the message has none', '<p>word</p>', 'No signature', 'Work', 'w', '<p>word</p>'],
  ])('choosing a signature %s', async (_name, html, checked, choice, id, kept) => {
    const { editor, open } = await insertTab(html);
    act(() => {
      editor().commands.setTextSelection(5);
    });
    const menu = await open();
    expect(within(menu).getAllByRole('menuitemradio').map((i) => i.textContent)).toEqual(['Work', 'Signature 2', 'No signature']);
    expect(within(menu).getByRole('menuitemradio', { checked: true })).toHaveTextContent(checked);
    fireEvent.click(within(menu).getByRole('menuitemradio', { name: choice }));
    expect(findSignature(editor())?.id ?? null).toBe(id);
    expect(editor().getHTML().match(/data-signature/g)?.length ?? 0).toBe(id ? 1 : 0);
    expect(editor().getHTML().startsWith(kept)).toBe(true);
  });

  test.each([
    ['the main window', null, true],
    ['a compose window', { id: 'c1', host: {} }, false],
  ])('in %s the menu offers the signature editor only where it can open', async (_name, popOut, offered) => {
    const { h, open } = await insertTab(WORK, { popOut });
    const menu = await open();
    const item = within(menu).queryByRole('menuitem', { name: 'Signatures' });
    expect(item !== null).toBe(offered);
    if (item) {
      fireEvent.click(item);
      expect(h.state().signaturesFor).toBe('a');
    }
  });

  test('without an editor the signature menu rests; the templates toggle follows the panel', async () => {
    const { h, command } = await insertTab(WORK, { compose: record({ html: WORK, sending: true }) });
    expect(command('Signature')).toBeDisabled();
    expect(command('My templates')).toHaveAttribute('aria-pressed', 'false');
    fireEvent.click(command('My templates'));
    expect(h.state().templatesOpen).toBe(true);
    expect(command('My templates')).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(command('My templates'));
    expect(h.state().templatesOpen).toBe(false);
  });
});

describe('the drop guard', () => {
  const drag = (type: 'dragover' | 'drop', types: string[], target: EventTarget = document.body, handled = false) => {
    const e = new Event(type, { bubbles: true, cancelable: true }) as DragEvent;
    const data = { types, dropEffect: 'copy' };
    Object.defineProperty(e, 'dataTransfer', { value: data });
    if (handled) target.addEventListener(type, (x) => x.preventDefault(), { once: true });
    target.dispatchEvent(e);
    return { prevented: e.defaultPrevented, effect: data.dropEffect };
  };
  const fileInput = () => {
    const input = document.createElement('input');
    input.type = 'file';
    document.body.append(input);
    return input;
  };

  test.each([
    ['a file dragged over the page is refused', 'dragover', ['Files'], undefined, false, { prevented: true, effect: 'none' }],
    ['a file dropped on the page is refused', 'drop', ['Files'], undefined, false, { prevented: true, effect: 'copy' }],
    ['text is left to the page', 'drop', ['text/plain'], undefined, false, { prevented: false, effect: 'copy' }],
    ['a file input takes its file', 'dragover', ['Files'], fileInput, false, { prevented: false, effect: 'copy' }],
    ['a drop zone that handled it keeps its effect', 'dragover', ['Files'], undefined, true, { prevented: true, effect: 'copy' }],
  ] as const)('%s', (_name, type, types, target, handled, want) => {
    const stop = installDropGuard(window);
    expect(drag(type, [...types], target?.() ?? document.body, handled)).toEqual(want);
    stop();
  });
});
