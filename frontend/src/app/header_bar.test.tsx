import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { memoryStore } from '../testing/memory_store';
import { renderWithStore } from '../testing/render_app';
import { account, flush, folder } from '../testing/store_harness';
import { DISMISSED_KEY, OLD_DISMISSED_KEY, announcementItems, readDismissed, unseenCount } from './announcements';
import { AppBar } from './app_bar';
import { HeaderBar } from './header_bar';

const items = (...ids: string[]) => ids.map((id) => ({ id, title: `t${id}`, body: `b${id}` }));

describe('announcements', () => {
  it.each([
    ['a list', items('1'), items('1')],
    ['not a list', { id: '1', title: 't', body: 'b' }, []],
    ['elements without text id, title and body', [{ id: 1, title: 't', body: 'b' }, { id: '2', title: 't' }, null, ...items('3')], items('3')],
  ])('the answer as %s', (_name, answer, expected) => {
    expect(announcementItems(answer)).toEqual(expected);
  });

  it.each([
    ['not JSON', '[oops', []],
    ['JSON but not a list of texts', '[1, "a"]', []],
    ['a list of texts', '["a","b"]', ['a', 'b']],
  ])('a stored dismissed list that is %s', (_name, text, expected) => {
    expect(readDismissed(memoryStore({ [DISMISSED_KEY]: text }))).toEqual(expected);
  });

  it('moves the earlier key to the new one once', () => {
    const store = memoryStore({ [OLD_DISMISSED_KEY]: '["x"]' });
    expect(readDismissed(store)).toEqual(['x']);
    expect([...store.data]).toEqual([[DISMISSED_KEY, '["x"]']]);
  });

  it('counts what is published and not dismissed', () => {
    expect(unseenCount(items('1', '2', '3'), ['2', 'gone'])).toBe(2);
  });
});

beforeEach(() => localStorage.clear());

async function header(options: { announcements?: unknown; fail?: boolean; lang?: 'ar' | 'en' } = {}) {
  const h = renderWithStore(<HeaderBar />);
  act(() => {
    if (options.lang) h.state().setPrefs({ lang: options.lang });
    h.store.setState({ accounts: [account('a', 'a@example.org', { displayName: 'Ali' }), account('b', 'sara@example.org', { displayName: 'Sara' })] });
  });
  const call = h.last('announcements');
  await act(async () => {
    if (options.fail) call.answer.reject({ code: 'network', message: 'x' });
    else call.answer.resolve((options.announcements ?? items('1', '2', '3')) as never);
    await flush();
  });
  return h;
}

describe('header bar', () => {
  it('labels the bell’s badge with the unseen count in Arabic digits, and Dismiss clears it', async () => {
    const h = await header();
    const badge = screen.getByRole('img', { name: '٣' });
    expect(badge).toHaveTextContent('٣');
    const bell = screen.getByRole('button', { name: 'الإشعارات' });
    expect(bell).toHaveAttribute('aria-describedby', badge.id);
    const user = userEvent.setup({ delay: null });
    await user.click(bell);
    // the button itself is the trigger: it alone takes the focus and tells that its popup is open
    expect(bell).toHaveAttribute('aria-expanded', 'true');
    const popover = (await screen.findByText('t2')).closest('[aria-label="الإشعارات"]') as HTMLElement;
    expect(within(popover).getByText('b3')).toBeInTheDocument();
    await user.click(within(popover).getByRole('button', { name: 'إخفاء' }));
    expect(screen.queryByRole('img', { name: '٣' })).toBeNull();
    expect(JSON.parse(localStorage.getItem(DISMISSED_KEY)!)).toEqual(['1', '2', '3']);
    expect(h.calls('announcements')).toHaveLength(1);
  });

  it('shows the texts as typed, never as markup', async () => {
    await header({ announcements: [{ id: 'x', title: '<b>bold</b>', body: '<img src=x onerror=alert(1)>' }] });
    await userEvent.setup({ delay: null }).click(screen.getByRole('button', { name: 'الإشعارات' }));
    expect(await screen.findByText('<b>bold</b>')).toBeInTheDocument();
    expect(document.querySelector('img[src="x"]')).toBeNull();
  });

  it('a failed call shows the bell without a badge and a dash in the popover', async () => {
    await header({ fail: true });
    expect(screen.queryByRole('img', { name: /٠|٣/ })).toBeNull();
    await userEvent.setup({ delay: null }).click(screen.getByRole('button', { name: 'الإشعارات' }));
    expect(await screen.findByText('—')).toBeInTheDocument();
  });

  it('asks again in the new language when it changes', async () => {
    const h = await header();
    act(() => h.state().setPrefs({ lang: 'en' }));
    expect(h.calls('announcements').map((c) => c.args)).toEqual([['ar'], ['en']]);
  });

  it('the account menu shows the account of the open folder and has no sign-out entry', async () => {
    const h = await header({ lang: 'en' });
    act(() => h.store.setState({ current: { accountId: 'b', folder: 'INBOX' }, folders: { b: [folder('INBOX')] } }));
    const user = userEvent.setup({ delay: null });
    await user.click(screen.getByRole('button', { name: 'sara@example.org' }));
    const menu = await screen.findByRole('menu');
    expect(within(menu).getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['Add account', 'Settings']);
    expect(screen.getByText('Sara')).toBeInTheDocument();
    await user.click(within(menu).getByRole('menuitem', { name: 'Add account' }));
    expect(h.state().addAccountOpen).toBe(true);
  });
});

describe('app bar', () => {
  it('exposes which view is pressed and switches it', async () => {
    const h = renderWithStore(<AppBar />);
    const nav = screen.getByRole('navigation', { name: 'التطبيقات' });
    const [mail, people] = within(nav).getAllByRole('button');
    expect([mail, people].map((b) => b!.getAttribute('aria-pressed'))).toEqual(['true', 'false']);
    expect(people).toHaveAccessibleName('الأشخاص');
    await userEvent.setup({ delay: null }).click(people!);
    expect(h.state().view).toBe('people');
    expect(people).toHaveAttribute('aria-pressed', 'true');
  });
});
