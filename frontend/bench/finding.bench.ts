// The front end's own share of a search and of a category put on 500 messages, each beside the same MailApi
// call answered at once. The goals (a search at most 1.2x, a category on 500 messages at most 1.3x the same
// command invoked straight through the bridge) are against Dovecot in the real program; this pair shows how
// much of that budget the store itself takes (about 0.1 ms per search and 5 ms per 500-message category here);
// bench/finding.browser.bench.ts adds the drawing of the window.
import { bench, describe } from 'vitest';
import type { MailApi } from '../src/desktop/mail_api';
import { createToastBus } from '../src/i18n/toast_bus';
import { categoryKeyword } from '../src/mail/categories/category_keyword';
import { createMailStore } from '../src/mail/store/mail_store';
import { listKey } from '../src/mail/store/store_types';
import { memoryStore } from '../src/testing/memory_store';
import { summaries } from './fixtures';

const results = summaries(100);
const page = summaries(500);
const account = { id: 'a', email: 'me@example.org', displayName: '', providerName: 'Test', color: '#0F6CBD', signature: '', categories: [{ name: 'Red', color: '#C50F1F' }] };

function instantApi(): MailApi {
  return new Proxy({} as MailApi, {
    get: (_, name) => {
      if (name === 'searchQuery') return async () => results;
      if (name === 'setFlags') return async () => null;
      return async () => null;
    },
  });
}

function store() {
  const s = createMailStore({ now: () => Date.UTC(2026, 2, 1), hasFocus: () => true, notices: createToastBus(), storage: memoryStore({}) });
  s.setState({
    api: instantApi(),
    accounts: [account],
    folders: { a: [{ path: 'INBOX', name: 'INBOX', delimiter: '/', parent: null, role: 'inbox', selectable: true, total: 500, unread: 0, keywords: true }] },
    current: { accountId: 'a', folder: 'INBOX' },
    lists: { [listKey('a', 'INBOX')]: { items: page, loading: false, done: true, error: null, loadedAt: 0 } },
  });
  return s;
}

describe('a search from the box', () => {
  const s = store();
  const api = instantApi();
  bench('baseline: searchQuery answered at once', async () => {
    await api.searchQuery('a', { text: 'report', from: 'ali', unread: true }, null);
  });
  bench('runSearch of "report from:ali is:unread"', async () => {
    await s.getState().runSearch('report from:ali is:unread');
  });
});

describe('a category on 500 selected messages', () => {
  const s = store();
  const api = instantApi();
  const refs = page.map((m) => ({ folder: m.folder, uid: m.uid }));
  const uids = page.map((m) => m.uid);
  let on = true;
  bench('baseline: setFlags answered at once', async () => {
    await api.setFlags('a', 'INBOX', uids, { addKeywords: [categoryKeyword('Red')] });
  });
  bench('setCategory', async () => {
    await s.getState().setCategory(refs, 'Red', (on = !on));
  });
});
