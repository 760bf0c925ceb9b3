import { act, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { Button } from '@fluentui/react-components';
import { renderWithStore } from '../../testing/render_app';
import { account, folder } from '../../testing/store_harness';
import { summary } from '../../testing/messages';
import { DarkContext } from '../../shared/ui/use_t';
import { categoryPalette } from '../categories/categories';
import { categoryKeyword } from '../categories/category_keyword';
import { mixColors, swatchEdge } from '../categories/chip_colors';
import { listKey, type MailState } from '../store/store_types';
import { CategoriesDialog } from './categories_dialog';
import { CategorizeMenu, ColorSwatches } from './category_views';

const RED = categoryKeyword('Red');
const withKeywords = (keywords: string[]) => ({ seen: true, flagged: false, answered: false, draft: false, forwarded: false, mdnSent: false, keywords });
const refs = [
  { folder: 'INBOX', uid: 1 },
  { folder: 'INBOX', uid: 2 },
];

function showMenu() {
  const setCategory = vi.fn(async () => {});
  const h = renderWithStore(<CategorizeMenu refs={refs} accountId="a" trigger={<Button>Categorize</Button>} />);
  act(() => {
    h.state().setPrefs({ lang: 'en' });
    h.store.setState({
      accounts: [account('a')],
      folders: { a: [folder('INBOX')] },
      current: { accountId: 'a', folder: 'INBOX' },
      lists: {
        [listKey('a', 'INBOX')]: {
          items: [summary({ uid: 1, flags: withKeywords([RED]) }), summary({ uid: 2, flags: withKeywords([RED.toLowerCase(), categoryKeyword('Green')]) })],
          loading: false,
          done: true,
          error: null,
          loadedAt: 0,
        },
      },
      setCategory,
    } as Partial<MailState>);
  });
  return { h, setCategory };
}

describe('Categorize menu', () => {
  test('a category on every message is ticked, one on some is not; ticking puts all in, unticking takes all out', async () => {
    const { setCategory } = showMenu();
    await userEvent.click(screen.getByRole('button', { name: 'Categorize' }));
    const red = await screen.findByRole('menuitemcheckbox', { name: 'Red' });
    const green = screen.getByRole('menuitemcheckbox', { name: 'Green' });
    expect(red).toHaveAttribute('aria-checked', 'true');
    expect(green).toHaveAttribute('aria-checked', 'false');
    await userEvent.click(green);
    expect(setCategory).toHaveBeenCalledWith(refs, 'Green', true);
    await userEvent.click(screen.getByRole('button', { name: 'Categorize' }));
    await userEvent.click(await screen.findByRole('menuitemcheckbox', { name: 'Red' }));
    expect(setCategory).toHaveBeenLastCalledWith(refs, 'Red', false);
    expect(setCategory).toHaveBeenCalledTimes(2);
  });

  test('"New category…" opens the dialog with the messages to put into it', async () => {
    const { h } = showMenu();
    await userEvent.click(screen.getByRole('button', { name: 'Categorize' }));
    await userEvent.click(await screen.findByRole('menuitem', { name: 'New category…' }));
    expect(h.state().categoriesDialog).toEqual({ accountId: 'a', mode: 'new', apply: refs });
  });
});

describe('ColorSwatches', () => {
  function Swatches({ onChange }: { onChange: (c: string) => void }) {
    const [value, setValue] = useState('#242424');
    return <ColorSwatches value={value} label="Color" onChange={(c) => (setValue(c), onChange(c))} />;
  }

  test.each([
    { lang: 'en' as const, key: 'ArrowRight' },
    { lang: 'ar' as const, key: 'ArrowLeft' },
  ])('$lang: $key on the last swatch wraps to the first; one tab stop', async ({ lang, key }) => {
    const onChange = vi.fn();
    const h = renderWithStore(<Swatches onChange={onChange} />);
    act(() => h.state().setPrefs({ lang }));
    const radios = within(screen.getByRole('radiogroup', { name: 'Color' })).getAllByRole('radio');
    expect(radios.filter((r) => r.tabIndex === 0)).toEqual([radios[7]]);
    fireEvent.keyDown(radios[7]!, { key });
    expect(onChange).toHaveBeenLastCalledWith('#C50F1F');
    expect(document.activeElement).toBe(radios[0]);
    expect(radios[0]).toHaveAttribute('aria-checked', 'true');
    fireEvent.keyDown(radios[0]!, { key: 'End' });
    expect(onChange).toHaveBeenLastCalledWith('#242424');
  });

  test.each([false, true])('dark %s: every swatch but the chosen one is drawn with its edge, its fill unchanged', (dark) => {
    renderWithStore(
      <DarkContext.Provider value={dark}>
        <ColorSwatches value="#C50F1F" label="Color" onChange={() => {}} />
      </DarkContext.Provider>,
    );
    // the same colour written as the style reads it back
    const css = (hex: string) => {
      const probe = document.createElement('i');
      probe.style.color = mixColors(hex, hex, 1);
      return probe.style.color;
    };
    const radios = within(screen.getByRole('radiogroup', { name: 'Color' })).getAllByRole('radio');
    radios.forEach((r, i) => {
      const color = categoryPalette[i]!.color;
      expect(r.style.backgroundColor).toBe(css(color));
      expect(r.style.borderColor).toBe(i === 0 ? '' : css(swatchEdge(color, dark)));
    });
    // the near-black swatch does not vanish into the dark surface
    if (dark) expect(radios[7]!.style.borderColor).not.toBe(css('#242424'));
  });
});

describe('CategoriesDialog', () => {
  function showDialog(mode: 'new' | 'manage', apply = refs) {
    const h = renderWithStore(<CategoriesDialog />);
    const addCategory = vi.fn(async () => true);
    const setCategory = vi.fn(async () => {});
    const renameCategory = vi.fn(async () => true);
    act(() => {
      h.state().setPrefs({ lang: 'en' });
      h.store.setState({
        accounts: [account('a')],
        folders: { a: [folder('INBOX')] },
        current: { accountId: 'a', folder: 'INBOX' },
        categoriesDialog: { accountId: 'a', mode, apply },
        addCategory,
        setCategory,
        renameCategory,
      } as Partial<MailState>);
    });
    return { h, addCategory, setCategory, renameCategory };
  }

  test('creating "Work" with three messages chosen adds it, puts them in, and closes', async () => {
    const three = [...refs, { folder: 'INBOX', uid: 3 }];
    const { h, addCategory, setCategory } = showDialog('new', three);
    await userEvent.type(screen.getByRole('textbox', { name: 'Name' }), 'Work');
    await userEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect(addCategory).toHaveBeenCalledWith('a', { name: 'Work', color: '#0F6CBD' });
    expect(setCategory).toHaveBeenCalledWith(three, 'Work', true);
    expect(h.state().categoriesDialog).toBeNull();
  });

  test('a 30-byte name shows "2 too many" and leaving the field gives the length error without renaming', async () => {
    const { renameCategory } = showDialog('manage');
    const field = screen.getByRole('textbox', { name: 'Name of the category Red' });
    await userEvent.clear(field);
    await userEvent.type(field, 'x'.repeat(30));
    expect(screen.getByText('2 too many')).toBeInTheDocument();
    fireEvent.blur(field);
    expect(await screen.findByText('That name is too long. Use at most 28 letters, or 14 in Arabic.')).toBeInTheDocument();
    expect(renameCategory).not.toHaveBeenCalled();
  });
});
