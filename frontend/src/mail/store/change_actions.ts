// Changes to messages. Optimistic: the view, the counts and the badge change before the back end is asked, and a
// failure puts back what it can and refreshes what it cannot.
import type { FlagChange, Flags, MessageSummary } from '../../desktop/types';
import { describeError } from '../../i18n/describe_error';
import type { NoticeAction } from '../../i18n/toast_bus';
import { isolateAuto } from '../../shared/format/bidi';
import { formatWhen } from '../../shared/format/format_date';
import { formatNumber } from '../../shared/format/format_number';
import { accountCategories, isCategoryNameTaken, type Category } from '../categories/categories';
import { categoryKeyword, isValidCategoryName } from '../categories/category_keyword';
import { isPinned, applyFlagChange, hasKeyword, PIN_KEYWORD } from '../categories/keywords';
import { folderLabel } from '../folders/folder_label';
import { normaliseMessageId } from '../threads/message_keys';
import { isReceiptAnswered, rememberReceiptAnswered } from './receipts_answered';
import { conversationViewActive, visibleMessages, visibleThreads } from './selectors';
import {
  accountOf,
  activeAccount,
  errorNotice,
  findMessage,
  groupByFolder,
  hasAccount,
  messageFinder,
  normalizeRefs,
  pageOf,
  roleFolder,
  withPage,
} from './store_helpers';
import {
  detailKey,
  listKey,
  refKey,
  sameRef,
  type GetState,
  type MailData,
  type MessageRef,
  type Refs,
  type SetState,
  type StoreContext,
} from './store_types';

const SNOOZE_STEP_MS = 900000;
const MARK_READ_PAGE = 200;
const MARK_READ_MAX_PAGES = 100;
const RENAME_MAX_PAGES = 40;

const refOf = (m: MessageSummary): MessageRef => ({ folder: m.folder, uid: m.uid });
const rfc3339 = (ms: number) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');

interface MoveSpec {
  accountId: string;
  refs: MessageRef[];
  /** Where the messages go: the undo looks for them there, and its page is refreshed afterwards. */
  dest: string | null;
  /** The messages that can come back from dest. */
  undoable: readonly MessageRef[];
  call: (folder: string, uids: number[]) => Promise<unknown>;
  success: string;
}

