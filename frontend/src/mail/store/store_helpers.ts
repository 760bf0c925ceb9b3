import type { AccountView, Folder, MessageSummary } from '../../desktop/types';
import { describeError } from '../../i18n/describe_error';
import type { Notice } from '../../i18n/toast_bus';
import { folderByRole } from '../folders/folder_label';
import type { Role } from '../folders/folder_label';
import { listKey, refKey, type MailData, type MessagePage, type MessageRef, type Refs, type StoreContext } from './store_types';

export function inboxPath(folders: readonly Folder[] | undefined): string {
  return (folders && folderByRole(folders, 'inbox')?.path) || 'INBOX';
}

export function roleFolder(state: MailData, accountId: string, role: Role): Folder | undefined {
  return folderByRole(state.folders[accountId] ?? [], role);
}

export function hasAccount(state: MailData, accountId: string): boolean {
  return state.accounts.some((a) => a.id === accountId);
}

export function accountOf(state: MailData, accountId: string | null | undefined): AccountView | undefined {
  return accountId ? state.accounts.find((a) => a.id === accountId) : undefined;
}

/** The account of the search when one is shown, else that of the current folder. */
export function activeAccount(state: MailData): string | null {
  return state.search?.accountId ?? state.current?.accountId ?? null;
}

export function isComposeWindow(state: MailData): boolean {
  return state.popOut !== null;
}

export function emptyPage(): MessagePage {
  return { items: [], loading: false, done: false, error: null, loadedAt: 0 };
}

export function withPage(state: MailData, key: string, page: MessagePage): Pick<MailData, 'lists'> {
  return { lists: { ...state.lists, [key]: page } };
}

export function pageOf(state: MailData, accountId: string, folder: string): MessagePage | undefined {
  return state.lists[listKey(accountId, folder)];
}

export function errorNotice(ctx: StoreContext, state: MailData, error: unknown, title?: string): void {
  const text = describeError(error, state.t);
  const notice: Notice = title ? { title, body: text, intent: 'error' } : { title: text, intent: 'error' };
  ctx.notices.emit(notice);
}

/** Refs of the active account: a bare uid is the search result of that uid, else the current folder's. */
export function normalizeRefs(state: MailData, refs: Refs): MessageRef[] {
  const out: MessageRef[] = [];
  const seen = new Set<string>();
  let byUid: Map<number, MessageSummary> | null = null;
  for (const entry of refs) {
    let ref: MessageRef | null = null;
    if (typeof entry === 'number') {
      if (state.search) {
        if (!byUid) {
          byUid = new Map();
          for (const m of state.search.results) if (!byUid.has(m.uid)) byUid.set(m.uid, m);
        }
        const hit = byUid.get(entry);
        if (hit) ref = { folder: hit.folder, uid: hit.uid };
      } else if (state.current) {
        ref = { folder: state.current.folder, uid: entry };
      }
    } else if (entry && typeof entry.folder === 'string' && Number.isInteger(entry.uid)) {
      ref = { folder: entry.folder, uid: entry.uid };
    }
    if (!ref) continue;
    const key = refKey(ref.folder, ref.uid);
    if (!seen.has(key)) {
      seen.add(key);
      out.push(ref);
    }
  }
  return out;
}

/** The messages of the current view: the search results, else the current folder's page. */
export function viewMessages(state: MailData): MessageSummary[] {
  if (state.search) return state.search.results;
  if (!state.current) return [];
  return pageOf(state, state.current.accountId, state.current.folder)?.items ?? [];
}

/** Every copy of a message the window holds: the view, the folder's page and the open conversation. */
export function findMessage(state: MailData, accountId: string, ref: MessageRef): MessageSummary | undefined {
  const match = (m: MessageSummary) => m.folder === ref.folder && m.uid === ref.uid;
  if (activeAccount(state) === accountId) {
    const inView = viewMessages(state).find(match);
    if (inView) return inView;
  }
  return (
    pageOf(state, accountId, ref.folder)?.items.find(match) ??
    (state.conversation?.accountId === accountId ? state.conversation.messages.find(match) : undefined)
  );
}

/** findMessage for many messages at once: each list it looks in is indexed once, on first use. */
export function messageFinder(state: MailData, accountId: string): (ref: MessageRef) => MessageSummary | undefined {
  const indexes = new Map<readonly MessageSummary[], Map<string, MessageSummary>>();
  const lookup = (list: readonly MessageSummary[] | undefined, key: string) => {
    if (!list) return undefined;
    let index = indexes.get(list);
    if (!index) {
      index = new Map();
      for (const m of list) {
        const k = refKey(m.folder, m.uid);
        if (!index.has(k)) index.set(k, m);
      }
      indexes.set(list, index);
    }
    return index.get(key);
  };
  const view = activeAccount(state) === accountId ? viewMessages(state) : undefined;
  const conversation = state.conversation?.accountId === accountId ? state.conversation.messages : undefined;
  return (ref) => {
    const key = refKey(ref.folder, ref.uid);
    return lookup(view, key) ?? lookup(pageOf(state, accountId, ref.folder)?.items, key) ?? lookup(conversation, key);
  };
}

export function groupByFolder(refs: readonly MessageRef[]): Map<string, number[]> {
  const groups = new Map<string, number[]>();
  for (const r of refs) {
    const list = groups.get(r.folder);
    if (list) list.push(r.uid);
    else groups.set(r.folder, [r.uid]);
  }
  return groups;
}

export function isInside(path: string, folder: string, delimiter: string | null): boolean {
  return path === folder || (!!delimiter && path.startsWith(folder + delimiter));
}

/** Newest first by uid, one entry per uid. */
export function mergeByUid(items: readonly MessageSummary[], added: readonly MessageSummary[]): MessageSummary[] {
  const byUid = new Map<number, MessageSummary>();
  for (const m of items) byUid.set(m.uid, m);
  for (const m of added) byUid.set(m.uid, m);
  return [...byUid.values()].sort((a, b) => b.uid - a.uid);
}
