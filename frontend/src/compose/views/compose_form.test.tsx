import { act, fireEvent, screen, within } from '@testing-library/react';
import { useState } from 'react';
import type { Address } from '../../desktop/types';
import { account, flush } from '../../testing/store_harness';
import { renderWithStore } from '../../testing/render_app';
import { endsEntry } from './address_entry';
import { AddressInput } from './address_input';
import { EditorStore, flushBody } from '../editor/editor_store';
import { findSignature } from '../editor/signature_ops';
import { BODY_REPORT_MS } from './compose_editor';
import { ComposePane } from './compose_pane';

describe('the end of an address entry', () => {
  it.each([
    ['a@b.org,', true],
    ['a@b.org; ', true],
    ['"Doe, Jane', false],
    ['"Doe, Jane" <j@x.org>,', true],
    ['"Say \\"hi,\\" there', false],
    ['a@b.org', false],
  ])('%s → %s', (text, want) => {
    expect(endsEntry(text)).toBe(want);
  });
});

function Field({ start = [] as Address[], seen }: { start?: Address[]; seen: (list: Address[]) => void }) {
  const [value, setValue] = useState(start);
  return (
    <AddressInput
      label="To"
      value={value}
      onChange={(next) => {
        setValue(next);
        seen(next);
      }}
    />
  );
}

describe('AddressInput', () => {
  it('a comma ends an entry, a comma inside quotes does not, and a repeated address adds nothing', async () => {
    const lists: Address[][] = [];
    const h = renderWithStore(<Field seen={(l) => lists.push(l)} start={[{ name: null, email: 'Old@x.org' }]} />);
    h.state().setPrefs({ lang: 'en' });
    const input = screen.getByRole('combobox', { name: 'To' });
    fireEvent.change(input, { target: { value: '"Doe,' } });
    fireEvent.change(input, { target: { value: '"Doe, Jane" <j@x.org>' } });
    expect(lists).toEqual([]);
    fireEvent.change(input, { target: { value: '"Doe, Jane" <j@x.org>,' } });
    for (const c of h.calls('listContacts')) c.answer.resolve([]);
    await act(flush);
    expect(lists.at(-1)).toEqual([{ name: null, email: 'Old@x.org' }, { name: 'Doe, Jane', email: 'j@x.org' }]);
    expect(input).toHaveValue('');
    fireEvent.change(input, { target: { value: 'old@X.org;' } });
    expect(lists.at(-1)).toHaveLength(2);
    expect(input).toHaveValue('');
    fireEvent.change(input, { target: { value: 'a@b.org, c@d.org;' } });
    expect(lists.at(-1)!.map((a) => a.email)).toEqual(['Old@x.org', 'j@x.org', 'a@b.org', 'c@d.org']);
  });

  it('Enter adds typed text when nothing is suggested; Backspace in an empty field removes the last chip; chips name their remove buttons', async () => {
    const lists: Address[][] = [];
    const h = renderWithStore(<Field seen={(l) => lists.push(l)} />);
    h.state().setPrefs({ lang: 'en' });
    const input = screen.getByRole('combobox', { name: 'To' });
    fireEvent.change(input, { target: { value: 'z@q.org' } });
    for (const c of h.calls('listContacts')) c.answer.resolve([]);
    await act(flush);
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(lists.at(-1)).toEqual([{ name: null, email: 'z@q.org' }]);
    expect(screen.getByRole('option', { name: 'Remove “z@q.org”' })).toBeInTheDocument();
    fireEvent.keyDown(input, { key: 'Backspace' });
    expect(lists.at(-1)).toEqual([]);
  });
});

