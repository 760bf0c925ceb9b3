import { act, render, screen, within } from '@testing-library/react';
import { createToastBus } from '../i18n/toast_bus';
import { createMailStore } from '../mail/store/mail_store';
import { createFakeMailApi } from '../testing/fake_mail_api';
import { memoryStore } from '../testing/memory_store';
import { account, flush, folder, messages } from '../testing/store_harness';
import { AppRoot, pageComposeId } from './app_root';

describe('page compose id', () => {
  it.each([
    ['?compose=c-9', 'c-9'],
    [`?compose=${'a'.repeat(64)}`, 'a'.repeat(64)],
    [`?compose=${'a'.repeat(65)}`, null],
    ['?compose=a%2Fb', null],
    ['?compose=', null],
    ['', null],
  ])('%s gives %s', (search, id) => {
    expect(pageComposeId(null, search)).toBe(id);
  });
});

function mediaQuery(initial: boolean) {
  const listeners = new Set<(e: { matches: boolean }) => void>();
  const query = {
    matches: initial,
    addEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.delete(fn),
  };
  vi.stubGlobal('matchMedia', () => query);
  return {
    set(dark: boolean) {
      query.matches = dark;
      for (const fn of listeners) fn({ matches: dark });
    },
  };
}

async function mount(prefs: Record<string, unknown> = {}) {
  const api = createFakeMailApi();
  const storage = memoryStore({ 'pelora.prefs.v1': JSON.stringify({ conversationView: false, ...prefs }) });
  const store = createMailStore({ storage, notices: createToastBus(), hasFocus: () => true });
  const view = render(<AppRoot api={api} composeId={null} store={store} />);
  return { api, store, view };
}

describe('AppRoot and AppShell', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('goes from the splash to the sign-in page, and sets direction and language on the document', async () => {
    mediaQuery(false);
    const { api, store } = await mount();
    expect(screen.getByRole('status', { name: 'جارٍ التحميل…' })).toBeInTheDocument();
    expect(screen.getByRole('img', { name: 'شعار Velomir' })).toBeInTheDocument();
    await act(async () => {
      api.pending('listAccounts').answer.resolve([]);
      await flush();
    });
    expect(screen.getByRole('heading', { name: 'تسجيل الدخول' })).toBeInTheDocument();
    expect([document.documentElement.dir, document.documentElement.lang]).toEqual(['rtl', 'ar']);
    act(() => store.getState().setPrefs({ lang: 'en' }));
    expect([document.documentElement.dir, document.documentElement.lang]).toEqual(['ltr', 'en']);
    expect(screen.getByRole('heading', { name: 'Sign in' })).toBeInTheDocument();
  });

  it('with the theme "system" follows the system into dark without a reload; "light" stays light', async () => {
    const media = mediaQuery(false);
    const { store } = await mount({ theme: 'system' });
    expect(document.documentElement.style.colorScheme).toBe('light');
    act(() => media.set(true));
    expect(document.documentElement.style.colorScheme).toBe('dark');
    act(() => store.getState().setPrefs({ theme: 'light' }));
    expect(document.documentElement.style.colorScheme).toBe('light');
  });

  it.each([
    ['right', true, true],
    ['bottom', true, true],
    ['off', true, false],
  ])('with the reading pane %s the list and the pane show as they should', async (readingPane, listShown, paneShown) => {
    mediaQuery(false);
    const { api, store } = await mount({ readingPane });
    await act(async () => {
      api.pending('listAccounts').answer.resolve([account('a')]);
      await flush();
      api.pending('listFolders').answer.resolve([folder('INBOX')]);
      await flush();
      api.pending('listMessages').answer.resolve(messages('INBOX', 1, 2));
      await flush();
    });
    const list = () => document.querySelector('[data-message-list]');
    const pane = () => document.querySelector('[data-reading-pane]');
    expect([!!list(), !!pane()]).toEqual([listShown, paneShown]);
    act(() => store.getState().openMessage(2));
    expect(!!pane()).toBe(true);
    expect(!!list()).toBe(readingPane !== 'off');
    act(() => store.getState().openMessage(null));
    expect([!!list(), !!pane()]).toEqual([listShown, paneShown]);
    expect(screen.getByRole('navigation', { name: 'التطبيقات' })).toBeInTheDocument();
  });

  it('a compose window starts through the hand-off, never the main start, and says when it holds no message', async () => {
    mediaQuery(false);
    const take = vi.fn(async () => null);
    const api = createFakeMailApi({ take, setTitle: async () => {}, guardClose: () => () => {}, close: async () => {} });
    const store = createMailStore({ storage: memoryStore(), notices: createToastBus() });
    render(<AppRoot api={api} composeId="c-1" store={store} />);
    await act(async () => api.pending('listAccounts').answer.resolve([]));
    expect(await screen.findByText('لا توجد رسالة في هذه النافذة')).toBeInTheDocument();
    expect(take).toHaveBeenCalledWith('c-1');
    expect(api.calls.map((c) => c.method)).toEqual(['listAccounts']);
    expect(document.title).toBe(store.getState().t('popOutNewTitle'));
    // the ribbon is there, but out of reach until a message is
    const ribbon = document.querySelector('[data-compose-ribbon]');
    expect(ribbon).toHaveAttribute('inert');
    expect(within(ribbon as HTMLElement).getAllByRole('tab').length).toBeGreaterThan(0);
  });
});
