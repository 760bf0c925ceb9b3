// Selection, opening messages and conversations, and search.
import type { MessageSummary } from '../../desktop/types';
import { describeError } from '../../i18n/describe_error';
import { isValidDay } from '../../shared/dates/valid_day';
import { formatSearchQuery } from '../search/format_search';
import { parseSearchQuery, unknownFilters } from '../search/parse_search';
import { addRecentSearch } from '../search/recent_searches';
import { hasSearchTerms, normaliseCriteria, type SearchCriteria } from '../search/search_criteria';
import type { MessageThread } from '../threads/thread_messages';
import { messageToOpen } from '../threads/thread_rows';
import { conversationViewActive, visibleMessages, visibleThreads } from './selectors';
import { activeAccount, errorNotice, hasAccount, viewMessages } from './store_helpers';
import {
  detailKey,
  refKey,
  sameRef,
  type ConversationState,
  type GetState,
  type MailData,
  type MessageRef,
  type SelectMode,
  type SetState,
  type StoreContext,
} from './store_types';

const refOf = (m: MessageSummary): MessageRef => ({ folder: m.folder, uid: m.uid });
const keyOf = (m: MessageSummary) => refKey(m.folder, m.uid);
const CLOSED = { openUid: null, openFolder: null, conversation: null } as const;

/** One entry per message, the second list winning, oldest first by date text, then uid. */
export function mergeConversation(first: readonly MessageSummary[], second: readonly MessageSummary[]): MessageSummary[] {
  const byKey = new Map<string, MessageSummary>();
  for (const m of first) byKey.set(keyOf(m), m);
  for (const m of second) byKey.set(keyOf(m), m);
  return [...byKey.values()].sort((a, b) => {
    const da = a.date ?? '';
    const db = b.date ?? '';
    return da < db ? -1 : da > db ? 1 : a.uid - b.uid;
  });
}

export function findInView(s: MailData, uid: number, folder?: string): MessageSummary | undefined {
  return viewMessages(s).find((m) => m.uid === uid && (folder === undefined || m.folder === folder));
}

/** A composer without unsaved changes closes when a message opens; one with changes stays. */
function composeAfterOpen(s: MailData): Pick<MailData, 'compose'> {
  return { compose: s.compose && s.compose.dirty ? s.compose : null };
}

