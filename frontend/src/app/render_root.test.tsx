import { act, screen } from '@testing-library/react';
import { FakeShim } from '../desktop/fake_shim';
import { markTitlebar, renderRoot } from './render_root';

describe('render root', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', 'mac-overlay'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', undefined],
  ])('titlebar marker for %s', (ua, marker) => {
    const el = document.createElement('html');
    markTitlebar(el, ua);
    expect(el.dataset.titlebar).toBe(marker);
  });

  it('renders the page into #root and, without accounts, shows the sign-in page', async () => {
    document.body.innerHTML = '<div id="root"></div>';
    const shim = new FakeShim();
    shim.auto.set('list_accounts', () => []);
    let page!: ReturnType<typeof renderRoot>;
    await act(async () => {
      page = renderRoot(document, 'Linux', '', shim);
    });
    expect(await screen.findByRole('heading', { name: 'تسجيل الدخول' })).toBeInTheDocument();
    expect(document.documentElement).toHaveAttribute('dir', 'rtl');
    // Strict mode starts the store twice in development; only the accounts are asked for.
    expect(shim.commands().every((c) => c === 'list_accounts')).toBe(true);
    // the sign-in form lands the focus on the address after its own timers
    await act(() => new Promise((r) => setTimeout(r, 700)));
    expect(document.activeElement).toHaveAttribute('type', 'email');
    act(() => page.unmount());
  });

  it('a compose address takes its message once, though strict mode starts the page twice', async () => {
    document.body.innerHTML = '<div id="root"></div>';
    const shim = new FakeShim();
    shim.auto.set('list_accounts', () => []);
    shim.auto.set('compose_take', () => null);
    let page!: ReturnType<typeof renderRoot>;
    await act(async () => {
      page = renderRoot(document, 'Linux', '?compose=c-9', shim);
    });
    expect(await screen.findByText('لا توجد رسالة في هذه النافذة')).toBeInTheDocument();
    expect(shim.commands().filter((c) => c === 'compose_take')).toHaveLength(1);
    expect(shim.calls.find((c) => c.cmd === 'compose_take')!.args).toEqual({ id: 'c-9' });
    expect(shim.commands()).not.toContain('list_folders');
    act(() => page.unmount());
  });

  it('a compose address asks for its message and the accounts at once, before the page renders', async () => {
    document.body.innerHTML = '<div id="root"></div>';
    const shim = new FakeShim();
    let page!: ReturnType<typeof renderRoot>;
    await act(async () => {
      page = renderRoot(document, 'Linux', '?compose=c-9', shim);
      // React renders as act ends
      expect(document.getElementById('root')).toBeEmptyDOMElement();
      expect(shim.commands().sort()).toEqual(['compose_take', 'list_accounts']);
    });
    act(() => page.unmount());
  });

  it('a take that fails before the page could show anything is told once, after it renders', async () => {
    document.body.innerHTML = '<div id="root"></div>';
    const shim = new FakeShim();
    shim.auto.set('list_accounts', () => []);
    shim.auto.set('compose_take', () => {
      throw { code: 'internal', message: 'the hand-off broke' };
    });
    let page!: ReturnType<typeof renderRoot>;
    await act(async () => {
      page = renderRoot(document, 'Linux', '?compose=c-9', shim);
    });
    expect(await screen.findByText('لا توجد رسالة في هذه النافذة')).toBeInTheDocument();
    await screen.findAllByText(/the hand-off broke/);
    const toasts = [...document.querySelectorAll('.fui-Toaster .fui-ToastContainer')];
    expect(toasts.filter((t) => /the hand-off broke/.test(t.textContent ?? ''))).toHaveLength(1);
    act(() => page.unmount());
  });
});
