// A category put on 500 selected messages, from the store's action until every drawn row of the window shows
// (or has lost) its chip, against the same rows' chips written straight into the page. In Debian's chromium with
// React's production build (NODE_ENV=production npm run bench:chromium -- bench/finding.browser.bench.ts):
// React's development build records a stack for every element it makes, which alone takes longer than the work.
import { FluentProvider, webLightTheme } from '@fluentui/react-components';
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { bench, describe } from 'vitest';
import { AppShell } from '../src/app/app_shell';
import { listKey } from '../src/mail/store/store_types';
import { MailStoreProvider } from '../src/mail/store/store_context';
import { account, folder, storeHarness } from '../src/testing/store_harness';
import { summaries } from './fixtures';

const SELECTED = 500;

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
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;inset:0;display:flex';
  document.body.append(host);
  const shell = createElement(FluentProvider, { theme: webLightTheme, dir: 'ltr', style: { flex: 1, display: 'flex' } }, createElement(AppShell));
  createRoot(host).render(createElement(MailStoreProvider, { store: h.store, children: shell }));
  const first = drawn(() => rows().length > 0);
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
    await first;
    await writeChips(true);
    await writeChips(false);
  }, { iterations: 20, time: 0 });
  bench('setCategory on, then off', async () => {
    await putCategory(true);
    await putCategory(false);
  }, { iterations: 20, time: 0 });
});
