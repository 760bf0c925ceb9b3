import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { AccountView } from '../../desktop/types';
import { account, flush } from '../../testing/store_harness';
import { renderWithStore } from '../../testing/render_app';
import { TemplateEditorDialog } from './template_editor';
import type { MessageTemplate } from './templates';

const old: MessageTemplate = { id: 'tpl-1', name: 'Prices', subject: '', html: '<p>List</p>' };

async function openEditor(template: MessageTemplate | null, owner: AccountView = account('a', 'a@example.org', { templates: [old] })) {
  const closed = { count: 0 };
  const h = renderWithStore(<TemplateEditorDialog account={owner} template={template} onClose={() => (closed.count += 1)} />);
  act(() => {
    h.state().setPrefs({ lang: 'en' });
    h.store.setState({ accounts: [owner] });
  });
  await screen.findByRole('dialog');
  await waitFor(() => expect(screen.getByRole('textbox', { name: 'Template text' })).toBeInTheDocument());
  return { ...h, closed };
}

describe('the template editor', () => {
  it('shows both problems at once and calls nothing', async () => {
    const h = await openEditor(null);
    await userEvent.setup().click(screen.getByRole('button', { name: 'Save' }));
    expect(screen.getByText('Give the template a name.')).toBeInTheDocument();
    expect(screen.getByText('The template is empty. Write its text or add a picture.')).toBeInTheDocument();
    expect(h.calls('updateAccount')).toHaveLength(0);
  });

  it('replaces the edited template in place, trimmed and sanitised, then closes', async () => {
    const h = await openEditor(old);
    const user = userEvent.setup();
    const name = screen.getByRole('textbox', { name: /Template name/ });
    await user.clear(name);
    await user.type(name, '  New prices ');
    await user.type(screen.getByRole('textbox', { name: /Subject/ }), ' Offer ');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(h.last('updateAccount').args).toEqual(['a', { templates: [{ id: 'tpl-1', name: 'New prices', subject: 'Offer', html: '<p>List</p>' }] }]);
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled();
    await act(async () => {
      h.last('updateAccount').answer.resolve(account('a'));
      await flush();
    });
    expect(h.closed.count).toBe(1);
    expect(h.notices.map((n) => n.title)).toEqual(['Template saved.']);
  });

  it('keeps the dialog open and unlocked after a failed save', async () => {
    const h = await openEditor(old);
    const user = userEvent.setup();
    await user.type(screen.getByRole('textbox', { name: /Template name/ }), '!');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await act(async () => {
      h.last('updateAccount').answer.reject({ code: 'tooLarge', message: 'x' });
      await flush();
    });
    expect(h.closed.count).toBe(0);
    expect(screen.getByRole('button', { name: 'Save' })).toBeEnabled();
    expect(h.notices.map((n) => n.title)).toEqual(['Your templates are too large to save. Use smaller pictures or fewer templates.']);
  });

  it('closes at once when nothing changed, loading the body included', async () => {
    const h = await openEditor(old);
    await userEvent.setup().click(screen.getByRole('button', { name: 'Cancel' }));
    expect(h.closed.count).toBe(1);
  });
});
