// Finding mail through the whole window, in Debian's chromium with React's production build
// (NODE_ENV=production npm run bench:chromium -- bench/finding.browser.bench.ts): React's development build records
// a stack for every element it makes, which alone takes longer than the work.
//   A category put on 500 selected messages, from the store's action until every drawn row of the window shows (or
//   has lost) its chip, against the same rows' chips written straight into the page.
//   A search from Enter in the header's box until the first drawn row is one of its 1,200 results, the answer
//   given at once: the window's own share of a search.
import { FluentProvider, webLightTheme } from '@fluentui/react-components';
import { createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { bench, describe } from 'vitest';
import { AppShell } from '../src/app/app_shell';
import { listKey } from '../src/mail/store/store_types';
import { MailStoreProvider } from '../src/mail/store/store_context';
import { account, folder, storeHarness } from '../src/testing/store_harness';
import { summaries } from './fixtures';
import type { MessageSummary } from '../src/desktop/types';

const SELECTED = 500;
const FOLDERS = 12;
const PER_FOLDER = 100;

/** Resolves once `done` holds, looked at after every task. */
function drawn(done: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    const check = () => (done() ? resolve() : void setTimeout(check, 0));
    check();
  });
}

const rows = () => [...document.querySelectorAll('[data-message-list] li[data-row]')];
const everyChip = (on: boolean) => () => {
  const list = rows();
  return list.length > 0 && list.every((r) => !!r.querySelector('[data-category="Red"]') === on);
};

let shown: Root | null = null;
/** Draws the whole window on the harness's store in place of the one drawn before. */
function mount(h: ReturnType<typeof storeHarness>) {
  shown?.unmount();
  document.body.replaceChildren();
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;inset:0;display:flex';
  document.body.append(host);
  const shell = createElement(FluentProvider, { theme: webLightTheme, dir: 'ltr', style: { flex: 1, display: 'flex' } }, createElement(AppShell));
  shown = createRoot(host);
  shown.render(createElement(MailStoreProvider, { store: h.store, children: shell }));
}

describe(`a category on ${SELECTED} selected messages, to every drawn chip`, () => {
  const items = summaries(SELECTED).reverse();
  const h = storeHarness();
  h.store.setState({ api: h.api });
  h.state().setPrefs({ lang: 'en', conversationView: false, focusedInbox: false });
  h.store.setState({
    ready: true,
    accounts: [account('a', 'me@example.org', { categories: [{ name: 'Red', color: '#C50F1F' }] })],
    folders: { a: [folder('INBOX', { role: 'inbox', total: SELECTED })] },
    current: { accountId: 'a', folder: 'INBOX' },
    lists: { [listKey('a', 'INBOX')]: { items, loading: false, done: true, error: null, loadedAt: Date.now() } },
    selected: items.map((m) => ({ folder: m.folder, uid: m.uid })),
  });
  let first: Promise<void> | null = null;
  const shownOnce = () => (first ??= (mount(h), drawn(() => rows().length > 0)));
  const writeChips = async (on: boolean) => {
    const done = drawn(everyChip(on));
    for (const r of rows()) {
      if (on) {
        const chip = document.createElement('span');
        chip.dataset.category = 'Red';
        chip.textContent = 'Red';
        r.append(chip);
      } else r.querySelector('[data-category="Red"]')?.remove();
    }
    await done;
  };
  const putCategory = async (on: boolean) => {
    const done = drawn(everyChip(on));
    void h.state().setCategory(h.state().selected, 'Red', on);
    await done;
  };
  bench("baseline: the drawn rows' chips written into the page, then taken out", async () => {
    await shownOnce();
    await writeChips(true);
    await writeChips(false);
  }, { iterations: 20, time: 0 });
  bench('setCategory on, then off', async () => {
    await putCategory(true);
    await putCategory(false);
  }, { iterations: 20, time: 0 });
});

describe(`a search over ${FOLDERS} folders answered at once with ${FOLDERS * PER_FOLDER} results`, () => {
  const inbox = summaries(SELECTED).reverse();
  // the results as the back end sends them: newest first across the folders, a sender of its own per search
  const results = (name: string): MessageSummary[] =>
    summaries(FOLDERS * PER_FOLDER)
      .reverse()
      .map((m, i) => ({ ...m, folder: i % FOLDERS === 0 ? 'INBOX' : `Project${i % FOLDERS}`, from: { name, email: `${name.split(' ')[0]!.toLowerCase()}@example.org` } }));
  const answers: Record<string, MessageSummary[]> = { ali: results('Ali Kareem'), sara: results('Sara Nouri') };
  const h = storeHarness();
  h.store.setState({ api: { ...h.api, searchQuery: async (_id: string, q: { from?: string }) => answers[q.from ?? '']! } as typeof h.api });
  h.state().setPrefs({ lang: 'en', conversationView: false, focusedInbox: false });
  h.store.setState({
    ready: true,
    accounts: [account('a', 'me@example.org')],
    folders: { a: [folder('INBOX', { role: 'inbox', total: SELECTED }), ...Array.from({ length: FOLDERS - 1 }, (_, i) => folder(`Project${i + 1}`))] },
    current: { accountId: 'a', folder: 'INBOX' },
    lists: { [listKey('a', 'INBOX')]: { items: inbox, loading: false, done: true, error: null, loadedAt: Date.now() } },
  });
  let first: Promise<void> | null = null;
  const shownOnce = () => (first ??= (mount(h), drawn(() => rows().length > 0)));
  const box = () => document.querySelector<HTMLInputElement>('[role="combobox"][aria-autocomplete="list"]')!;
  let turn = 0;
  bench('Enter to the first result drawn', async () => {
    await shownOnce();
    const [text, want] = turn++ % 2 === 0 ? ['from:ali', 'Ali Kareem'] : ['from:sara', 'Sara Nouri'];
    const input = box();
    input.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => setTimeout(r, 0));
    const done = drawn(() => (rows()[0]?.getAttribute('aria-label') ?? '').includes(want) && !!document.querySelector('[data-search-bar]'));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
    await done;
  }, { iterations: 20, time: 0 });
});
