import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { AccountView } from '../../desktop/types';
import { PictureTooLargeError } from '../pictures/prepare_picture';
import { account, flush } from '../../testing/store_harness';
import { renderWithStore } from '../../testing/render_app';
import { SignatureEditor } from './signature_editor';
import type { SignatureSet } from './signatures';

async function openEditor(signatures: SignatureSet | null) {
  const owner: AccountView = account('a', 'a@example.org', signatures ? { signatures } : {});
  const closed = { count: 0 };
  const h = renderWithStore(<SignatureEditor account={owner} onClose={() => (closed.count += 1)} />);
  act(() => {
    h.state().setPrefs({ lang: 'en' });
    h.store.setState({ accounts: [owner] });
  });
  await screen.findByRole('dialog');
  await act(flush);
  return { ...h, closed };
}

// under jsdom Fluent leaves a dialog opened above another aria-hidden while it would animate in
const question = () => screen.findByRole('alertdialog', { hidden: true }, { timeout: 10000 });
const answer = async (name: string) => userEvent.setup().click(within(await question()).getByRole('button', { name, hidden: true }));

describe('the signature editor', () => {
  it('makes the first new signature of an empty list both defaults', async () => {
    const h = await openEditor(null);
    const user = userEvent.setup();
    expect(screen.getByText('No signatures yet')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'New signature' }));
    await user.type(screen.getByRole('textbox', { name: 'Signature name' }), 'Work');
    // typing into the editor itself needs a layout engine: the field's text goes in as the editor would put it
    act(() => {
      const body = screen.getByRole('textbox', { name: 'Email signature' });
      body.innerHTML = '<p>Rana</p>';
    });
    await act(flush);
    await user.click(screen.getByRole('button', { name: 'Save' }));
    const saved = (h.last('updateAccount').args[1] as { signatures: SignatureSet }).signatures;
    expect(saved.items.map((s) => [s.name, s.html])).toEqual([['Work', '<p>Rana</p>']]);
    expect([saved.defaultNew, saved.defaultReply]).toEqual([saved.items[0]!.id, saved.items[0]!.id]);
  });

  it('asks once about a blank signature, saves only the filled one and clears the default that named the blank', async () => {
    const h = await openEditor({
      items: [
        { id: 'blank', name: 'Empty', html: '<p> </p>' },
        { id: 'full', name: 'Full', html: '<p>Hi</p>' },
      ],
      defaultNew: 'blank',
      defaultReply: 'full',
    });
    await userEvent.setup().click(screen.getByRole('button', { name: 'Save' }));
    expect((await question()).textContent).toContain('(1)');
    await answer('Remove and save');
    expect(h.calls('updateAccount')).toHaveLength(1);
    expect(h.last('updateAccount').args[1]).toEqual({
      signatures: { items: [{ id: 'full', name: 'Full', html: '<p>Hi</p>' }], defaultNew: null, defaultReply: 'full' },
    });
  });

  it('opens a signature with its own layout as HTML with the note, and keeps a large picture whole', async () => {
    const data = `data:image/png;base64,${'A'.repeat(400000)}`;
    const html = `<table><tbody><tr><td><img src="${data}"></td></tr></tbody></table>`;
    const h = await openEditor({ items: [{ id: 's', name: 'Card', html }], defaultNew: 's', defaultReply: 's' });
    expect(screen.getByText('This signature has its own layout, so it opens as HTML and is kept exactly as it is.')).toBeInTheDocument();
    const source = screen.getByRole('textbox', { name: 'HTML' }) as HTMLTextAreaElement;
    expect(source.value).toContain('data:image/png;base64,… (293 KB)');
    expect(source.value.length).toBeLessThan(200);
    const user = userEvent.setup();
    await user.type(source, ' ');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    const saved = (h.last('updateAccount').args[1] as { signatures: SignatureSet }).signatures;
    expect(saved.items[0]!.html).toContain(data);
  });

  it('saves an HTML edit made just before Save as that edit sanitised, not as the HTML sanitised when the dialog opened', async () => {
    const table = (cell: string) => `<table><tbody><tr><td>${cell}</td></tr></tbody></table>`;
    const h = await openEditor({ items: [{ id: 's', name: 'Card', html: table('Old') }], defaultNew: 's', defaultReply: 's' });
    fireEvent.change(screen.getByRole('textbox', { name: 'HTML' }), { target: { value: table('New<img src="x:y" onerror="alert(1)">') } });
    expect(screen.getByText('New')).toBeInTheDocument();
    await userEvent.setup().click(screen.getByRole('button', { name: 'Save' }));
    const saved = (h.last('updateAccount').args[1] as { signatures: SignatureSet }).signatures;
    expect(saved.items[0]!.html).toBe(table('New'));
  });

  it('makes a picture from the native dialog a signature named after its file, and leaves the list alone when it fails', async () => {
    const h = await openEditor(null);
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Picture as signature' }));
    const src = 'data:image/png;base64,iVBORw0KGgo';
    act(() => h.last('pickImages').answer.resolve([{ src, width: 700, height: 350, name: 'Rana Saleh, card of the sales team (2026).png' }]));
    await act(flush);
    await user.click(screen.getByRole('button', { name: 'Picture as signature' }));
    act(() => h.last('pickImages').answer.reject(new PictureTooLargeError(8388608)));
    await act(flush);
    expect(h.notices.at(-1)).toMatchObject({ intent: 'error', title: 'This picture is too large (max 8 MB). Choose a smaller one.' });
    await user.click(screen.getByRole('button', { name: 'Save' }));
    const saved = (h.last('updateAccount').args[1] as { signatures: SignatureSet }).signatures;
    const alt = 'Rana Saleh, card of the sales team (2026';
    expect(saved.items.map((s) => [s.name, s.html])).toEqual([[alt, `<p><img src="${src}" alt="${alt}" width="200" height="100"></p>`]]);
    expect([saved.defaultNew, saved.defaultReply]).toEqual([saved.items[0]!.id, saved.items[0]!.id]);
  });

  it('keeps the dialog and its working copy when the save fails, and on success takes the answered record, closes, then says so', async () => {
    const set: SignatureSet = { items: [{ id: 's', name: 'One', html: '<p>x</p>' }], defaultNew: 's', defaultReply: null };
    const h = await openEditor(set);
    const user = userEvent.setup();
    await user.type(screen.getByRole('textbox', { name: 'Signature name' }), '!');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await act(async () => {
      h.last('updateAccount').answer.reject(new Error('disk full'));
      await flush();
    });
    expect(h.closed.count).toBe(0);
    expect(h.notices.map((n) => n.intent)).toEqual(['error']);
    expect(screen.getByRole('textbox', { name: 'Signature name' })).toHaveValue('One!');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    const record = account('a', 'a@example.org', { signatures: { ...set, items: [{ ...set.items[0]!, name: 'One!' }] } });
    await act(async () => {
      h.last('updateAccount').answer.resolve(record);
      await flush();
    });
    expect(h.state().accounts).toEqual([record]);
    expect(h.closed.count).toBe(1);
    await waitFor(() => expect(h.notices.at(-1)).toMatchObject({ title: 'Signatures saved', intent: 'success' }));
  });

  it('closes without a question when nothing changed, and asks after a name change', async () => {
    const h = await openEditor({ items: [{ id: 's', name: 'One', html: '<p>x</p>' }], defaultNew: 's', defaultReply: null });
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(h.closed.count).toBe(1);
    await user.type(screen.getByRole('textbox', { name: 'Signature name' }), '!');
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect((await question()).textContent).toContain('Discard your changes to the signatures?');
    expect(h.closed.count).toBe(1);
  });

  it('refuses a set over the limit before any call', async () => {
    const big = `<p>${'x'.repeat(1433600)}</p>`;
    const h = await openEditor({ items: [{ id: 's', name: '', html: big }], defaultNew: null, defaultReply: null });
    await userEvent.setup().click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(h.notices.map((n) => n.title)).toEqual(['Your signatures are too large to save. Use smaller pictures or fewer signatures.']));
    expect(h.calls('updateAccount')).toHaveLength(0);
  });
});
