import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { NodeSelection } from '@tiptap/pm/state';
import type { ComposeState } from '../compose_state';
import { EditorStore } from '../editor/editor_store';
import { findSignature } from '../editor/signature_ops';
import { ComposePane } from '../views/compose_pane';
import { account, flush } from '../../testing/store_harness';
import { renderWithStore } from '../../testing/render_app';
import type { MessageTemplate } from './templates';

const greeting: MessageTemplate = { id: 'tpl-1', name: 'Greeting', subject: 'Hello there', html: '<p>Dear friend,</p>' };
const picture: MessageTemplate = { id: 'tpl-2', name: '', subject: '', html: '<p><img src="data:image/png;base64,AAAA"></p>' };

function record(fields: Partial<ComposeState> = {}): ComposeState {
  return {
    id: 'c1', accountId: 'a', mode: 'new', to: [], cc: [], bcc: [], showCc: false, showBcc: false, subject: '', html: '<p></p>',
    attachments: [], inReplyTo: null, references: [], draft: null, source: null, importance: 'normal', requestReadReceipt: false,
    sending: false, savedAt: null, dirty: false, ...fields,
  } as ComposeState;
}

async function showPanel(templates: MessageTemplate[], compose: Partial<ComposeState> = {}) {
  const h = renderWithStore(<ComposePane />);
  act(() => {
    h.state().setPrefs({ lang: 'en' });
    h.store.setState({ accounts: [account('a', 'a@example.org', { templates })], current: { accountId: 'a', folder: 'INBOX' }, compose: record(compose) });
    h.state().openTemplates(true);
  });
  await act(flush);
  await waitFor(() => expect(EditorStore.getState().editor).not.toBeNull());
  return h;
}

const editor = () => EditorStore.getState().editor!;

describe('the templates panel', () => {
  it('names its rows, shows "(picture)" and floats in a window up to 1500 px wide', async () => {
    await showPanel([greeting, picture]);
    const list = screen.getByRole('list', { name: 'Templates' });
    const rows = within(list).getAllByRole('listitem');
    expect(rows.map((r) => r.textContent)).toEqual(['GreetingDear friend,', 'Untitled template(picture)']);
    expect(within(rows[0]!).getByRole('button', { name: 'Edit template: Greeting' })).toBeInTheDocument();
    expect(within(rows[1]!).getByRole('button', { name: 'Delete template: Untitled template' })).toBeInTheDocument();
    expect(document.querySelector('[data-templates-panel]')!.getAttribute('data-templates-panel')).toBe('floating');
  });

  it('sets a blank subject from the template and leaves a typed one', async () => {
    const h = await showPanel([greeting]);
    await userEvent.setup().click(screen.getByRole('button', { name: /^Greeting/ }));
    expect(editor().getHTML()).toContain('Dear friend,');
    expect(h.state().compose!.subject).toBe('Hello there');
    act(() => h.state().updateCompose({ subject: 'Mine' }));
    await userEvent.setup().click(screen.getByRole('button', { name: /^Greeting/ }));
    expect(h.state().compose!.subject).toBe('Mine');
  });

  it('puts the template before a selected signature', async () => {
    await showPanel([greeting], { html: '<p>top</p><div data-signature="s1" dir="auto"><p>Sig</p></div>' });
    const e = editor();
    const sig = findSignature(e)!;
    act(() => {
      e.view.dispatch(e.state.tr.setSelection(NodeSelection.create(e.state.doc, sig.pos)));
    });
    fireEvent.click(screen.getByRole('button', { name: /^Greeting/ }));
    const html = e.getHTML();
    expect(html.indexOf('Dear friend,')).toBeGreaterThan(html.indexOf('top'));
    expect(html.indexOf('Dear friend,')).toBeLessThan(html.indexOf('data-signature'));
  });

  it('Escape closes the panel and puts the focus back into the editor', async () => {
    const h = await showPanel([greeting]);
    const close = screen.getByRole('button', { name: 'Close My templates' });
    close.focus();
    fireEvent.keyDown(close, { key: 'Escape' });
    expect(h.state().templatesOpen).toBe(false);
    await waitFor(() => expect(editor().isFocused).toBe(true));
  });

  it('deleting the last template stores null', async () => {
    const h = await showPanel([greeting]);
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Delete template: Greeting' }));
    // under jsdom Fluent leaves a first dialog aria-hidden while it would animate in
    const question = await screen.findByRole('alertdialog', { hidden: true }, { timeout: 10000 });
    expect(question.textContent).toContain('“Greeting” will be deleted for good.');
    await user.click(within(question).getByRole('button', { name: 'Delete', hidden: true }));
    expect(h.last('updateAccount').args).toEqual(['a', { templates: null }]);
    await act(async () => {
      h.last('updateAccount').answer.resolve(account('a', 'a@example.org', { templates: null }));
      await flush();
    });
    expect(h.notices.map((n) => n.title)).toEqual(['Template deleted.']);
    expect(await screen.findByText('No templates yet')).toBeInTheDocument();
  });

  it('a reply with nothing written above the quote has nothing to save', async () => {
    const h = await showPanel([], { mode: 'reply', html: '<p></p><hr><p>quoted</p>' });
    fireEvent.click(screen.getByRole('button', { name: 'Save this message as a template' }));
    await act(flush);
    expect(h.notices.map((n) => [n.title, n.intent])).toEqual([['The message is empty, so there is nothing to save as a template.', 'warning']]);
    expect(h.calls('updateAccount')).toHaveLength(0);
  });

  it('only inserts in a pop-out window', async () => {
    const h = renderWithStore(<ComposePane />);
    act(() => {
      h.state().setPrefs({ lang: 'en' });
      h.store.setState({
        accounts: [account('a', 'a@example.org', { templates: [greeting] })],
        compose: record(),
        popOut: { id: 'c1', host: {} as never },
      });
      h.state().openTemplates(true);
    });
    await act(flush);
    expect(screen.getByRole('button', { name: /^Greeting/ })).toBeInTheDocument();
    for (const name of [/Edit template/, /Delete template/, /New template/, /Save this message/]) expect(screen.queryByRole('button', { name })).toBeNull();
  });
});
