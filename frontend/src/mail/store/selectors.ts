// What the message list shows. Lists are memoised on the identity of their inputs: a selector that hands React
// a new array for the same state makes it render for ever.
import type { MessageSummary } from '../../desktop/types';
import { hasCategory, isPinned } from '../categories/keywords';
import { threadMessages, type MessageThread } from '../threads/thread_messages';
import { threadRows, type ThreadRow } from '../threads/thread_rows';
import { activeAccount, pageOf, roleFolder } from './store_helpers';
import type { MailData } from './store_types';

function memo<A extends unknown[], R>(inputs: (s: MailData) => readonly [...A], compute: (...args: A) => R): (s: MailData) => R {
  let last: readonly unknown[] | null = null;
  let result: R;
  return (s) => {
    const next = inputs(s);
    if (last && next.length === last.length && next.every((v, i) => Object.is(v, last![i]))) return result;
    last = next as A;
    result = compute(...(next as A));
    return result;
  };
}

const EMPTY: MessageSummary[] = [];

function currentRole(s: MailData) {
  if (!s.current) return null;
  return (s.folders[s.current.accountId] ?? []).find((f) => f.path === s.current!.folder)?.role ?? null;
}

function pinnedFirst<T>(list: readonly T[], pinned: (item: T) => boolean): T[] {
  if (!list.some(pinned)) return list as T[];
  return [...list.filter(pinned), ...list.filter((x) => !pinned(x))];
}

export const visibleBaseList = memo(
  (s: MailData) =>
    [
      s.search?.results ?? null,
      s.current ? pageOf(s, s.current.accountId, s.current.folder)?.items ?? EMPTY : EMPTY,
      currentRole(s) === 'inbox' && s.prefs.focusedInbox ? s.tab : null,
    ] as const,
  (results, items, tab): MessageSummary[] => {
    if (results) return results;
    const shown = tab === null ? items : items.filter((m) => (tab === 'other' ? m.isBulk : !m.isBulk));
    return pinnedFirst(shown, isPinned);
  },
);

function accountEmail(s: MailData): string {
  const id = activeAccount(s);
  return s.accounts.find((a) => a.id === id)?.email.toLowerCase() ?? '';
}

type Predicate = (m: MessageSummary) => boolean;

export const messageFilter = memo(
  (s: MailData) => [s.filter, s.categoryFilter, accountEmail(s)] as const,
  (filter, category, email): Predicate | null => {
    const quick: Predicate | null =
      filter === 'unread'
        ? (m) => !m.flags.seen
        : filter === 'flagged'
          ? (m) => m.flags.flagged
          : filter === 'toMe'
            ? (m) => email !== '' && [...m.to, ...m.cc].some((a) => a.email.toLowerCase() === email)
            : filter === 'attachments'
              ? (m) => m.hasAttachments
              : filter === 'highImportance'
                ? (m) => m.importance === 'high'
                : null;
    if (category === null) return quick;
    const byCategory: Predicate = (m) => hasCategory(m.flags.keywords, category);
    return quick ? (m) => quick(m) && byCategory(m) : byCategory;
  },
);

const isOpen = (s: Pick<MailData, 'openUid' | 'openFolder'>, m: MessageSummary) =>
  s.openUid !== null && m.uid === s.openUid && m.folder === s.openFolder;

export const visibleMessages = memo(
  (s: MailData) => [visibleBaseList(s), messageFilter(s), s.openUid, s.openFolder] as const,
  (base, filter, openUid, openFolder): MessageSummary[] =>
    filter ? base.filter((m) => filter(m) || isOpen({ openUid, openFolder }, m)) : base,
);

export function conversationViewActive(s: MailData): boolean {
  return s.prefs.conversationView && !s.search && s.current !== null && currentRole(s) !== 'drafts';
}

export const visibleThreads = memo(
  (s: MailData) => [visibleBaseList(s), messageFilter(s), s.openUid, s.openFolder] as const,
  (base, filter, openUid, openFolder): MessageThread[] => {
    let threads = threadMessages(base);
    threads = pinnedFirst(threads, (t) => t.pinned);
    if (!filter) return threads;
    return threads.filter((t) => t.messages.some((m) => filter(m) || isOpen({ openUid, openFolder }, m)));
  },
);

export const visibleRows = memo(
  (s: MailData) => [visibleThreads(s), s.expandedThreads] as const,
  (threads, expanded): ThreadRow[] => threadRows(threads, expanded),
);

export function selectedRowIndex(s: MailData, rows: readonly ThreadRow[]): number {
  if (s.selected.length === 0) return -1;
  const target = s.selected.length === 1 ? s.selected[0]! : (s.anchor ?? s.selected[0]!);
  const hit = (m: MessageSummary) => m.folder === target.folder && m.uid === target.uid;
  if (s.selected.length === 1) {
    const own = rows.findIndex((r) => r.kind === 'message' && hit(r.message));
    if (own >= 0) return own;
  }
  return rows.findIndex((r) => r.kind === 'thread' && r.thread.messages.some(hit));
}

export function trashFolder(s: MailData, accountId: string) {
  return roleFolder(s, accountId, 'trash');
}
