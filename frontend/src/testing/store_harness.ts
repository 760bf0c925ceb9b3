// A MailStore on the fake MailApi with a clock, a focus flag, a notice bus and a storage of the test's own.
import type { AccountView, Folder, MessageSummary } from '../desktop/types';
import { createToastBus, type Notice } from '../i18n/toast_bus';
import { createMailStore } from '../mail/store/mail_store';
import { listKey } from '../mail/store/store_types';
import { createFakeMailApi, type FakeMailApi } from './fake_mail_api';
import { memoryStore } from './memory_store';
import { summary } from './messages';

export const flush = () => new Promise<void>((r) => setTimeout(r, 0));

export function account(id: string, email = `${id}@example.org`, fields: Partial<AccountView> = {}): AccountView {
  return { id, email, displayName: '', providerName: 'Test', color: '#0F6CBD', signature: '', ...fields };
}

export function folder(path: string, fields: Partial<Folder> = {}): Folder {
  const at = path.lastIndexOf('/');
  return {
    path,
    name: at >= 0 ? path.slice(at + 1) : path,
    delimiter: '/',
    parent: at >= 0 ? path.slice(0, at) : null,
    role: path === 'INBOX' ? 'inbox' : null,
    selectable: true,
    total: 0,
    unread: 0,
    keywords: true,
    ...fields,
  };
}

/** uids from..to, newest (highest) first, in one folder. */
export function messages(folderPath: string, from: number, to: number, fields: Partial<MessageSummary> = {}): MessageSummary[] {
  const list: MessageSummary[] = [];
  for (let uid = to; uid >= from; uid--) {
    list.push(summary({ folder: folderPath, uid, messageId: `<m${uid}@${folderPath}>`, subject: `s${uid}`, date: new Date(Date.UTC(2026, 0, 1, 0, uid)).toISOString(), ...fields }));
  }
  return list;
}

export function storeHarness(options: { now?: number; focus?: boolean; storage?: Record<string, string> } = {}) {
  const api: FakeMailApi = createFakeMailApi();
  const bus = createToastBus();
  const notices: Notice[] = [];
  bus.on((n) => notices.push(n));
  const clock = { now: options.now ?? Date.UTC(2026, 2, 1, 9, 0) };
  const focus = { value: options.focus ?? true };
  const storage = memoryStore(options.storage ?? {});
  // the first-start defaults but with plain lists, unless a test turns them on
  if (!options.storage) storage.setItem('pelora.prefs.v1', JSON.stringify({ conversationView: false, focusedInbox: false }));
  const store = createMailStore({ now: () => clock.now, hasFocus: () => focus.value, notices: bus, storage });
  const calls = (method: string) => api.calls.filter((c) => c.method === method);
  const last = (method: string) => {
    const list = calls(method).filter((c) => !c.answer.settled);
    const call = list[list.length - 1];
    if (!call) throw new Error(`no pending ${method}`);
    return call;
  };
  /** Starts the store with these accounts and folders, answering every start-up call. */
  const start = async (accounts: AccountView[], folders: Record<string, Folder[]>, pages: Record<string, MessageSummary[]> = {}) => {
    const done = store.getState().init(api);
    api.pending('listAccounts').answer.resolve(accounts);
    await flush();
    for (const a of accounts) {
      const call = api.calls.find((c) => c.method === 'listFolders' && c.args[0] === a.id && !c.answer.settled);
      call?.answer.resolve(folders[a.id] ?? []);
    }
    await done;
    await flush();
    for (const call of calls('listMessages').filter((c) => !c.answer.settled)) {
      const [accountId, path] = call.args as [string, string];
      call.answer.resolve(pages[`${accountId}/${path}`] ?? []);
    }
    await flush();
  };
  const page = (accountId: string, path: string) => store.getState().lists[listKey(accountId, path)];
  return { api, store, notices, clock, focus, storage, calls, last, start, page, state: () => store.getState() };
}