describe('the composer', () => {
  it.each(['new', 'forward'] as const)('a %s message puts the focus in To', async (mode) => {
    const h = renderWithStore(<ComposePane />);
    act(() => h.store.setState({ accounts: [account('a')], current: { accountId: 'a', folder: 'INBOX' } }));
    await act(async () => {
      if (mode === 'new') await h.state().startCompose('new');
      else h.store.setState({ compose: { ...composeRecord(), mode } });
    });
    await act(flush);
    expect(document.activeElement).toBe(screen.getByRole('combobox', { name: 'إلى' }));
  });

  it.each(['reply', 'replyAll'] as const)('a %s puts the focus at the start of the body, above the quote', async (mode) => {
    const h = renderWithStore(<ComposePane />);
    act(() =>
      h.store.setState({
        accounts: [account('a')],
        compose: { ...composeRecord(), mode, to: [{ name: null, email: 'p@x.org' }], html: '<p></p><blockquote><p>the question</p></blockquote>' },
      }),
    );
    await act(flush);
    const editor = EditorStore.getState().editor!;
    await vi.waitFor(() => expect(document.activeElement).toBe(editor.view.dom));
    expect(editor.state.selection.from).toBe(1);
    expect(editor.state.doc.resolve(editor.state.selection.from).parent.textContent).toBe('');
  });

  it('typing in the subject marks the record dirty; Discard of an untouched message asks nothing', async () => {
    const h = renderWithStore(<ComposePane />);
    act(() => h.store.setState({ accounts: [account('a')], current: { accountId: 'a', folder: 'INBOX' }, compose: composeRecord() }));
    fireEvent.click(screen.getByRole('button', { name: 'تجاهل' }));
    await act(flush);
    expect(h.state().compose).toBeNull();
    act(() => h.store.setState({ compose: composeRecord() }));
    fireEvent.change(screen.getByRole('textbox', { name: 'الموضوع' }), { target: { value: 'مرحبا' } });
    expect(h.state().compose).toMatchObject({ subject: 'مرحبا', dirty: true });
    fireEvent.click(screen.getByRole('button', { name: 'تجاهل' }));
    expect(await screen.findByRole('alertdialog')).toBeInTheDocument();
    expect(h.state().compose).not.toBeNull();
  });
});

function composeRecord() {
  return {
    id: 'c1', accountId: 'a', mode: 'new' as const, to: [], cc: [], bcc: [], showCc: false, showBcc: false, subject: '', html: '<p></p>',
    attachments: [], inReplyTo: null, references: [], draft: null, source: null, importance: 'normal' as const, requestReadReceipt: false,
    sending: false, savedAt: null, dirty: false,
  };
}

describe('the signature follows the sending account', () => {
  const signed = (id: string, html: string) =>
    account(id, `${id}@example.org`, { signatures: { items: [{ id: `s-${id}`, name: '', html }], defaultNew: `s-${id}`, defaultReply: `s-${id}` } });

  it.each([
    ['new', '<p>typed</p>', account('a'), '<p>typed</p><div data-signature="s-b" dir="auto"><p>B</p></div><p></p>'],
    ['reply', '<p>typed</p><div data-signature="s-a"><p>A</p></div><p>quote</p>', signed('a', '<p>A</p>'), '<p>typed</p><div data-signature="s-b" dir="auto"><p>B</p></div><p>quote</p>'],
  ] as const)('a %s message', async (mode, html, first, want) => {
    const h = renderWithStore(<ComposePane />);
    act(() =>
      h.store.setState({
        accounts: [first, signed('b', '<p>B</p>')],
        compose: { ...composeRecord(), mode, html, inReplyTo: mode === 'reply' ? '<m@x>' : null },
      }),
    );
    await act(flush);
    act(() => h.state().updateCompose({ accountId: 'b' }));
    await act(flush);
    act(flushBody);
    expect(h.state().compose!.html).toBe(want);
  });
});