export function changeActions(set: SetState, get: GetState, ctx: StoreContext) {
  const receiptsRunning = new Set<string>();

  /** Every copy the window holds of the account's messages that match: pages, conversation, search, details. */
  const mapCopies = (accountId: string, refs: readonly MessageRef[], fn: (m: MessageSummary) => MessageSummary) => {
    const wanted = new Set(refs.map((r) => refKey(r.folder, r.uid)));
    const hit = (m: MessageSummary) => wanted.has(refKey(m.folder, m.uid));
    const mapList = <T extends MessageSummary>(list: T[]): T[] => {
      let changed = false;
      const next = list.map((m) => {
        if (!hit(m)) return m;
        changed = true;
        return fn(m) as T;
      });
      return changed ? next : list;
    };
    set((s) => {
      const lists = { ...s.lists };
      for (const folder of new Set(refs.map((r) => r.folder))) {
        const key = listKey(accountId, folder);
        ctx.flagEdits?.set(key, (ctx.flagEdits.get(key) ?? 0) + 1);
        const page = lists[key];
        if (page) lists[key] = { ...page, items: mapList(page.items) };
      }
      const details = { ...s.details };
      for (const r of refs) {
        const key = detailKey(accountId, r.folder, r.uid);
        const d = details[key];
        if (d) details[key] = fn(d) as typeof d;
      }
      return {
        lists,
        details,
        conversation:
          s.conversation?.accountId === accountId ? { ...s.conversation, messages: mapList(s.conversation.messages) } : s.conversation,
        search: s.search?.accountId === accountId ? { ...s.search, results: mapList(s.search.results) } : s.search,
      };
    });
  };

  const changeCounts = (accountId: string, folder: string, total: number, unread: number) => {
    set((s) => {
      const list = s.folders[accountId];
      if (!list) return {};
      return {
        folders: {
          ...s.folders,
          [accountId]: list.map((f) =>
            f.path === folder
              ? { ...f, total: Math.max(0, f.total + total), unread: Math.max(0, f.unread + unread) }
              : f,
          ),
        },
      };
    });
  };

  /** False, with the warning, when a message lies in a folder that keeps no custom keywords. */
  const keywordsSupported = (accountId: string, refs: readonly MessageRef[]) => {
    const s = get();
    const refused = new Set((s.folders[accountId] ?? []).filter((f) => f.keywords === false).map((f) => f.path));
    if (refused.size > 0 && refs.some((r) => refused.has(r.folder))) {
      ctx.notices.emit({ title: s.t('keywordsUnsupported'), intent: 'warning' });
      return false;
    }
    return true;
  };

  const target = (refs: Refs) => {
    const s = get();
    const accountId = activeAccount(s);
    const list = normalizeRefs(s, refs);
    return accountId && list.length > 0 ? { accountId, list } : null;
  };

  /** Takes messages out of the view before the back end answers, and opens what comes next. */
  const removeFromView = (accountId: string, refs: readonly MessageRef[]) => {
    const s = get();
    const gone = (m: MessageSummary) => refs.some((r) => sameRef(r, refOf(m)));
    const threadView = conversationViewActive(s);
    let nextThreadAt = -1;
    let nextMessageAt = -1;
    const conv = s.conversation;
    if (threadView) {
      const threads = visibleThreads(s);
      const at = conv ? threads.findIndex((t) => t.id === conv.id) : -1;
      if (at >= 0 && threads[at]!.messages.every(gone)) nextThreadAt = at;
    } else if (s.openUid !== null) {
      const list = visibleMessages(s);
      const at = list.findIndex((m) => m.uid === s.openUid && m.folder === s.openFolder);
      if (at >= 0 && gone(list[at]!)) nextMessageAt = at;
    }
    for (const [folder, uids] of groupByFolder(refs)) {
      const page = pageOf(get(), accountId, folder);
      const unseen = uids.filter((uid) => {
        const m = findMessage(get(), accountId, { folder, uid });
        return m !== undefined && !m.flags.seen;
      }).length;
      if (page) {
        const key = listKey(accountId, folder);
        set((st) => withPage(st, key, { ...page, items: page.items.filter((m) => !gone(m)) }));
      }
      changeCounts(accountId, folder, -uids.length, -unseen);
    }
    set((st) => {
      const patch: Partial<MailData> = {
        search: st.search ? { ...st.search, results: st.search.results.filter((m) => !gone(m)) } : null,
        selected: st.selected.filter((r) => !refs.some((x) => sameRef(x, r))),
      };
      if (!threadView) {
        if (st.openUid !== null && refs.some((r) => r.uid === st.openUid && r.folder === st.openFolder)) {
          Object.assign(patch, { openUid: null, openFolder: null, conversation: null });
        }
      } else if (st.conversation && st.conversation.accountId === accountId) {
        const left = st.conversation.messages.filter((m) => !gone(m));
        if (left.length === 0 || nextThreadAt >= 0) {
          Object.assign(patch, { openUid: null, openFolder: null, conversation: null });
        } else if (left.length !== st.conversation.messages.length) {
          const keys = new Set(left.map((m) => refKey(m.folder, m.uid)));
          const openStays = left.some((m) => m.uid === st.openUid && m.folder === st.openFolder);
          const newest = left[left.length - 1]!;
          Object.assign(patch, {
            conversation: { ...st.conversation, messages: left, expanded: st.conversation.expanded.filter((k) => keys.has(k)) },
            ...(openStays ? {} : { openUid: newest.uid, openFolder: newest.folder }),
          });
        }
      }
      return patch;
    });
    get().updateBadge();
    if (nextThreadAt >= 0) {
      const threads = visibleThreads(get());
      const next = threads[Math.min(nextThreadAt, threads.length - 1)];
      if (next) get().openThreadAfterRemoval(next);
    } else if (nextMessageAt >= 0) {
      const list = visibleMessages(get());
      const next = list[Math.min(nextMessageAt, list.length - 1)];
      if (next) get().openMessage(next.uid, next.folder);
    }
  };

  const refreshIfCached = (accountId: string, folder: string | undefined) => {
    if (folder && pageOf(get(), accountId, folder)) void get().refreshList(accountId, folder);
  };

  const undoMove = async (accountId: string, candidates: MessageSummary[], dest: string, highest: number) => {
    const api = get().api;
    if (!api) return;
    const sources = new Map<string, string[]>();
    for (const c of candidates) {
      const id = normaliseMessageId(c.messageId);
      if (!id) continue;
      const list = sources.get(id);
      if (list) list.push(c.folder);
      else sources.set(id, [c.folder]);
    }
    let firstError: unknown = null;
    let moved = 0;
    try {
      const listed = await api.listMessages(accountId, dest, { limit: Math.max(50, candidates.length * 2) });
      const back = new Map<string, number[]>();
      for (const m of listed) {
        const folders = sources.get(normaliseMessageId(m.messageId));
        if (m.uid <= highest || !folders || folders.length === 0) continue;
        const folder = folders.shift()!;
        const uids = back.get(folder);
        if (uids) uids.push(m.uid);
        else back.set(folder, [m.uid]);
      }
      for (const [folder, uids] of back) {
        try {
          await api.moveMessages(accountId, dest, uids, folder);
          moved += uids.length;
        } catch (err) {
          firstError ??= err;
        }
      }
    } catch (err) {
      firstError = err;
    }
    const s = get();
    if (moved === 0) {
      ctx.notices.emit({ title: firstError ? describeError(firstError, s.t) : s.t('undoFailed'), intent: 'error' });
    } else if (moved === candidates.length) {
      ctx.notices.emit({ title: s.t('undoneToast'), intent: 'success' });
    } else {
      ctx.notices.emit({
        title: s.t('undoPartialToast', { n: formatNumber(moved, s.prefs.lang), m: formatNumber(candidates.length, s.prefs.lang) }),
        intent: 'warning',
      });
    }
    if (!hasAccount(get(), accountId)) return;
    for (const folder of new Set(candidates.map((c) => c.folder))) refreshIfCached(accountId, folder);
    refreshIfCached(accountId, dest);
    void get().refreshFolders(accountId);
  };

  const moveLike = async (spec: MoveSpec) => {
    const api = get().api;
    if (!api) return;
    const { accountId, refs, dest } = spec;
    let candidates: MessageSummary[] = [];
    if (dest !== null && conversationViewActive(get())) {
      candidates = spec.undoable.flatMap((r) => findMessage(get(), accountId, r) ?? []);
    }
    removeFromView(accountId, refs);
    let highest = 0;
    if (candidates.length > 0 && dest !== null) {
      try {
        const cached = pageOf(get(), accountId, dest)?.items ?? [];
        const newest = await api.listMessages(accountId, dest, { limit: 1 });
        highest = Math.max(0, ...cached.map((m) => m.uid), ...newest.map((m) => m.uid));
      } catch {
        candidates = [];
      }
    }
    let lastError: unknown = null;
    const moved = new Set<string>();
    for (const [folder, uids] of groupByFolder(refs)) {
      try {
        await spec.call(folder, uids);
        moved.add(folder);
      } catch (err) {
        lastError = err;
        if (hasAccount(get(), accountId)) void get().refreshList(accountId, folder);
      }
    }
    if (!hasAccount(get(), accountId)) return;
    const s = get();
    const undoable = candidates.filter((c) => moved.has(c.folder));
    const action: NoticeAction | undefined =
      dest !== null && undoable.some((c) => normaliseMessageId(c.messageId))
        ? { label: s.t('undo'), run: () => void undoMove(accountId, undoable, dest, highest) }
        : undefined;
    if (lastError) ctx.notices.emit({ title: describeError(lastError, s.t), intent: 'error', action });
    else ctx.notices.emit({ title: spec.success, intent: 'success', action });
    refreshIfCached(accountId, dest ?? undefined);
    void get().refreshFolders(accountId);
  };

  const saveCategoryList = async (accountId: string, list: Category[] | null) => {
    try {
      await get().updateAccount(accountId, { categories: list });
      return true;
    } catch (err) {
      errorNotice(ctx, get(), err);
      return false;
    }
  };

  const checkNewName = (accountId: string, name: string, except?: Category) => {
    const s = get();
    const trimmed = name.trim();
    const key = trimmed === '' ? 'categoryNameRequired' : !isValidCategoryName(trimmed) ? 'categoryTooLong' : null;
    const list = accountCategories(accountOf(s, accountId));
    const error = key
      ? s.t(key)
      : isCategoryNameTaken(list, trimmed, s.prefs.lang, except)
        ? s.t('categoryExists', { name: isolateAuto(trimmed) })
        : null;
    if (error) ctx.notices.emit({ title: error, intent: 'error' });
    return error === null;
  };

  return {
    async setFlags(refs: Refs, change: FlagChange) {
      const picked = target(refs);
      const api = get().api;
      if (!picked || !api) return;
      const { accountId, list } = picked;
      const snapshot = new Map<string, Flags>();
      const find = messageFinder(get(), accountId);
      for (const r of list) {
        const m = find(r);
        if (m) snapshot.set(refKey(r.folder, r.uid), m.flags);
      }
      mapCopies(accountId, list, (m) => ({ ...m, flags: applyFlagChange(m.flags, change) }));
      const unreadDelta = new Map<string, number>();
      if (change.seen !== undefined) {
        for (const [folder, uids] of groupByFolder(list)) {
          const differ = uids.filter((uid) => {
            const old = snapshot.get(refKey(folder, uid));
            return old !== undefined && old.seen !== change.seen;
          }).length;
          const delta = change.seen ? -differ : differ;
          unreadDelta.set(folder, delta);
          changeCounts(accountId, folder, 0, delta);
        }
        get().updateBadge();
      }
      await Promise.all(
        [...groupByFolder(list)].map(async ([folder, uids]) => {
          try {
            await api.setFlags(accountId, folder, uids, change);
          } catch (err) {
            if (!hasAccount(get(), accountId)) return;
            errorNotice(ctx, get(), err);
            const own = uids.map((uid) => ({ folder, uid }));
            mapCopies(accountId, own, (m) => {
              const old = snapshot.get(refKey(m.folder, m.uid));
              return old ? { ...m, flags: old } : m;
            });
            const delta = unreadDelta.get(folder);
            if (delta) {
              changeCounts(accountId, folder, 0, -delta);
              get().updateBadge();
            }
            void get().refreshList(accountId, folder);
            void get().refreshFolders(accountId);
          }
        }),
      );
    },

    async togglePin(refs: Refs) {
      const picked = target(refs);
      if (!picked || !keywordsSupported(picked.accountId, picked.list)) return;
      const find = messageFinder(get(), picked.accountId);
      const found = picked.list.flatMap((r) => find(r) ?? []);
      const allPinned = found.length > 0 && found.every(isPinned);
      await get().setFlags(picked.list, allPinned ? { removeKeywords: [PIN_KEYWORD] } : { addKeywords: [PIN_KEYWORD] });
    },

    async setCategory(refs: Refs, name: string, on: boolean) {
      const picked = target(refs);
      if (!picked || !keywordsSupported(picked.accountId, picked.list)) return;
      if (!isValidCategoryName(name)) {
        ctx.notices.emit({ title: get().t('categoryTooLong'), intent: 'error' });
        return;
      }
      const account = accountOf(get(), picked.accountId);
      if (on && account && !Array.isArray(account.categories)) {
        if (!(await saveCategoryList(picked.accountId, accountCategories(account)))) return;
      }
      const keyword = categoryKeyword(name);
      await get().setFlags(picked.list, on ? { addKeywords: [keyword] } : { removeKeywords: [keyword] });
    },

    async saveCategories(accountId: string, categories: Category[] | null) {
      if (categories) {
        const seen = new Set<string>();
        const valid = categories.every((c) => {
          const id = categoryKeyword(c.name).toLowerCase();
          const ok =
            typeof c.name === 'string' &&
            c.name !== '' &&
            c.name === c.name.trim() &&
            isValidCategoryName(c.name) &&
            !seen.has(id) &&
            /^#[0-9a-fA-F]{6}$/.test(c.color);
          seen.add(id);
          return ok;
        });
        if (!valid) {
          ctx.notices.emit({ title: get().t('categoryInvalid'), intent: 'error' });
          return false;
        }
      }
      return saveCategoryList(accountId, categories);
    },

    async addCategory(accountId: string, category: { name: string; color: string }) {
      if (!checkNewName(accountId, category.name)) return false;
      const list = accountCategories(accountOf(get(), accountId));
      return get().saveCategories(accountId, [...list, { name: category.name.trim(), color: category.color }]);
    },

    async renameCategory(accountId: string, oldName: string, newName: string) {
      const trimmed = newName.trim();
      if (trimmed === oldName) return true;
      const list = accountCategories(accountOf(get(), accountId));
      const entry = list.find((c) => c.name === oldName);
      if (!checkNewName(accountId, trimmed, entry)) return false;
      if (!entry) return false;
      const renamed = list.map((c) => (c === entry ? { name: trimmed, color: c.color } : c));
      if (!(await get().saveCategories(accountId, renamed))) return false;
      const current = get().current;
      if (current?.accountId !== accountId) return true;
      for (let i = 0; i < RENAME_MAX_PAGES; i++) {
        const page = pageOf(get(), accountId, current.folder);
        if (!page || page.done || page.error) break;
        const before = page.items.length;
        await get().loadList(accountId, current.folder, true);
        if ((pageOf(get(), accountId, current.folder)?.items.length ?? 0) === before) break;
      }
      const oldKeyword = categoryKeyword(oldName);
      const tagged = (pageOf(get(), accountId, current.folder)?.items ?? []).filter((m) => hasKeyword(m.flags.keywords, oldKeyword));
      if (tagged.length > 0 && get().current?.accountId === accountId) {
        await get().setFlags(tagged.map(refOf), { addKeywords: [categoryKeyword(trimmed)], removeKeywords: [oldKeyword] });
      }
      return true;
    },

    async snooze(refs: Refs, until: Date) {
      const picked = target(refs);
      const api = get().api;
      if (!picked || !api || !(until instanceof Date) || Number.isNaN(until.getTime())) return;
      const { accountId, list } = picked;
      if (!keywordsSupported(accountId, list)) return;
      const rounded = Math.ceil(until.getTime() / SNOOZE_STEP_MS) * SNOOZE_STEP_MS;
      removeFromView(accountId, list);
      let lastError: unknown = null;
      for (const [folder, uids] of groupByFolder(list)) {
        try {
          await api.snooze(accountId, folder, uids, rfc3339(rounded));
        } catch (err) {
          lastError = err;
          if (hasAccount(get(), accountId)) void get().refreshList(accountId, folder);
        }
      }
      if (!hasAccount(get(), accountId)) return;
      const s = get();
      if (lastError) {
        const code = (lastError as { code?: unknown } | null)?.code;
        ctx.notices.emit({ title: code === 'keywordsFull' ? s.t('snoozeKeywordsFull') : describeError(lastError, s.t), intent: 'error' });
      } else {
        ctx.notices.emit({ title: s.t('snoozedToast', { when: formatWhen(rounded, s.prefs.lang) }), intent: 'success' });
      }
      await get().refreshFolders(accountId);
      refreshIfCached(accountId, roleFolder(get(), accountId, 'snoozed')?.path);
    },

    async unsnooze(refs: Refs) {
      const picked = target(refs);
      const api = get().api;
      if (!picked || !api) return;
      const { accountId } = picked;
      const snoozed = roleFolder(get(), accountId, 'snoozed');
      const list = snoozed ? picked.list.filter((r) => r.folder === snoozed.path) : [];
      if (!snoozed || list.length === 0) return;
      removeFromView(accountId, list);
      try {
        await api.unsnooze(accountId, list.map((r) => r.uid));
        ctx.notices.emit({ title: get().t('unsnoozedToast'), intent: 'success' });
      } catch (err) {
        if (!hasAccount(get(), accountId)) return;
        errorNotice(ctx, get(), err);
        refreshIfCached(accountId, snoozed.path);
      }
      if (!hasAccount(get(), accountId)) return;
      await get().refreshFolders(accountId);
      refreshIfCached(accountId, roleFolder(get(), accountId, 'inbox')?.path);
    },

    async moveTo(refs: Refs, destPath: string) {
      const picked = target(refs);
      const api = get().api;
      if (!picked || !api) return;
      const { accountId } = picked;
      const list = picked.list.filter((r) => r.folder !== destPath);
      if (list.length === 0) return;
      const s = get();
      const dest = (s.folders[accountId] ?? []).find((f) => f.path === destPath);
      if (dest?.role === 'snoozed') {
        ctx.notices.emit({ title: s.t('snoozedDropRefused'), intent: 'info' });
        return;
      }
      await moveLike({
        accountId,
        refs: list,
        dest: destPath,
        undoable: list,
        call: (folder, uids) => api.moveMessages(accountId, folder, uids, destPath),
        success: s.t('movedToast', { folder: isolateAuto(dest ? folderLabel(dest, s.t) : destPath) }),
      });
    },

    async remove(refs: Refs) {
      const picked = target(refs);
      const api = get().api;
      if (!picked || !api) return;
      const { accountId, list } = picked;
      const s = get();
      const trash = roleFolder(s, accountId, 'trash');
      const inCurrent = s.current !== null && list.every((r) => r.folder === s.current!.folder);
      const n = list.length;
      const success =
        conversationViewActive(s) && n > 1 && inCurrent ? s.t('deletedInFolderToast', { n }) : s.t('deletedToast', { n });
      // Messages already in the trash go for good; the others can come back from it.
      await moveLike({
        accountId,
        refs: list,
        dest: trash?.path ?? null,
        undoable: trash ? list.filter((r) => r.folder !== trash.path) : [],
        call: (folder, uids) => api.deleteMessages(accountId, folder, uids),
        success,
      });
    },

    async archive(refs: Refs) {
      const picked = target(refs);
      if (!picked) return;
      const { accountId, list } = picked;
      const find = () => {
        const folders = get().folders[accountId] ?? [];
        const byRole = folders.find((f) => f.role === 'archive');
        if (byRole) return byRole.path;
        const named = folders.find((f) => {
          if (!f.selectable || !/^archives?$/i.test(f.name)) return false;
          if (!f.delimiter || !f.path.includes(f.delimiter)) return true;
          const parent = f.path.slice(0, f.path.length - f.name.length - f.delimiter.length);
          return parent.toUpperCase() === 'INBOX' && f.path.endsWith(f.delimiter + f.name);
        });
        return named?.path;
      };
      let path = find();
      if (!path) {
        const created = await get().createFolder(accountId, 'Archive');
        if (created === null) return;
        path = find() ?? created;
      }
      await get().moveTo(list, path);
    },

    async reportJunk(refs: Refs, isJunk: boolean) {
      const picked = target(refs);
      if (!picked) return;
      const dest = roleFolder(get(), picked.accountId, isJunk ? 'junk' : 'inbox');
      if (dest) await get().moveTo(picked.list, dest.path);
    },

    async answerReadReceipt(message: MessageSummary, send: boolean, silent = false, confirmedAddress: string | null = null) {
      const s = get();
      const api = s.api;
      const accountId = activeAccount(s);
      const account = accountOf(s, accountId);
      if (!api || !accountId || !account) return false;
      const key = detailKey(accountId, message.folder, message.uid);
      const messageId = (s.details[key]?.messageId ?? message.messageId ?? '').trim();
      const ref = refOf(message);
      if (!send) {
        if (messageId) rememberReceiptAnswered(account.email, messageId, ctx.storage);
        await get().setFlags([ref], { mdnSent: true });
        return true;
      }
      if (messageId && isReceiptAnswered(account.email, messageId, ctx.storage)) return true;
      if (receiptsRunning.has(key)) return false;
      receiptsRunning.add(key);
      try {
        const answer = await api.sendReadReceipt(accountId, message.folder, message.uid, confirmedAddress);
        if (answer && answer.mdnStored === false && messageId) rememberReceiptAnswered(account.email, messageId, ctx.storage);
        mapCopies(accountId, [ref], (m) => ({ ...m, flags: { ...m.flags, mdnSent: true } }));
        if (!silent) ctx.notices.emit({ title: get().t('receiptSentToast'), intent: 'success' });
        return true;
      } catch (err) {
        const t = get().t;
        ctx.notices.emit({ title: t('receiptFailed'), body: describeError(err, t), intent: 'error' });
        return false;
      } finally {
        receiptsRunning.delete(key);
      }
    },

    receiptAnswered(message: MessageSummary) {
      const s = get();
      const account = accountOf(s, activeAccount(s));
      const messageId = (message.messageId ?? '').trim();
      return !!account && messageId !== '' && isReceiptAnswered(account.email, messageId, ctx.storage);
    },

    notify(notice: Parameters<StoreContext['notices']['emit']>[0]) {
      ctx.notices.emit(notice);
    },

    async markFolderRead(accountId: string, path: string) {
      const api = get().api;
      if (!api) return;
      const folder = (get().folders[accountId] ?? []).find((f) => f.path === path);
      const wanted = folder && Number.isFinite(folder.unread) ? folder.unread : Number.POSITIVE_INFINITY;
      const page = pageOf(get(), accountId, path);
      const uids = new Set((page?.items ?? []).filter((m) => !m.flags.seen).map((m) => m.uid));
      let before = page && page.items.length > 0 ? page.items[page.items.length - 1]!.uid : null;
      for (let i = 0; i < MARK_READ_MAX_PAGES && uids.size < wanted; i++) {
        if (page && page.done && i === 0) break;
        let answer: MessageSummary[];
        try {
          answer = await api.listMessages(accountId, path, { beforeUid: before, limit: MARK_READ_PAGE });
        } catch {
          break;
        }
        for (const m of answer) if (!m.flags.seen) uids.add(m.uid);
        if (answer.length < MARK_READ_PAGE) break;
        before = answer[answer.length - 1]!.uid;
      }
      if (uids.size === 0 || !hasAccount(get(), accountId)) return;
      const refs = [...uids].map((uid) => ({ folder: path, uid }));
      mapCopies(accountId, refs, (m) => ({ ...m, flags: { ...m.flags, seen: true } }));
      changeCounts(accountId, path, 0, -uids.size);
      get().updateBadge();
      try {
        await api.setFlags(accountId, path, [...uids], { seen: true });
      } catch (err) {
        if (!hasAccount(get(), accountId)) return;
        errorNotice(ctx, get(), err);
        void get().refreshList(accountId, path);
        void get().refreshFolders(accountId);
      }
    },
  };
}
