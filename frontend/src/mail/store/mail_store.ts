// The one state store of a window. Actions change the state at once, then call the back end, and read the state
// again after every wait: anything may have changed meanwhile.
import { clearRecentSearches, recentSearches } from '../search/recent_searches';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { MailApi } from '../../desktop/mail_api';
import type { AccountView, Folder, MailEvent, MailRulesInfo, MessageSummary } from '../../desktop/types';
import { describeError } from '../../i18n/describe_error';
import { ToastBus, type Notice } from '../../i18n/toast_bus';
import { translatorFor } from '../../i18n/translate';
import { ADDRESS_BOOK_MAX_BYTES, jsonByteLength, type AddressBook } from '../../people/address_book';
import { normalizeAddressBook } from '../../people/normalize_book';
import { loadPrefs, savePrefs, type Prefs } from '../../settings/prefs';
import { addressLabel } from '../../shared/address/address_text';
import { isolateAuto } from '../../shared/format/bidi';
import { displaySubject } from '../../shared/address/subject';
import { defaultFavorites, dropFavoriteAt, moveFavoriteBy, type FolderRef } from '../folders/favorites';
import {
  dropFolderAt,
  moveFolderBy,
  removeFromFolderOrder,
  renameInFolderOrder,
  resetAccountOrder,
  sortSubfoldersAz,
  type FolderOrder,
} from '../folders/folder_order';
import { buildFolderTree } from '../folders/folder_tree';
import { printCurrentMessage, saveCurrentMessage } from '../print/print_open_message';
import { listActions } from './list_actions';
import { changeActions } from './change_actions';
import { composeActions } from './compose_actions';
import {
  accountOf,
  emptyPage,
  errorNotice,
  hasAccount,
  inboxPath,
  isComposeWindow,
  isInside,
  mergeByUid,
  normalizeRefs,
  pageOf,
  withPage,
} from './store_helpers';
import {
  PAGE_FRESH_MS,
  PAGE_SIZE,
  accountOfKey,
  listKey,
  type GetState,
  type MailData,
  type MailState,
  type SetState,
  type StoreContext,
  type SyncState,
} from './store_types';

export type MailStore = StoreApi<MailState>;

function initialData(prefs: Prefs): MailData {
  return {
    api: null,
    ready: false,
    prefs,
    accounts: [],
    folders: {},
    current: null,
    view: 'mail',
    tab: 'focused',
    filter: 'all',
    categoryFilter: null,
    lists: {},
    selected: [],
    anchor: null,
    openUid: null,
    openFolder: null,
    conversation: null,
    expandedThreads: [],
    details: {},
    detailError: null,
    allowRemote: {},
    search: null,
    compose: null,
    pendingSends: [],
    sizeDialog: null,
    limits: {},
    settingsOpen: false,
    addAccountOpen: false,
    templatesOpen: false,
    categoriesDialog: null,
    snoozeDialog: null,
    signaturesFor: null,
    autoReplyFor: null,
    rulesFor: null,
    settingsReturn: false,
    mailRules: {},
    addressBook: null,
    addressBookFailed: false,
    sync: {},
    ribbonTab: 'home',
    popOut: null,
    popOutMissing: false,
    t: translatorFor(prefs.lang),
  };
}

const SYNC_STATES: readonly SyncState[] = ['idle', 'offline', 'error'];

function isSummaryList(value: unknown): value is MessageSummary[] {
  return (
    Array.isArray(value) &&
    value.every((m) => typeof m === 'object' && m !== null && Number.isInteger((m as MessageSummary).uid))
  );
}

function withoutKey<T>(record: Record<string, T>, key: string): Record<string, T> {
  if (!Object.hasOwn(record, key)) return record;
  const next = { ...record };
  delete next[key];
  return next;
}

