import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderWithStore } from '../../testing/render_app';
import { account, flush, folder } from '../../testing/store_harness';
import { summary } from '../../testing/messages';
import { listKey } from '../store/store_types';
import { SearchBar } from './search_bar';
import { HeaderSearchBox } from './search_box';

const RECENT = JSON.stringify({ 'me@example.org': ['budget', 'from:sara'] });

function show(lang: 'ar' | 'en' = 'en') {
  const h = renderWithStore(
    <>
      <HeaderSearchBox />
      <SearchBar />
    </>,
    { storage: { 'pelora.prefs.v1': JSON.stringify({ lang, conversationView: false, focusedInbox: false }), 'pelora.recentSearches.v1': RECENT } },
  );
  act(() => {
    h.store.setState({
      accounts: [account('a', 'me@example.org')],
      folders: { a: [folder('INBOX')] },
      current: { accountId: 'a', folder: 'INBOX' },
      lists: { [listKey('a', 'INBOX')]: { items: [], loading: false, done: true, error: null, loadedAt: 0 } },
    });
  });
  const box = screen.getByRole('combobox', { name: lang === 'ar' ? 'بحث' : 'Search' }) as HTMLInputElement;
  return { ...h, box };
}

/** Answers the latest search_query with these results. */
async function answer(h: ReturnType<typeof show>, results = [summary({ uid: 1 })]) {
  await act(async () => {
    h.last('searchQuery').answer.resolve(results);
    await flush();
  });
}

/** The filters popover (a name query over the whole page is slow on a loaded machine). */
async function filtersForm() {
  const form = await waitFor(() => {
    const el = document.querySelector<HTMLElement>('[role="dialog"][aria-label="Search filters"]');
    if (!el) throw new Error('no filters form');
    return el;
  });
  return form;
}

describe('search box', () => {
  test('focusing the empty box lists recent searches; the arrows walk the options and wrap through none', async () => {
    const { box } = show();
    act(() => box.focus());
    const list = screen.getByRole('listbox', { name: 'Recent searches' });
    expect(box).toHaveAttribute('aria-controls', list.id);
    const options = within(list).getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['budget', 'from:sara', 'Clear history']);
    expect(box).not.toHaveAttribute('aria-activedescendant');
    fireEvent.keyDown(box, { key: 'ArrowUp' });
    expect(box).toHaveAttribute('aria-activedescendant', options[2]!.id);
    expect(options[2]).toHaveAttribute('aria-selected', 'true');
    fireEvent.keyDown(box, { key: 'ArrowDown' });
    expect(box).not.toHaveAttribute('aria-activedescendant');
    fireEvent.keyDown(box, { key: 'ArrowDown' });
    expect(box).toHaveAttribute('aria-activedescendant', options[0]!.id);
  });

  test('choosing "Clear history" forgets the account\'s list', async () => {
    const h = show();
    act(() => h.box.focus());
    fireEvent.keyDown(h.box, { key: 'ArrowUp' });
    fireEvent.keyDown(h.box, { key: 'Enter' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(h.state().recentSearchList('me@example.org')).toEqual([]);
  });

  test('Escape with the list closed empties the box, clears the search and shows the recent list', async () => {
    const h = show();
    await userEvent.type(h.box, 'from:ali{Enter}');
    await answer(h);
    expect(h.state().search?.criteria).toEqual({ text: '', from: 'ali' });
    expect(h.box.value).toBe('from:ali');
    fireEvent.keyDown(h.box, { key: 'Escape' });
    expect(h.box.value).toBe('');
    expect(h.state().search).toBeNull();
    expect(screen.getByRole('listbox', { name: 'Recent searches' })).toBeInTheDocument();
  });

  test('in Arabic the box shows the search in Arabic with the address isolated', async () => {
    const h = show('ar');
    await userEvent.type(h.box, 'from:ali{Enter}');
    await answer(h);
    expect(h.box.value).toBe('من:\u2066ali\u2069');
    const chip = screen.getByRole('group', { name: 'عوامل تصفية البحث المستخدمة' });
    expect(chip.textContent).toContain('\u2066ali\u2069');
  });

  test('the form opened on "report from:ali is:unread" shows them and, submitted unchanged, searches the same', async () => {
    const h = show();
    await userEvent.type(h.box, 'report from:ali is:unread');
    await userEvent.click(screen.getByRole('button', { name: 'Search filters' }));
    const form = await filtersForm();
    expect(within(form).getByRole('textbox', { name: 'From', hidden: true })).toHaveValue('ali');
    expect(within(form).getByRole('checkbox', { name: 'Unread', hidden: true })).toBeChecked();
    await userEvent.click(within(form).getByRole('button', { name: 'Search', hidden: true }));
    expect(h.state().search?.criteria).toEqual({ text: 'report', from: 'ali', unread: true });
    expect(h.box.value).toBe('report from:ali is:unread');
  });

  test('the form shows the date errors only after Search is pressed', async () => {
    const h = show();
    await userEvent.click(screen.getByRole('button', { name: 'Search filters' }));
    const form = await filtersForm();
    const [from, to] = within(form).getAllByRole('textbox', { hidden: true }).filter((f) => f.getAttribute('placeholder') === 'Pick or type a date');
    await userEvent.type(from!, '2026-03-10');
    await userEvent.type(to!, '2026-03-01');
    expect(within(form).queryByText('This date is before the start date.')).toBeNull();
    await userEvent.click(within(form).getByRole('button', { name: 'Search', hidden: true }));
    expect(within(form).getByText('This date is before the start date.')).toBeInTheDocument();
    expect(h.calls('searchQuery')).toHaveLength(0);
  });

  test('removing the last chip of a search without free words clears it', async () => {
    const h = show();
    await userEvent.type(h.box, 'is:flagged{Enter}');
    await answer(h);
    await userEvent.click(screen.getByRole('button', { name: 'Remove filter: Flagged' }));
    expect(h.state().search).toBeNull();
  });
});