describe('the signature bar', () => {
  // the composer in the reading pane, open on a message of that body
  async function paneWith(html: string) {
    const h = renderWithStore(<ComposePane />);
    act(() => h.store.setState({ accounts: [account('a')], compose: { ...composeRecord(), html } }));
    await act(flush);
    return { h, editor: EditorStore.getState().editor! };
  }

  it('shows while the pointer is over the block, and removes it', async () => {
    const { h, editor } = await paneWith('<p>hi</p><div data-signature="s1"><p>Me</p></div>');
    expect(screen.queryByRole('group', { name: 'توقيع البريد الإلكتروني' })).toBeNull();
    fireEvent.mouseEnter(document.querySelector('.ProseMirror [data-signature]')!);
    // the editor takes the focus in the next frame
    const bar = await screen.findByRole('group', { name: 'توقيع البريد الإلكتروني' });
    expect(bar).toHaveStyle({ visibility: 'visible' });
    fireEvent.click(screen.getByRole('button', { name: 'إزالة التوقيع' }));
    expect(editor.getHTML()).not.toContain('data-signature');
    act(flushBody);
    expect(h.state().compose!.html).not.toContain('data-signature');
  });

  it.each([
    ['ArrowDown', '<p>hi</p><div data-signature="s1"><p>Me</p></div><p>after</p>'],
    ['ArrowUp', '<p>hi</p><div data-signature="s1"><p>Me</p></div><p></p>'],
  ] as const)('%s at the edge of the text next to the block selects it, and the bar shows', async (key, html) => {
    const { editor } = await paneWith(html);
    const sig = findSignature(editor)!;
    // the caret at the end of "hi" for the arrow down, at the start of the paragraph after the block for the arrow up
    const caret = key === 'ArrowDown' ? sig.pos - 1 : sig.pos + sig.size + 1;
    act(() => {
      editor.chain().focus().setTextSelection(caret).run();
    });
    await vi.waitFor(() => expect(editor.isFocused).toBe(true));
    act(() => {
      fireEvent.keyDown(editor.view.dom, { key });
    });
    expect((editor.state.selection as { node?: { type: { name: string } } }).node?.type.name).toBe('signature');
    expect(await screen.findByRole('group', { name: 'توقيع البريد الإلكتروني' })).toHaveStyle({ visibility: 'visible' });
  });

  // Tab itself is checked in the real engine (the end-to-end composing test): under jsdom every box has no size,
  // and Fluent's focus manager takes the bar's buttons for hidden ones
  it('with the block selected the bar shows, keeps showing while it has the focus, and Escape goes back to the text', async () => {
    const { editor } = await paneWith('<p>hi</p><div data-signature="s1"><p>Me</p></div>');
    expect(screen.queryByRole('group', { name: 'توقيع البريد الإلكتروني' })).toBeNull();
    act(() => {
      editor.chain().focus().setNodeSelection(findSignature(editor)!.pos).run();
    });
    // the editor takes the focus in the next frame
    const bar = await screen.findByRole('group', { name: 'توقيع البريد الإلكتروني' });
    expect(bar).toHaveStyle({ visibility: 'visible' });
    // the bar's buttons come right after the body in the page's order
    const order = [...document.querySelectorAll<HTMLElement>('button, input, [contenteditable="true"]')];
    const edit = within(bar).getByRole('button', { name: 'تعديل التوقيع' });
    expect(order.indexOf(edit)).toBe(order.indexOf(editor.view.dom) + 1);
    act(() => edit.focus());
    await act(flush);
    expect(bar).toHaveStyle({ visibility: 'visible' });
    fireEvent.keyDown(edit, { key: 'Escape' });
    await vi.waitFor(() => expect(document.activeElement).toBe(editor.view.dom));
    expect(editor.getHTML()).toContain('data-signature="s1"');
  });
});

type Harness = ReturnType<typeof renderWithStore>;

describe('the body while typing', () => {
  it.each([
    ['a save', (h: Harness): void => void h.state().saveDraftNow(), 'saveDraft'],
    ['a send', (h: Harness): void => void h.state().sendCompose(), 'smtpLimits'],
  ] as const)('every keystroke marks the record at once, and %s right after typing carries the last words', async (_name, act1, first) => {
    const h = renderWithStore(<ComposePane />);
    act(() =>
      h.store.setState({
        accounts: [account('a')],
        compose: { ...composeRecord(), to: [{ name: null, email: 'p@x.org' }], html: '<p>start</p>' },
      }),
    );
    await act(flush);
    const editor = EditorStore.getState().editor!;
    act(() => {
      editor.commands.focus('end');
      editor.commands.insertContent(' last words');
    });
    expect(h.state().compose).toMatchObject({ dirty: true, html: '<p>start</p>' });
    act(() => act1(h));
    await act(flush);
    for (const c of h.calls('smtpLimits')) c.answer.resolve(null);
    await act(flush);
    expect(h.calls(first).length).toBeGreaterThan(0);
    expect(h.state().compose?.html ?? h.state().pendingSends[0]?.compose.html).toContain('last words');
    const saved = h.calls('saveDraft').at(-1)?.args[1] as { html: string } | undefined;
    if (saved) expect(saved.html).toContain('last words');
  });

  it('the html follows once typing pauses', async () => {
    const h = renderWithStore(<ComposePane />);
    act(() => h.store.setState({ accounts: [account('a')], compose: { ...composeRecord(), html: '<p>start</p>' } }));
    await act(flush);
    const editor = EditorStore.getState().editor!;
    act(() => {
      editor.commands.focus('end');
      editor.commands.insertContent(' more');
    });
    await act(() => new Promise((r) => setTimeout(r, BODY_REPORT_MS + 50)));
    expect(h.state().compose!.html).toBe('<p>start more</p>');
  });
});