export function listActions(set: SetState, get: GetState, ctx: StoreContext) {
  let searchId = 0;

  const markReadIfOpen = (accountId: string, message: MessageSummary) => {
    const s = get();
    if (!s.prefs.markReadOnOpen || s.compose) return;
    const latest =
      findInView(s, message.uid, message.folder) ?? s.conversation?.messages.find((m) => sameRef(refOf(m), refOf(message)));
    if (!latest || latest.flags.seen) return;
    if (s.openUid !== message.uid || s.openFolder !== message.folder || activeAccount(s) !== accountId) return;
    void get().setFlags([refOf(message)], { seen: true });
  };

  const loadDetail = async (accountId: string, message: MessageSummary) => {
    const api = get().api;
    if (!api) return;
    const key = detailKey(accountId, message.folder, message.uid);
    if (!get().details[key]) {
      try {
        const detail = await api.getMessage(accountId, message.folder, message.uid);
        if (!hasAccount(get(), accountId)) return;
        set((s) => ({ details: { ...s.details, [key]: detail } }));
      } catch (err) {
        const s = get();
        if (s.openUid === message.uid && s.openFolder === message.folder) set({ detailError: describeError(err, s.t) });
        return;
      }
    }
    markReadIfOpen(accountId, message);
  };

  const openConversation = (thread: MessageThread, message: MessageSummary, selectWholeThread: boolean) => {
    const s = get();
    const current = s.current;
    if (!current) return;
    const oldestFirst = [...thread.messages].reverse();
    const same =
      s.conversation &&
      s.conversation.id === thread.id &&
      s.conversation.accountId === current.accountId &&
      s.conversation.folder === current.folder;
    let conversation: ConversationState;
    if (same) {
      const kept = s.conversation!;
      const key = keyOf(message);
      conversation = {
        ...kept,
        anchor: refOf(message),
        messages: mergeConversation(kept.messages, oldestFirst),
        expanded: kept.expanded.includes(key) ? kept.expanded : [...kept.expanded, key],
      };
    } else {
      conversation = {
        id: thread.id,
        accountId: current.accountId,
        folder: current.folder,
        anchor: refOf(message),
        messages: oldestFirst,
        expanded: [keyOf(message)],
        loading: true,
      };
    }
    set({
      conversation,
      openUid: message.uid,
      openFolder: message.folder,
      selected: selectWholeThread ? thread.messages.map(refOf) : [refOf(message)],
      anchor: refOf(thread.latest),
      detailError: null,
      ...composeAfterOpen(s),
    });
    if (!same) void fetchConversation(conversation, message);
    void loadDetail(current.accountId, message);
  };

  const fetchConversation = async (conv: ConversationState, message: MessageRef) => {
    const api = get().api;
    if (!api) return;
    const still = () => {
      const c = get().conversation;
      return c !== null && c.id === conv.id && c.accountId === conv.accountId && c.folder === conv.folder ? c : null;
    };
    try {
      const found = await api.conversation(conv.accountId, conv.folder, message.uid);
      const c = still();
      if (!c) return;
      const list = Array.isArray(found) ? found : [];
      set({ conversation: { ...c, messages: mergeConversation(list, c.messages), loading: false } });
    } catch {
      const c = still();
      if (c) set({ conversation: { ...c, loading: false } });
    }
  };

  const openMessage = (uid: number | null, folder?: string) => {
    if (uid === null) {
      set(CLOSED);
      return;
    }
    const s = get();
    const message = findInView(s, uid, folder);
    const accountId = activeAccount(s);
    if (!message || !accountId) return;
    if (conversationViewActive(s)) {
      const thread = visibleThreads(s).find((t) => t.messages.some((m) => sameRef(refOf(m), refOf(message))));
      if (thread) {
        openConversation(thread, message, false);
        return;
      }
    }
    set({
      openUid: message.uid,
      openFolder: message.folder,
      conversation: null,
      selected: [refOf(message)],
      anchor: refOf(message),
      detailError: null,
      ...composeAfterOpen(s),
    });
    if (message.flags.draft && !message.sendAt) {
      void get().startCompose('draft', refOf(message));
      return;
    }
    void loadDetail(accountId, message);
  };

  return {
    openMessage,

    select(uid: number, mode: SelectMode, folder?: string) {
      const s = get();
      const message = findInView(s, uid, folder);
      if (!message) return;
      const ref = refOf(message);
      if (mode === 'single') {
        openMessage(message.uid, message.folder);
        return;
      }
      if (mode === 'toggle') {
        const has = s.selected.some((r) => sameRef(r, ref));
        const selected = has ? s.selected.filter((r) => !sameRef(r, ref)) : [...s.selected, ref];
        if (selected.length === 1) {
          openMessage(selected[0]!.uid, selected[0]!.folder);
          return;
        }
        set({ selected, anchor: ref, ...CLOSED });
        return;
      }
      const list = visibleMessages(s);
      const from = s.anchor ? list.findIndex((m) => sameRef(refOf(m), s.anchor!)) : -1;
      const to = list.findIndex((m) => sameRef(refOf(m), ref));
      if (from < 0 || to < 0) {
        set({ selected: [ref], anchor: ref, ...CLOSED });
        return;
      }
      const [a, b] = from <= to ? [from, to] : [to, from];
      set({ selected: list.slice(a, b + 1).map(refOf), ...CLOSED });
    },

    selectThread(threadId: string, mode: SelectMode) {
      const s = get();
      if (!conversationViewActive(s)) return;
      const threads = visibleThreads(s);
      const thread = threads.find((t) => t.id === threadId);
      if (!thread) return;
      const refs = thread.messages.map(refOf);
      const isSelected = (r: MessageRef) => s.selected.some((x) => sameRef(x, r));
      if (mode === 'single') {
        openConversation(thread, messageToOpen(thread), true);
        return;
      }
      if (mode === 'toggle') {
        const all = refs.every(isSelected);
        const selected = all
          ? s.selected.filter((r) => !refs.some((x) => sameRef(x, r)))
          : [...s.selected, ...refs.filter((r) => !isSelected(r))];
        const whole = threads.filter((t) => t.messages.every((m) => selected.some((r) => sameRef(r, refOf(m)))));
        if (whole.length === 1 && whole[0]!.messages.length === selected.length) {
          openConversation(whole[0]!, messageToOpen(whole[0]!), true);
          return;
        }
        set({ selected, anchor: refOf(thread.latest), ...CLOSED });
        return;
      }
      const from = s.anchor ? threads.findIndex((t) => t.messages.some((m) => sameRef(refOf(m), s.anchor!))) : -1;
      const to = threads.indexOf(thread);
      if (from < 0) {
        set({ selected: refs, anchor: refOf(thread.latest), ...CLOSED });
        return;
      }
      const [a, b] = from <= to ? [from, to] : [to, from];
      set({ selected: threads.slice(a, b + 1).flatMap((t) => t.messages.map(refOf)), ...CLOSED });
    },

    toggleThread(threadId: string, expand?: boolean) {
      const s = get();
      const open = s.expandedThreads.includes(threadId);
      const want = expand ?? !open;
      if (want === open) return;
      set({ expandedThreads: want ? [...s.expandedThreads, threadId] : s.expandedThreads.filter((id) => id !== threadId) });
    },

    selectAll(messages: readonly MessageSummary[]) {
      set({ selected: messages.map(refOf), ...CLOSED });
    },

    clearSelection() {
      set({ selected: [], ...CLOSED });
    },

    toggleConversationMessage(message: MessageSummary) {
      const s = get();
      const conv = s.conversation;
      if (!conv) return;
      const key = keyOf(message);
      if (conv.expanded.includes(key)) {
        set({ conversation: { ...conv, expanded: conv.expanded.filter((k) => k !== key) } });
        return;
      }
      set({
        conversation: { ...conv, expanded: [...conv.expanded, key] },
        openUid: message.uid,
        openFolder: message.folder,
        detailError: null,
      });
      void loadDetail(conv.accountId, message);
    },

    async reloadConversation() {
      const conv = get().conversation;
      if (conv) await fetchConversation(conv, conv.anchor);
    },

    async runSearch(input: string | SearchCriteria, scope?: 'all' | 'folder') {
      const s = get();
      const criteria = typeof input === 'string' ? parseSearchQuery(input) : normaliseCriteria(input);
      if (!hasSearchTerms(criteria)) {
        get().clearSearch();
        return;
      }
      for (const day of [criteria.since, criteria.before]) {
        if (day !== undefined && !isValidDay(day)) {
          ctx.notices.emit({ title: s.t('advBadDate'), intent: 'error' });
          return;
        }
      }
      const accountId = s.current?.accountId ?? s.accounts[0]?.id;
      if (!accountId) return;
      let chosen = scope ?? s.search?.scope ?? 'all';
      const folder = chosen === 'folder' ? (s.search?.folder ?? s.current?.folder ?? null) : null;
      if (folder === null) chosen = 'all';
      const unknown =
        typeof input === 'string'
          ? unknownFilters(input)
          : s.search && s.search.query === criteria.text
            ? s.search.unknown
            : unknownFilters(criteria.text);
      const id = ++searchId;
      set({
        search: { query: criteria.text, criteria, unknown, accountId, scope: chosen, folder, results: [], loading: true, id },
        selected: [],
        anchor: null,
        view: 'mail',
        ...CLOSED,
      });
      const api = s.api;
      if (!api) return;
      try {
        const results = await api.searchQuery(accountId, criteria, folder);
        const now = get();
        if (now.search?.id !== id) return;
        set({ search: { ...now.search, results: Array.isArray(results) ? results : [], loading: false } });
        const account = now.accounts.find((a) => a.id === accountId);
        if (account) addRecentSearch(account.email, formatSearchQuery(criteria, now.prefs.lang), ctx.storage);
      } catch (err) {
        const now = get();
        if (now.search?.id !== id) return;
        errorNotice(ctx, now, err);
        set({ search: { ...now.search, loading: false } });
      }
    },

    clearSearch() {
      set({ search: null, selected: [], anchor: null, ...CLOSED });
    },

    /** Internal to the change actions: open the thread chosen after a removal. */
    openThreadAfterRemoval(thread: MessageThread) {
      openConversation(thread, messageToOpen(thread), true);
    },
  };
}
