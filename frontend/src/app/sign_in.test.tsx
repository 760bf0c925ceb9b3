import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { account, flush } from '../testing/store_harness';
import { renderWithStore } from '../testing/render_app';
import { SignInPage } from './sign_in';

const settle = () => act(() => new Promise((r) => setTimeout(r, 650)));

describe('sign-in page', () => {
  it('starts in the address, keeps the keyboard order, submits on Enter and announces the error', async () => {
    const h = renderWithStore(<SignInPage />);
    act(() => h.state().setPrefs({ lang: 'en' }));
    await settle();
    const user = userEvent.setup({ delay: null });
    const address = screen.getByRole('textbox', { name: /Email address/ });
    expect(document.activeElement).toBe(address);
    // the Tab order (walked for real in the end-to-end test): address, password, show password, Sign in
    const form = address.closest('form')!;
    const order = [...form.querySelectorAll<HTMLElement>('input, button')].map(
      (el) => el.getAttribute('aria-label') ?? el.getAttribute('type') ?? el.textContent,
    );
    expect(order).toEqual(['email', 'password', 'Show password', 'submit']);
    await user.keyboard('  me@example.org ');
    await user.click(screen.getByRole('button', { name: 'Show password' }));
    expect(screen.getByRole('button', { name: 'Hide password' })).toBeInTheDocument();
    await user.type(screen.getByLabelText(/^Password/), ' secret {Enter}');
    expect(h.last('addAccount').args).toEqual(['me@example.org', ' secret ']);
    expect(screen.getByRole('button', { name: 'Signing in…' })).toBeDisabled();
    expect(address).toBeDisabled();
    h.last('addAccount').answer.reject({ code: 'auth', message: 'AUTHENTICATE failed' });
    expect(await screen.findByRole('alert')).toHaveTextContent('The email or password is incorrect.');
    expect(address).toHaveValue('me@example.org');
    expect(address).not.toBeDisabled();
    expect(h.state().accounts).toEqual([]);
  });

  it.each([
    ['an address whose domain has no dot', 'me@localhost', 'Enter a valid email address.'],
    ['an address with no @', 'me', 'Enter a valid email address.'],
  ])('%s is refused without a call', async (_name, typed, text) => {
    const h = renderWithStore(<SignInPage />);
    act(() => h.state().setPrefs({ lang: 'en' }));
    const user = userEvent.setup({ delay: null });
    await user.type(screen.getByRole('textbox', { name: /Email address/ }), typed);
    await user.type(screen.getByLabelText(/^Password/), 'pw{Enter}');
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(h.calls('addAccount')).toHaveLength(0);
  });

  it('with an empty password the button is disabled and Enter does nothing', async () => {
    const h = renderWithStore(<SignInPage />);
    const user = userEvent.setup({ delay: null });
    await user.type(screen.getByRole('textbox', { name: /البريد/ }), 'me@example.org{Enter}');
    expect(screen.getByRole('button', { name: 'تسجيل الدخول' })).toBeDisabled();
    expect(h.calls('addAccount')).toHaveLength(0);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['blocked', 'تم إيقاف هذا البريد من قِبل الإدارة.'],
    ['notAllowed', null],
    ['server', null],
  ])('a refusal with the reason %s shows its sentence', async (code, arabic) => {
    const h = renderWithStore(<SignInPage />);
    const user = userEvent.setup({ delay: null });
    await user.type(screen.getByRole('textbox', { name: /البريد/ }), 'me@example.org');
    await user.type(screen.getByLabelText(/^كلمة المرور/), 'pw{Enter}');
    h.last('addAccount').answer.reject({ code, message: 'refused' });
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent(arabic ?? h.state().t(`err_${code}`));
    expect(alert.textContent).not.toContain('refused');
  });

  it('a success adds the account and opens its inbox', async () => {
    const h = renderWithStore(<SignInPage />);
    const user = userEvent.setup({ delay: null });
    await user.type(screen.getByRole('textbox', { name: /البريد/ }), 'me@example.org');
    await user.type(screen.getByLabelText(/^كلمة المرور/), 'pw{Enter}');
    h.last('addAccount').answer.resolve(account('a', 'me@example.org'));
    await flush();
    h.last('listFolders').answer.resolve([]);
    await waitFor(() => expect(h.state().current).toEqual({ accountId: 'a', folder: 'INBOX' }));
  });

  it('the language link switches the page between Arabic and English', async () => {
    const h = renderWithStore(<SignInPage />);
    const user = userEvent.setup({ delay: null });
    expect(screen.getByRole('heading', { name: 'تسجيل الدخول' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'English' }));
    expect(h.state().prefs.lang).toBe('en');
    expect(screen.getByRole('heading', { name: 'Sign in' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'العربية' }));
    expect(h.state().prefs.lang).toBe('ar');
  });
});