/** A store for one window. `ctx` carries the clock, the focus test, the notice bus and the storage. */
export function createMailStore(options: Partial<StoreContext> = {}): MailStore {
  const ctx: StoreContext = {
    now: options.now ?? Date.now,
    hasFocus: options.hasFocus ?? (() => typeof document !== 'undefined' && document.hasFocus()),
    notices: options.notices ?? ToastBus,
    storage: options.storage,
    flagEdits: new Map(),
  };
  return createStore<MailState>()((set, get) => ({
    ...initialData(loadPrefs(ctx.storage)),
    ...accountActions(set, get, ctx),
    ...listActions(set, get, ctx),
    ...changeActions(set, get, ctx),
    ...composeActions(set, get, ctx),
  }));
}

function accountActions(set: SetState, get: GetState, ctx: StoreContext) {
  let unsubscribe: Array<() => void> = [];
  let initRun = 0;
  const rulesRequests = new Map<string, number>();
  let bookLoad: { api: MailApi; promise: Promise<void> } | null = null;
  let bookSaves: Promise<unknown> = Promise.resolve();

  const savePrefsPatch = (patch: Partial<Prefs>) => {
    const prefs = { ...get().prefs, ...patch };
    savePrefs(prefs, ctx.storage);
    set(prefs.lang === get().prefs.lang ? { prefs } : { prefs, t: translatorFor(prefs.lang) });
  };

  const favoritesNow = (): FolderRef[] => {
    const s = get();
    return s.prefs.favorites ?? defaultFavorites(s.accounts, (id) => s.folders[id] ?? []);
  };
  const isShown = (ref: FolderRef) => (get().folders[ref.accountId] ?? []).some((f) => f.path === ref.path);
  const saveOrder = (next: FolderOrder) => {
    if (next !== get().prefs.folderOrder) savePrefsPatch({ folderOrder: next });
  };
  const rowsOf = (accountId: string) =>
    buildFolderTree(get().folders[accountId] ?? [], get().prefs.folderOrder[accountId]);

  const selectInbox = (accountId: string) => get().selectFolder(accountId, inboxPath(get().folders[accountId]));

  const settingsHandOff = (field: 'signaturesFor' | 'autoReplyFor' | 'rulesFor', accountId: string | null) => {
    const s = get();
    if (accountId !== null && s.settingsOpen) set({ [field]: accountId, settingsOpen: false, settingsReturn: true });
    else if (accountId === null && s.settingsReturn) set({ [field]: null, settingsOpen: true, settingsReturn: false });
    else set({ [field]: accountId });
  };

  const folderPatch = (accountId: string, path: string, change: (f: Folder) => Folder) => {
    set((s) => {
      const list = s.folders[accountId];
      if (!list || !list.some((f) => f.path === path)) return {};
      return { folders: { ...s.folders, [accountId]: list.map((f) => (f.path === path ? change(f) : f)) } };
    });
  };

  return {
    async init(api: MailApi) {
      for (const stop of unsubscribe) stop();
      unsubscribe = [];
      const run = ++initRun;
      bookLoad = null;
      set({ api, ready: false, addressBook: null, addressBookFailed: false });
      unsubscribe.push(api.onEvent((event) => get().handleMailEvent(event)));
      unsubscribe.push(get().listenComposeEvents(api));
      try {
        const accounts = await api.listAccounts();
        if (run !== initRun) return;
        set({ accounts: Array.isArray(accounts) ? accounts : [] });
        await Promise.all(get().accounts.map((a) => get().refreshFolders(a.id)));
        if (run !== initRun) return;
        const first = get().accounts[0];
        if (first && !get().current) selectInbox(first.id);
      } catch (err) {
        if (run === initRun) errorNotice(ctx, get(), err);
      } finally {
        if (run === initRun) set({ ready: true });
      }
    },

    setPrefs: savePrefsPatch,

    setView: (view: MailData['view']) => set({ view }),
    setTab: (tab: MailData['tab']) => set({ tab, selected: [], anchor: null, openUid: null, openFolder: null, conversation: null }),
    setFilter: (filter: MailData['filter']) =>
      set({ filter, selected: [], anchor: null, openUid: null, openFolder: null, conversation: null }),
    setCategoryFilter: (categoryFilter: string | null) =>
      set({ categoryFilter, selected: [], anchor: null, openUid: null, openFolder: null, conversation: null }),
    setRibbonTab: (ribbonTab: string) => set({ ribbonTab }),
    openSettings: (settingsOpen: boolean) => set({ settingsOpen }),
    openAddAccount: (addAccountOpen: boolean) => set({ addAccountOpen }),
    openTemplates: (templatesOpen: boolean) => set({ templatesOpen }),
    openCategories(mode: string, refs: readonly (number | { folder: string; uid: number })[] = []) {
      const s = get();
      const accountId = s.search?.accountId ?? s.current?.accountId;
      if (!accountId) return;
      set({ categoriesDialog: { accountId, mode, apply: normalizeRefs(s, refs) } });
    },
    closeCategories: () => set({ categoriesDialog: null }),
    openSnoozeDialog(refs: readonly (number | { folder: string; uid: number })[]) {
      const s = get();
      const accountId = s.search?.accountId ?? s.current?.accountId;
      const list = normalizeRefs(s, refs);
      if (accountId && list.length > 0) set({ snoozeDialog: { accountId, refs: list } });
    },
    closeSnoozeDialog: () => set({ snoozeDialog: null }),
    openSignatures: (id: string | null) => settingsHandOff('signaturesFor', id),
    openAutoReply: (id: string | null) => settingsHandOff('autoReplyFor', id),
    openRules: (id: string | null) => settingsHandOff('rulesFor', id),
    notify: (notice: Notice) => ctx.notices.emit(notice),
    recentSearchList: (email: string) => recentSearches(email, ctx.storage),
    forgetRecentSearches: (email: string) => clearRecentSearches(email, ctx.storage),
    allowRemoteFor: (key: string) => set((s) => ({ allowRemote: { ...s.allowRemote, [key]: true } })),
    printOpenMessage: () => printCurrentMessage(get()),
    saveOpenMessageAs: () => saveCurrentMessage(get()),

    async addAccount(email: string, password: string) {
      const api = get().api;
      if (!api) throw new Error('no mail api');
      // The password goes to the one call and nowhere else.
      const account = await api.addAccount(email, password);
      set((s) => ({
        accounts: s.accounts.some((a) => a.id === account.id) ? s.accounts : [...s.accounts, account],
        addAccountOpen: false,
      }));
      await get().refreshFolders(account.id);
      if (hasAccount(get(), account.id)) selectInbox(account.id);
      get().updateBadge();
      return account;
    },

    async removeAccount(id: string) {
      const api = get().api;
      if (!api) return;
      await api.removeAccount(id);
      get().removeAccountLocally(id);
    },

    async updateAccount(id: string, patch: Parameters<MailApi['updateAccount']>[1]) {
      const api = get().api;
      if (!api) throw new Error('no mail api');
      const account = await api.updateAccount(id, patch);
      get().putAccountLocally(account);
      return account;
    },

    putAccountLocally(account: AccountView) {
      set((s) => ({ accounts: s.accounts.map((a) => (a.id === account.id ? account : a)) }));
    },

    removeAccountLocally(accountId: string) {
      const before = get();
      if (!hasAccount(before, accountId) && !before.folders[accountId]) return;
      const ownKey = (key: string) => accountOfKey(key) === accountId;
      const lists = Object.fromEntries(Object.entries(before.lists).filter(([k]) => !ownKey(k)));
      const details = Object.fromEntries(Object.entries(before.details).filter(([k]) => !ownKey(k)));
      const current = before.current?.accountId === accountId ? null : before.current;
      const searchGone = before.search?.accountId === accountId;
      const search = searchGone ? null : before.search;
      const compose = before.compose?.accountId === accountId ? null : before.compose;
      const clearOpen = current === null || searchGone;
      set({
        accounts: before.accounts.filter((a) => a.id !== accountId),
        mailRules: withoutKey(before.mailRules, accountId),
        folders: withoutKey(before.folders, accountId),
        sync: withoutKey(before.sync, accountId),
        limits: withoutKey(before.limits, accountId),
        lists,
        details,
        autoReplyFor: before.autoReplyFor === accountId ? null : before.autoReplyFor,
        rulesFor: before.rulesFor === accountId ? null : before.rulesFor,
        current,
        search,
        compose,
        pendingSends: before.pendingSends.filter((p) => p.accountId !== accountId),
        conversation: before.conversation?.accountId === accountId ? null : before.conversation,
        ...(clearOpen ? { selected: [], anchor: null, openUid: null, openFolder: null, conversation: null } : {}),
      });
      saveOrder(resetAccountOrder(get().prefs.folderOrder, accountId));
      const first = get().accounts[0];
      if (!get().current && first) selectInbox(first.id);
      get().updateBadge();
    },

    async refreshFolders(accountId: string) {
      const api = get().api;
      if (!api || isComposeWindow(get())) return;
      try {
        const folders = await api.listFolders(accountId);
        if (!hasAccount(get(), accountId)) return;
        set((s) => ({
          folders: { ...s.folders, [accountId]: Array.isArray(folders) ? folders : [] },
          sync: s.sync[accountId] === 'offline' || s.sync[accountId] === 'error' ? { ...s.sync, [accountId]: 'idle' } : s.sync,
        }));
        get().updateBadge();
      } catch (err) {
        if (!hasAccount(get(), accountId)) return;
        const code = (err as { code?: unknown } | null)?.code;
        const state: SyncState = code === 'auth' || code === 'session' ? 'error' : 'offline';
        set((s) => ({ sync: { ...s.sync, [accountId]: state } }));
      }
    },

    selectFolder(accountId: string, path: string) {
      const s = get();
      const isInbox = inboxPath(s.folders[accountId]) === path;
      set({
        current: { accountId, folder: path },
        view: 'mail',
        selected: [],
        anchor: null,
        openUid: null,
        openFolder: null,
        conversation: null,
        search: null,
        filter: 'all',
        categoryFilter: null,
        tab: isInbox ? s.tab : 'focused',
      });
      const page = pageOf(get(), accountId, path);
      if (!page) void get().loadList(accountId, path);
      else if (ctx.now() - page.loadedAt > PAGE_FRESH_MS) void get().refreshList(accountId, path);
    },

    async loadList(accountId: string, path: string, more = false) {
      const api = get().api;
      if (!api) return;
      const key = listKey(accountId, path);
      const page = get().lists[key];
      if (page?.loading || (more && page?.done)) return;
      set((s) => withPage(s, key, page ? { ...page, loading: true, error: null } : { ...emptyPage(), loading: true }));
      const last = more ? page?.items[page.items.length - 1] : undefined;
      try {
        const answer = await api.listMessages(accountId, path, { beforeUid: last ? last.uid : null, limit: PAGE_SIZE });
        if (!hasAccount(get(), accountId)) return;
        const list = isSummaryList(answer) ? answer : [];
        const now = get().lists[key] ?? emptyPage();
        // A refresh may have landed meanwhile: never list a message twice.
        const held = new Set(now.items.map((m) => m.uid));
        const items = more ? [...now.items, ...list.filter((m) => !held.has(m.uid))] : list;
        set((s) => withPage(s, key, { items, loading: false, done: list.length < PAGE_SIZE, error: null, loadedAt: ctx.now() }));
      } catch (err) {
        if (!hasAccount(get(), accountId)) return;
        const now = get().lists[key] ?? emptyPage();
        set((s) => withPage(s, key, { ...now, loading: false, error: describeError(err, s.t) }));
      }
    },

    async refreshList(accountId: string, path: string) {
      const api = get().api;
      if (!api || isComposeWindow(get())) return;
      const key = listKey(accountId, path);
      if (!get().lists[key]) return get().loadList(accountId, path);
      const edits = ctx.flagEdits?.get(key) ?? 0;
      try {
        const answer = await api.listMessages(accountId, path, { beforeUid: null, limit: PAGE_SIZE });
        if (!hasAccount(get(), accountId)) return;
        let list = isSummaryList(answer) ? answer : [];
        const now = get().lists[key] ?? emptyPage();
        // the server answered before a flag change made here meanwhile reached it: the local flags stay, and
        // the server's news of that change brings its own refresh
        if ((ctx.flagEdits?.get(key) ?? 0) !== edits) {
          const local = new Map(now.items.map((m) => [m.uid, m] as const));
          list = list.map((m) => {
            const mine = local.get(m.uid);
            return mine ? { ...m, flags: mine.flags } : m;
          });
        }
        let items: MessageSummary[];
        let done = now.done;
        if (list.length < PAGE_SIZE) {
          items = list;
          done = true;
        } else {
          const lastUid = list[list.length - 1]!.uid;
          items = [...list, ...now.items.filter((m) => m.uid < lastUid)];
        }
        set((s) => withPage(s, key, { ...now, items, done, error: null, loadedAt: ctx.now() }));
      } catch {
        // a background refresh: the page stays as it was
      }
    },

    async syncAll() {
      await Promise.all(get().accounts.map((a) => get().refreshFolders(a.id)));
      const current = get().current;
      if (current) await get().refreshList(current.accountId, current.folder);
    },

    async showMessage(path: string, uid: number) {
      const s = get();
      const accountId = s.current?.accountId ?? s.accounts[0]?.id;
      if (!accountId) return;
      if (!pageOf(s, accountId, path)) await get().loadList(accountId, path);
      if (!hasAccount(get(), accountId)) return;
      get().selectFolder(accountId, path);
      const found = () => pageOf(get(), accountId, path)?.items.some((m) => m.uid === uid) ?? false;
      for (let i = 0; i < 6 && !found(); i++) {
        const page = pageOf(get(), accountId, path);
        if (!page || page.done || page.error) break;
        const before = page.items.length;
        await get().loadList(accountId, path, true);
        if ((pageOf(get(), accountId, path)?.items.length ?? 0) === before) break;
      }
      const cur = get().current;
      if (found() && cur?.accountId === accountId && cur.folder === path) get().openMessage(uid, path);
    },

    handleMailEvent(event: MailEvent) {
      if (!event || typeof event !== 'object') return;
      const s = get();
      const accountId = typeof event.accountId === 'string' ? event.accountId : '';
      switch (event.type) {
        case 'newMail': {
          const folder = typeof event.folder === 'string' ? event.folder : '';
          if (!hasAccount(s, accountId) || !folder || !isSummaryList(event.messages)) return;
          const key = listKey(accountId, folder);
          const page = s.lists[key];
          const held = new Set(page?.items.map((m) => m.uid) ?? []);
          const fresh = event.messages.filter((m) => !held.has(m.uid));
          if (fresh.length === 0) return;
          if (page) set((st) => withPage(st, key, { ...page, items: mergeByUid(page.items, fresh) }));
          folderPatch(accountId, folder, (f) => ({
            ...f,
            total: f.total + fresh.length,
            unread: f.unread + fresh.filter((m) => !m.flags?.seen).length,
          }));
          get().updateBadge();
          if (get().conversation?.accountId === accountId) void get().reloadConversation();
          const first = fresh.find((m) => !m.isBulk);
          if (!first) return;
          const t = get().t;
          // names and subjects come in either direction: isolated, they keep the sentence around them in order
          const title = t('newMailToast', { name: isolateAuto(addressLabel(first.from) || '?') });
          const body = displaySubject(first, t);
          if (ctx.hasFocus()) ctx.notices.emit({ title, body, intent: 'info' });
          else if (get().prefs.desktopNotifications) get().api?.notify(title, body);
          return;
        }
        case 'folderChanged': {
          const folder = typeof event.folder === 'string' ? event.folder : '';
          if (!hasAccount(s, accountId) || !folder) return;
          void get().refreshList(accountId, folder);
          void get().refreshFolders(accountId);
          return;
        }
        case 'scheduledSent': {
          const subject = typeof event.subject === 'string' && event.subject.trim() ? event.subject : s.t('noSubject');
          ctx.notices.emit({ title: s.t('scheduledSentToast', { subject: isolateAuto(subject) }), intent: 'success' });
          return;
        }
        case 'scheduledFailed': {
          const subject = typeof event.subject === 'string' && event.subject.trim() ? event.subject : s.t('noSubject');
          ctx.notices.emit({
            title: s.t('scheduledFailedToast', { subject: isolateAuto(subject) }),
            body: describeError({ code: event.error, message: event.message }, s.t),
            intent: 'warning',
          });
          return;
        }
        case 'syncState': {
          const state = event.state as SyncState;
          if (!hasAccount(s, accountId) || !SYNC_STATES.includes(state)) return;
          set((st) => ({ sync: { ...st.sync, [accountId]: state } }));
          return;
        }
        case 'accountRemoved': {
          if (!accountId) return;
          get().removeAccountLocally(accountId);
          if (event.reason === 'blocked') ctx.notices.emit({ title: get().t('err_blocked'), intent: 'error' });
          return;
        }
        default:
      }
    },

    updateBadge() {
      const s = get();
      let count = 0;
      for (const account of s.accounts) {
        const inbox = (s.folders[account.id] ?? []).find((f) => f.role === 'inbox');
        count += inbox && Number.isFinite(inbox.unread) && inbox.unread > 0 ? inbox.unread : 0;
      }
      s.api?.setBadge(count);
    },

    async createFolder(accountId: string, name: string, parentPath: string | null = null) {
      const s = get();
      const api = s.api;
      if (!api) return null;
      const folders = s.folders[accountId] ?? [];
      const delimiter = folders.find((f) => f.delimiter)?.delimiter ?? '/';
      let path: string;
      if (parentPath) {
        const parent = folders.find((f) => f.path === parentPath);
        path = `${parentPath}${parent?.delimiter || delimiter}${name}`;
      } else {
        const underInbox = folders.some((f) => f.role && f.path.toUpperCase().startsWith(`INBOX${delimiter}`));
        path = underInbox ? `INBOX${delimiter}${name}` : name;
      }
      try {
        await api.createFolder(accountId, path);
      } catch (err) {
        errorNotice(ctx, get(), err);
        return null;
      }
      await get().refreshFolders(accountId);
      return path;
    },

    async renameFolder(accountId: string, path: string, newName: string) {
      const api = get().api;
      if (!api) return;
      const folder = (get().folders[accountId] ?? []).find((f) => f.path === path);
      const delimiter = folder?.delimiter || '/';
      const at = path.lastIndexOf(delimiter);
      const to = at >= 0 ? path.slice(0, at + delimiter.length) + newName : newName;
      if (to === path) return;
      try {
        await api.renameFolder(accountId, path, to);
      } catch (err) {
        errorNotice(ctx, get(), err);
        return;
      }
      saveOrder(renameInFolderOrder(get().prefs.folderOrder, accountId, path, to, delimiter));
      await get().refreshFolders(accountId);
      const favorites = get().prefs.favorites;
      if (favorites) {
        const moved = favorites.map((f) =>
          f.accountId === accountId && isInside(f.path, path, delimiter) ? { ...f, path: to + f.path.slice(path.length) } : f,
        );
        if (moved.some((f, i) => f !== favorites[i])) savePrefsPatch({ favorites: moved });
      }
      const current = get().current;
      if (current?.accountId === accountId && isInside(current.folder, path, delimiter)) {
        get().selectFolder(accountId, to + current.folder.slice(path.length));
      }
    },

    async deleteFolder(accountId: string, path: string) {
      const api = get().api;
      if (!api) return;
      const folder = (get().folders[accountId] ?? []).find((f) => f.path === path);
      const delimiter = folder?.delimiter ?? '/';
      try {
        await api.deleteFolder(accountId, path);
      } catch (err) {
        errorNotice(ctx, get(), err);
        return;
      }
      saveOrder(removeFromFolderOrder(get().prefs.folderOrder, accountId, path, delimiter));
      await get().refreshFolders(accountId);
      const current = get().current;
      if (current?.accountId === accountId && isInside(current.folder, path, delimiter)) selectInbox(accountId);
    },

    toggleFavorite(accountId: string, path: string) {
      const list = favoritesNow();
      const has = list.some((f) => f.accountId === accountId && f.path === path);
      savePrefsPatch({
        favorites: has ? list.filter((f) => !(f.accountId === accountId && f.path === path)) : [...list, { accountId, path }],
      });
    },
    reorderFavorite(accountId: string, path: string, step: -1 | 1) {
      const list = favoritesNow();
      const next = moveFavoriteBy(list, isShown, { accountId, path }, step);
      if (next !== list) savePrefsPatch({ favorites: [...next] });
    },
    dropFavorite(ref: FolderRef, targetRef: FolderRef, side: 'before' | 'after') {
      const list = favoritesNow();
      const next = dropFavoriteAt(list, ref, targetRef, side);
      if (next !== list) savePrefsPatch({ favorites: [...next] });
    },
    reorderFolder(accountId: string, path: string, step: -1 | 1) {
      saveOrder(moveFolderBy(get().prefs.folderOrder, accountId, rowsOf(accountId), path, step));
    },
    dropFolder(accountId: string, path: string, targetPath: string, side: 'before' | 'after') {
      saveOrder(dropFolderAt(get().prefs.folderOrder, accountId, rowsOf(accountId), path, targetPath, side));
    },
    sortSubfolders(accountId: string, level = '') {
      saveOrder(sortSubfoldersAz(get().prefs.folderOrder, accountId, level));
    },
    resetFolderOrder(accountId: string) {
      saveOrder(resetAccountOrder(get().prefs.folderOrder, accountId));
    },

    async loadMailRules(accountId: string) {
      const api = get().api;
      if (!api) throw new Error('no mail api');
      const request = (rulesRequests.get(accountId) ?? 0) + 1;
      rulesRequests.set(accountId, request);
      const info: MailRulesInfo = await api.getMailRules(accountId);
      if (rulesRequests.get(accountId) === request && hasAccount(get(), accountId)) {
        set((s) => ({ mailRules: { ...s.mailRules, [accountId]: info } }));
      }
      return info;
    },

    async saveMailRules(accountId: string, rules: Parameters<MailApi['saveMailRules']>[1]) {
      const api = get().api;
      if (!api) throw new Error('no mail api');
      const request = (rulesRequests.get(accountId) ?? 0) + 1;
      rulesRequests.set(accountId, request);
      await api.saveMailRules(accountId, rules);
      if (rulesRequests.get(accountId) === request && hasAccount(get(), accountId)) {
        set((s) => ({ mailRules: { ...s.mailRules, [accountId]: { supported: true, rules, reason: null } } }));
      }
    },

    loadAddressBook() {
      const api = get().api;
      if (!api || get().addressBook) return Promise.resolve();
      if (bookLoad?.api === api) return bookLoad.promise;
      const promise = (async () => {
        try {
          const raw = await api.getAddressBook();
          if (get().api === api && !get().addressBook) set({ addressBook: normalizeAddressBook(raw), addressBookFailed: false });
        } catch (err) {
          if (get().api === api) {
            set({ addressBookFailed: true });
            errorNotice(ctx, get(), err);
          }
        } finally {
          if (bookLoad?.api === api && !get().addressBook) bookLoad = null;
        }
      })();
      bookLoad = { api, promise };
      return promise;
    },

    async changeAddressBook(edit: (book: AddressBook) => AddressBook) {
      const api = get().api;
      if (!api) return false;
      await get().loadAddressBook();
      const book = get().addressBook;
      if (!book || get().api !== api) return false;
      const next = edit(book);
      if (jsonByteLength(next) > ADDRESS_BOOK_MAX_BYTES) {
        ctx.notices.emit({ title: get().t('ctTooLarge'), intent: 'error' });
        return false;
      }
      set({ addressBook: next });
      // Saves run one after another, in the order of the changes.
      const save = bookSaves.then(() => api.saveAddressBook(next));
      bookSaves = save.catch(() => undefined);
      try {
        await save;
        return true;
      } catch (err) {
        if (get().addressBook === next) set({ addressBook: book });
        const code = (err as { code?: unknown } | null)?.code;
        if (code === 'tooLarge') ctx.notices.emit({ title: get().t('ctTooLarge'), intent: 'error' });
        else errorNotice(ctx, get(), err);
        return false;
      }
    },

  };
}

export type { AccountView };
export { accountOf };