describe('the size dialog', () => {
  it('opens over a form that is already drawn, lists its files, and one file removed leaves the form in place', async () => {
    const h = renderWithStore(<ComposePane />);
    const attachments = [
      { filename: 'big.zip', mimeType: 'application/zip', size: 5000 },
      { filename: 'small.txt', mimeType: 'text/plain', size: 10 },
    ];
    act(() => h.store.setState({ accounts: [account('a')], compose: { ...composeRecord(), attachments } }));
    await act(flush);
    act(() => h.store.setState({ sizeDialog: { size: 9000, max: 3000, known: true, hasAttachments: true } }));
    const dialog = await screen.findByRole('alertdialog');
    const files = within(dialog).getByRole('list');
    expect(within(files).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      expect.stringContaining('big.zip'),
      expect.stringContaining('small.txt'),
    ]);
    fireEvent.click(within(dialog).getAllByRole('button', { name: /big\.zip/ })[0]!);
    await act(flush);
    expect(h.state().compose!.attachments.map((x) => x.filename)).toEqual(['small.txt']);
    expect(screen.getByRole('textbox', { name: 'الموضوع' })).toBeInTheDocument();
  });
});

describe('network pictures of a draft from the server', () => {
  const HTML =
    '<p>Hi</p><p><img src="https://pics.example/a.png"></p>' +
    '<div data-signature="s"><p>Sig</p><img src="https://pics.example/logo.png"></div>';
  const REMOTE = /^https:\/\/pics\.example\//;

  // every network address the page itself was given for a picture: what the engine would fetch
  function watchFetches(): { seen: string[]; stop: () => void } {
    const seen: string[] = [];
    const proto = HTMLImageElement.prototype;
    const src = Object.getOwnPropertyDescriptor(proto, 'src')!;
    const setAttribute = Element.prototype.setAttribute;
    Object.defineProperty(proto, 'src', {
      ...src,
      set(this: HTMLImageElement, v: string) {
        if (this.ownerDocument === document && REMOTE.test(v)) seen.push(v);
        src.set!.call(this, v);
      },
    });
    Element.prototype.setAttribute = function (this: Element, name: string, value: string) {
      if (this.ownerDocument === document && this.localName === 'img' && name === 'src' && REMOTE.test(value)) seen.push(value);
      setAttribute.call(this, name, value);
    };
    return {
      seen,
      stop: () => {
        Object.defineProperty(proto, 'src', src);
        Element.prototype.setAttribute = setAttribute;
      },
    };
  }
  const shownRemote = () => [...document.querySelectorAll('img[src]')].map((i) => i.getAttribute('src')!).filter((s) => REMOTE.test(s));

  it.each([
    ['a reopened draft', 'draft', true, true],
    ['a reopened draft with pictures allowed in the settings', 'draft', false, false],
    ['a message written here', 'new', true, false],
  ] as const)('%s', async (_name, mode, blockPref, held) => {
    const watch = watchFetches();
    try {
      const h = renderWithStore(<ComposePane />);
      h.state().setPrefs({ blockExternalImages: blockPref });
      act(() => h.store.setState({ accounts: [account('a')], compose: { ...composeRecord(), mode, html: HTML } }));
      await act(flush);
      const editor = EditorStore.getState().editor!;
      act(() => {
        editor.commands.focus('start');
        editor.commands.insertContent('Dear all, ');
      });
      await act(() => new Promise((r) => setTimeout(r, BODY_REPORT_MS + 50)));
      // the message keeps every picture, shown or not
      const html = h.state().compose!.html;
      expect(html).toContain('src="https://pics.example/a.png"');
      expect(html).toContain('src="https://pics.example/logo.png"');
      const show = screen.queryByRole('button', { name: h.state().t('showImages') });
      if (!held) {
        expect(show).toBeNull();
        expect(shownRemote().sort()).toEqual(['https://pics.example/a.png', 'https://pics.example/logo.png']);
        return;
      }
      expect(watch.seen).toEqual([]);
      expect(shownRemote()).toEqual([]);
      expect(screen.getByText(h.state().t('blockedImages'), { exact: false })).toBeInTheDocument();
      fireEvent.click(show!);
      await act(flush);
      expect(shownRemote().sort()).toEqual(['https://pics.example/a.png', 'https://pics.example/logo.png']);
      expect(screen.queryByRole('button', { name: h.state().t('showImages') })).toBeNull();
      expect(h.state().compose!.html).toBe(html);
      expect(editor.getText()).toContain('Dear all, Hi');
    } finally {
      watch.stop();
    }
  });
});
