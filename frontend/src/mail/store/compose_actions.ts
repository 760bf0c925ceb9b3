// The compose half of the store: a message being written, its draft on the server, the undo-send delay, the send,
// and the hand-off to and from compose windows. Nothing typed is dropped: a record with unsaved changes is replaced
// only after its save succeeded, and a message that comes back while another is open waits behind a notice.
import { buildComposeFrom } from '../../compose/build_compose';
import { HANDOFF_WAIT_MS, draftKey } from '../../compose/compose_id';
import { parseComposePayload, serializeComposePayload } from '../../compose/compose_payload';
import { parseComposeReport } from '../../compose/compose_report';
import { flushBody } from '../../compose/editor/editor_store';
import type { ComposeMode, ComposeState, SourceRef } from '../../compose/compose_state';
import { effectiveSizeLimit, estimateMessageSize, sizeVerdict } from '../../compose/size_estimate';
import type { MailApi } from '../../desktop/mail_api';
import type { DraftRef, FlagChange, MessageDetail, UiAttachment, UiOutgoing } from '../../desktop/types';
import { describeError } from '../../i18n/describe_error';
import { isValidEmail } from '../../shared/address/email_syntax';
import { formatWhen } from '../../shared/format/format_date';
import { formatSize } from '../../shared/format/format_number';
import { applyFlagChange } from '../categories/keywords';
import { htmlToText } from '../render/html_to_text';
import { accountOf, activeAccount, errorNotice, findMessage, hasAccount, isComposeWindow, pageOf, roleFolder, withPage } from './store_helpers';
import { detailKey, listKey, type GetState, type MailData, type MessageRef, type SetState, type StoreContext } from './store_types';

export const AUTOSAVE_MS = 10000;

export interface SizeDialogState {
  size: number;
  max: number;
  known: boolean;
  hasAttachments: boolean;
}

export interface StartComposeOptions {
  popOut?: boolean;
}

/** A draft with the account it lies in: a change of account must never remove a draft in the wrong one. */
interface DraftEntry {
  accountId: string;
  draft: DraftRef;
}

interface PopOutRecord {
  accountId: string;
  source: SourceRef | null;
  drafts: Set<string>;
  taken: boolean;
  timer: ReturnType<typeof setTimeout> | null;
}

interface FormHolder {
  form: ComposeState | null;
}

export function newComposeId(random: () => number = Math.random): string {
  const id = random().toString(36).slice(2).replace(/[^a-z0-9]/g, '');
  return id !== '' ? id : `c${Date.now().toString(36)}`;
}

export function toOutgoing(record: ComposeState, sendAt: string | null = null): UiOutgoing {
  const attachments: UiAttachment[] = record.attachments.map((a) => {
    const out: UiAttachment = { filename: a.filename, mimeType: a.mimeType };
    if (a.imapPart) out.imapPart = { folder: a.imapPart.folder, uid: a.imapPart.uid, partId: a.imapPart.partId };
    else if (typeof a.path === 'string') out.path = a.path;
    else if (typeof a.dataBase64 === 'string') out.dataBase64 = a.dataBase64;
    return out;
  });
  return {
    to: record.to,
    cc: record.cc,
    bcc: record.bcc,
    subject: record.subject,
    inReplyTo: record.inReplyTo,
    references: record.references,
    sendAt,
    importance: record.importance,
    requestReadReceipt: record.requestReadReceipt,
    text: htmlToText(record.html),
    html: record.html,
    attachments,
  };
}

export function composeActions(set: SetState, get: GetState, ctx: StoreContext) {
  const latestDraft = new Map<string, DraftEntry | null>();
  const edits = new Map<string, number>();
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const popOuts = new Map<string, PopOutRecord>();
  const waiting = new Map<string, ComposeState>();
  let queue: Promise<unknown> = Promise.resolve();
  // a compose window's start: its message asked for (the failure kept, or null), then the failure told once
  let popOutStart: { api: MailApi; id: string; promise: Promise<{ failure: unknown } | null> } | null = null;
  let popOutInit: { api: MailApi; id: string; promise: Promise<void> } | null = null;

  const enqueue = <T>(step: () => Promise<T> | T): Promise<T> => {
    const run = queue.then(step);
    queue = run.catch(() => undefined);
    return run;
  };
  const queueIdle = () => enqueue(() => undefined);

  const entryOf = (record: ComposeState): DraftEntry | null => {
    if (latestDraft.has(record.id)) return latestDraft.get(record.id) ?? null;
    return record.draft ? { accountId: record.accountId, draft: record.draft } : null;
  };
  const draftIn = (record: ComposeState): DraftRef | null => {
    const entry = entryOf(record);
    return entry && entry.accountId === record.accountId ? entry.draft : null;
  };

  const warn = (title: string, body?: string) => ctx.notices.emit({ title, body, intent: 'warning' });
  const info = (title: string) => ctx.notices.emit({ title, intent: 'info' });

  const refreshRole = (accountId: string, role: 'drafts' | 'sent') => {
    const path = roleFolder(get(), accountId, role)?.path;
    if (path && pageOf(get(), accountId, path)) void get().refreshList(accountId, path);
  };
  const refreshDrafts = (accountId: string) => {
    void get().refreshFolders(accountId);
    refreshRole(accountId, 'drafts');
  };

  const dropFromPage = (accountId: string, ref: MessageRef) => {
    const page = pageOf(get(), accountId, ref.folder);
    if (!page || !page.items.some((m) => m.uid === ref.uid)) return;
    set((s) => withPage(s, listKey(accountId, ref.folder), { ...page, items: page.items.filter((m) => m.uid !== ref.uid) }));
  };

  const notifyMain = (event: unknown) => {
    get().popOut?.host.notify(event).catch(() => undefined);
  };
  const closeOwnWindow = () => {
    void get().popOut?.host.close();
  };

  const deleteDraft = async (accountId: string, draft: DraftRef) => {
    if (isComposeWindow(get())) {
      notifyMain({ type: 'draftRemoved', accountId, draft });
      return;
    }
    const api = get().api;
    if (!api || !hasAccount(get(), accountId)) return;
    try {
      await api.deleteMessages(accountId, draft.folder, [draft.uid]);
    } catch {
      return;
    }
    dropFromPage(accountId, draft);
    void get().refreshFolders(accountId);
  };

  /** Stores the record as a draft; true when it is on the server as it was when the save began. */
  const saveRecord = async (record: ComposeState): Promise<boolean> => {
    const api = get().api;
    if (!api) return false;
    const entry = entryOf(record);
    const previous = entry && entry.accountId === record.accountId ? entry.draft : null;
    const version = edits.get(record.id) ?? 0;
    let draft: DraftRef;
    try {
      draft = await api.saveDraft(record.accountId, toOutgoing(record), previous);
    } catch {
      // autosave stays quiet; the record stays dirty and the next tick tries again
      return false;
    }
    latestDraft.set(record.id, { accountId: record.accountId, draft });
    if (entry && entry.accountId !== record.accountId) void deleteDraft(entry.accountId, entry.draft);
    const now = get().compose;
    if (now?.id === record.id) {
      const changed = (edits.get(record.id) ?? 0) !== version;
      set({ compose: { ...now, draft, savedAt: ctx.now(), dirty: changed } });
    }
    if (isComposeWindow(get())) notifyMain({ type: 'draftSaved', accountId: record.accountId, draft });
    else refreshDrafts(record.accountId);
    return true;
  };

  const saveDraftNow = (): Promise<boolean> => {
    flushBody();
    const id = get().compose?.id;
    if (id === undefined) return queueIdle().then(() => true);
    return enqueue(async () => {
      const record = get().compose;
      if (!record || record.id !== id || !record.dirty || record.sending) return true;
      return saveRecord(record);
    });
  };

  /** Saves the record being edited when it has changes; false (with the notice) when that failed. */
  const saveOpenFirst = async (): Promise<boolean> => {
    const record = get().compose;
    if (!record || !record.dirty || record.sending) return true;
    if (await saveDraftNow()) return true;
    const still = get().compose;
    if (still?.id !== record.id || !still.dirty) return true;
    ctx.notices.emit({ title: get().t('draftSaveFailedTitle'), body: get().t('draftSaveFailedBody'), intent: 'error' });
    return false;
  };

  const show = (record: ComposeState) => set({ compose: record, ribbonTab: 'message', view: 'mail' });

  /** A message coming back while another one cannot be put aside waits for the user. */
  const holdBack = (record: ComposeState) => {
    waiting.set(record.id, record);
    ctx.notices.emit({
      title: get().t('composeBackTitle'),
      body: get().t('composeBackBody'),
      intent: 'warning',
      action: { label: get().t('composeBackOpen'), run: () => void openWaiting(record.id) },
    });
  };

  const openWaiting = async (id: string) => {
    const record = waiting.get(id);
    if (!record) return;
    waiting.delete(id);
    await reopenCompose(record);
  };

  const reopenCompose = async (record: ComposeState): Promise<boolean> => {
    const current = get().compose;
    if (current && current.id !== record.id) {
      if (current.sending || !(await saveOpenFirst())) {
        holdBack(record);
        return false;
      }
    }
    const back: ComposeState = { ...record, draft: draftIn(record), sending: false, dirty: true };
    const still = get().compose;
    if (still && still.id !== record.id && (still.dirty || still.sending)) {
      holdBack(record);
      return false;
    }
    // coming back counts as a change: the save queued for the wait may still be running and must not mark it
    // saved, or whether it keeps the pane would depend on which came first
    edits.set(back.id, (edits.get(back.id) ?? 0) + 1);
    show(back);
    // a save still running for it may name a newer draft
    void queueIdle().then(() => {
      const now = get().compose;
      const draft = draftIn(back);
      if (now?.id === back.id && draft && (now.draft?.uid !== draft.uid || now.draft.folder !== draft.folder)) {
        set({ compose: { ...now, draft } });
      }
    });
    return true;
  };

  const smtpLimit = async (accountId: string): Promise<number | null> => {
    const limits = get().limits;
    if (Object.hasOwn(limits, accountId)) return limits[accountId] ?? null;
    const api = get().api;
    if (!api) return null;
    try {
      const answer = await api.smtpLimits(accountId);
      const max = typeof answer?.maxSize === 'number' ? answer.maxSize : null;
      set((s) => ({ limits: { ...s.limits, [accountId]: max } }));
      return max;
    } catch {
      return null;
    }
  };

  const checkRecipients = (record: ComposeState): boolean => {
    const s = get();
    const all = [...record.to, ...record.cc, ...record.bcc];
    if (all.length === 0) {
      warn(s.t('noRecipients'));
      return false;
    }
    const bad = all.filter((a) => !isValidEmail(a.email)).map((a) => a.email);
    if (bad.length > 0) {
      warn(s.t('invalidRecipients', { list: bad.join(s.prefs.lang === 'ar' ? '، ' : ', ') }));
      return false;
    }
    return true;
  };

  const checkSize = async (record: ComposeState): Promise<boolean> => {
    const limit = await smtpLimit(record.accountId);
    const outgoing = toOutgoing(record);
    const size = estimateMessageSize({ ...outgoing, attachments: record.attachments });
    const verdict = sizeVerdict(size, limit);
    const max = effectiveSizeLimit(limit);
    if (verdict === 'over') {
      const sizeDialog: SizeDialogState = { size, max, known: limit !== null, hasAttachments: record.attachments.length > 0 };
      set({ sizeDialog });
      return false;
    }
    if (verdict === 'near') {
      const lang = get().prefs.lang;
      warn(get().t('sizeLimitNear', { size: formatSize(size, lang), max: formatSize(max, lang) }));
    }
    return true;
  };

  const setSending = (id: string, sending: boolean) => {
    const now = get().compose;
    if (now?.id === id) set({ compose: { ...now, sending } });
  };

  const closeComposer = (id: string) => {
    if (get().compose?.id === id) set({ compose: null, ribbonTab: 'home' });
  };

  /** Marks the answered or forwarded message in every local copy, then on the server. */
  const markSource = (source: SourceRef, mode: ComposeMode) => {
    const change: FlagChange = mode === 'forward' ? { forwarded: true } : { answered: true };
    const { accountId, folder, uid } = source;
    const hit = (m: { folder: string; uid: number }) => m.folder === folder && m.uid === uid;
    const mark = <T extends { folder: string; uid: number; flags: MessageDetail['flags'] }>(m: T): T =>
      hit(m) ? { ...m, flags: applyFlagChange(m.flags, change) } : m;
    set((s) => {
      const patch: Partial<MailData> = {};
      const key = listKey(accountId, folder);
      const page = s.lists[key];
      if (page) patch.lists = { ...s.lists, [key]: { ...page, items: page.items.map(mark) } };
      const dkey = detailKey(accountId, folder, uid);
      const detail = s.details[dkey];
      if (detail) patch.details = { ...s.details, [dkey]: mark(detail) };
      if (s.conversation?.accountId === accountId) patch.conversation = { ...s.conversation, messages: s.conversation.messages.map(mark) };
      if (s.search?.accountId === accountId) patch.search = { ...s.search, results: s.search.results.map(mark) };
      return patch;
    });
    get().api?.setFlags(accountId, folder, [uid], change).catch(() => undefined);
  };

  const failed = (title: 'sendFailed' | 'scheduleFailed', err: unknown) =>
    ctx.notices.emit({ title: get().t(title), body: describeError(err, get().t), intent: 'error' });

  // every send that worked, composed or scheduled: the toast, the counts and the Sent list
  const announceSent = (accountId: string) => {
    ctx.notices.emit({ title: get().t('sentToast'), intent: 'success' });
    void get().refreshFolders(accountId);
    refreshRole(accountId, 'sent');
  };

  const afterSentMain = (accountId: string, mode: ComposeMode, source: SourceRef | null, draft: DraftRef | null) => {
    if (source && hasAccount(get(), source.accountId)) markSource(source, mode);
    if (draft) dropFromPage(accountId, draft);
    announceSent(accountId);
    if (get().conversation?.accountId === accountId) void get().reloadConversation();
  };

  const afterSent = (record: ComposeState, draft: DraftRef | null) => {
    latestDraft.delete(record.id);
    edits.delete(record.id);
    if (isComposeWindow(get())) {
      if (get().compose?.id === record.id) set({ compose: null });
      notifyMain({ type: 'sent', accountId: record.accountId, mode: record.mode, source: record.source, draft });
      closeOwnWindow();
      return;
    }
    closeComposer(record.id);
    afterSentMain(record.accountId, record.mode, record.source, draft);
  };

  const sendNow = async (record: ComposeState, fromPending: boolean): Promise<boolean> => {
    await queueIdle();
    const api = get().api;
    const latest = get().compose;
    const chosen = !fromPending && latest?.id === record.id ? latest : record;
    const draft = draftIn(chosen);
    if (!api) return false;
    try {
      await api.send(chosen.accountId, toOutgoing(chosen), draft);
    } catch (err) {
      failed('sendFailed', err);
      if (fromPending) await reopenCompose(chosen);
      else setSending(chosen.id, false);
      return false;
    }
    afterSent(chosen, draft);
    return true;
  };

  const firePending = async (id: string): Promise<boolean> => {
    const pending = get().pendingSends.find((p) => p.id === id);
    if (!pending) return false;
    clearTimeout(timers.get(id));
    timers.delete(id);
    set((s) => ({ pendingSends: s.pendingSends.filter((p) => p.id !== id) }));
    return sendNow(pending.compose, true);
  };

  const queueSend = (record: ComposeState, seconds: number) => {
    const held: ComposeState = { ...record, sending: false };
    set((s) => ({
      pendingSends: [...s.pendingSends, { id: held.id, accountId: held.accountId, compose: held, deadline: ctx.now() + seconds * 1000 }],
    }));
    closeComposer(held.id);
    timers.set(
      held.id,
      setTimeout(() => void firePending(held.id), seconds * 1000),
    );
    // the message is on the server while it waits
    void enqueue(async () => {
      const pending = get().pendingSends.find((p) => p.id === held.id);
      if (!pending) return;
      if (pending.compose.dirty || !draftIn(pending.compose)) await saveRecord(pending.compose);
    });
  };

  const fetchScheduledDetail = async (accountId: string, ref: MessageRef, fresh: boolean): Promise<MessageDetail | null> => {
    const key = detailKey(accountId, ref.folder, ref.uid);
    const cached = get().details[key];
    if (cached && !fresh) return cached;
    const api = get().api;
    if (!api) return null;
    try {
      const detail = await api.getMessage(accountId, ref.folder, ref.uid);
      set((s) => ({ details: { ...s.details, [key]: detail } }));
      return detail;
    } catch (err) {
      if ((err as { code?: unknown } | null)?.code === 'notFound') {
        info(get().t('scheduledGone'));
        dropMessageLocally(accountId, ref);
        void get().refreshList(accountId, ref.folder);
      } else {
        errorNotice(ctx, get(), err);
      }
      return null;
    }
  };

  const dropMessageLocally = (accountId: string, ref: MessageRef) => {
    dropFromPage(accountId, ref);
    const key = detailKey(accountId, ref.folder, ref.uid);
    const same = (m: { folder: string; uid: number }) => m.folder === ref.folder && m.uid === ref.uid;
    set((s) => {
      const details = { ...s.details };
      delete details[key];
      const open = s.openUid === ref.uid && s.openFolder === ref.folder && activeAccount(s) === accountId;
      return {
        details,
        search: s.search?.accountId === accountId ? { ...s.search, results: s.search.results.filter((m) => !same(m)) } : s.search,
        selected: activeAccount(s) === accountId ? s.selected.filter((r) => !same(r)) : s.selected,
        ...(open ? { openUid: null, openFolder: null, conversation: null } : {}),
      };
    });
  };

  const scheduledOutgoing = (detail: MessageDetail, accountId: string): UiOutgoing => {
    const s = get();
    const fields = buildComposeFrom('draft', detail, accountOf(s, accountId), s.t, s.prefs.lang);
    const record: ComposeState = {
      id: 'scheduled',
      accountId,
      mode: 'draft',
      ...fields,
      showCc: false,
      showBcc: false,
      draft: null,
      source: null,
      importance: detail.importance ?? 'normal',
      requestReadReceipt: detail.readReceiptTo !== null && detail.readReceiptTo !== undefined,
      sending: false,
      savedAt: null,
      dirty: false,
    };
    return toOutgoing(record, null);
  };

  const openPopOut = async (record: ComposeState, holder: FormHolder): Promise<boolean> => {
    const s = get();
    const host = s.api?.popOut;
    const entry = entryOf(record);
    const rec: PopOutRecord = {
      accountId: record.accountId,
      source: record.source,
      drafts: new Set(entry ? [draftKey(entry.accountId, entry.draft)] : []),
      taken: false,
      timer: null,
    };
    popOuts.set(record.id, rec);
    const title = record.subject.trim() || s.t('popOutNewTitle');
    const provider = () =>
      enqueue(() => {
        const form: ComposeState = { ...record, draft: draftIn(record), sending: false };
        latestDraft.delete(record.id);
        if (form.draft) rec.drafts.add(draftKey(form.accountId, form.draft));
        // the host builds the payload before the window exists: only the window's own report counts as taken
        holder.form = form;
        return serializeComposePayload(form);
      });
    let opened = false;
    try {
      opened = !!host && (await host.open(record.id, title, provider));
    } catch {
      opened = false;
    }
    if (!opened) {
      popOuts.delete(record.id);
      warn(get().t('popOutFailed'));
      return false;
    }
    if (!rec.taken) rec.timer = setTimeout(() => void expire(record, holder), HANDOFF_WAIT_MS);
    ctx.notices.emit({
      title: get().t('popOutOpenElsewhere'),
      intent: 'info',
      action: { label: get().t('popOutBringBack'), run: () => void host?.focus(record.id) },
    });
    return true;
  };

  const expire = async (record: ComposeState, holder: FormHolder) => {
    popOuts.delete(record.id);
    const held = holder.form ?? record;
    const form: ComposeState = { ...held, draft: draftIn(held), sending: false };
    if (!get().compose) {
      show(form);
      warn(get().t('popOutExpiredReopened'));
      return;
    }
    // "saved in Drafts" is said only when it is so
    if (form.dirty || !form.draft) {
      const saved = await enqueue(() => saveRecord(form));
      if (!saved) {
        holdBack(form);
        return;
      }
    }
    warn(get().t('popOutExpiredToast'));
  };

  const handleComposeEvent = (id: string, payload: unknown) => {
    const rec = popOuts.get(id);
    const report = parseComposeReport(payload);
    if (!rec || !report || !hasAccount(get(), report.accountId)) return;
    const draftsPath = roleFolder(get(), report.accountId, 'drafts')?.path;
    const known = (draft: DraftRef | null) =>
      !!draft && draft.folder === draftsPath && rec.drafts.has(draftKey(report.accountId, draft));
    const forget = () => {
      if (rec.timer) clearTimeout(rec.timer);
      popOuts.delete(id);
    };
    switch (report.type) {
      case 'taken':
        rec.taken = true;
        if (rec.timer) clearTimeout(rec.timer);
        rec.timer = null;
        return;
      case 'draftSaved':
        if (report.draft) rec.drafts.add(draftKey(report.accountId, report.draft));
        refreshDrafts(report.accountId);
        return;
      case 'draftRemoved': {
        if (!known(report.draft)) return;
        rec.drafts.delete(draftKey(report.accountId, report.draft));
        const api = get().api;
        if (!api) return;
        const { accountId, draft } = report;
        api
          .deleteMessages(accountId, draft.folder, [draft.uid])
          .then(() => dropFromPage(accountId, draft))
          .catch(() => undefined)
          .finally(() => refreshDrafts(accountId));
        return;
      }
      case 'sent': {
        const s = report.source;
        const r = rec.source;
        const source = s && r && s.accountId === r.accountId && s.folder === r.folder && s.uid === r.uid ? r : null;
        forget();
        afterSentMain(report.accountId, report.mode, source, known(report.draft) ? report.draft : null);
        return;
      }
      case 'scheduled':
        forget();
        ctx.notices.emit({ title: get().t('scheduledToast', { when: formatWhen(report.sendAt, get().prefs.lang) }), intent: 'success' });
        refreshDrafts(report.accountId);
        return;
      default:
    }
  };

  return {
    smtpLimit,
    handleComposeEvent,

    /** The main window's ear for its compose windows. */
    listenComposeEvents(api: MailApi): () => void {
      const listen = api.popOut?.listen;
      if (typeof listen !== 'function') return () => {};
      return listen.call(api.popOut, (id, event) => handleComposeEvent(id, event));
    },

    async startCompose(mode: ComposeMode, ref: MessageRef | null = null, options: StartComposeOptions = {}) {
      const s = get();
      const accountId = activeAccount(s) ?? s.accounts[0]?.id;
      if (!accountId) return;
      if (!options.popOut && !(await saveOpenFirst())) return;
      let detail: MessageDetail | null = null;
      if (ref) {
        if (!findMessage(get(), accountId, ref)) return;
        const key = detailKey(accountId, ref.folder, ref.uid);
        detail = get().details[key] ?? null;
        if (!detail) {
          const api = get().api;
          if (!api) return;
          try {
            detail = await api.getMessage(accountId, ref.folder, ref.uid);
          } catch (err) {
            errorNotice(ctx, get(), err);
            return;
          }
          const fetched = detail;
          set((st) => ({ details: { ...st.details, [key]: fetched } }));
        }
      }
      const now = get();
      if (!hasAccount(now, accountId)) return;
      const fields = buildComposeFrom(mode, detail, accountOf(now, accountId), now.t, now.prefs.lang);
      const record: ComposeState = {
        id: newComposeId(),
        accountId,
        mode,
        ...fields,
        showCc: fields.cc.length > 0,
        showBcc: fields.bcc.length > 0,
        draft: mode === 'draft' && detail ? { folder: detail.folder, uid: detail.uid } : null,
        source: mode !== 'draft' && mode !== 'new' && detail ? { accountId, folder: detail.folder, uid: detail.uid } : null,
        importance: mode === 'draft' && detail ? (detail.importance ?? 'normal') : 'normal',
        requestReadReceipt: mode === 'draft' && !!detail?.readReceiptTo,
        sending: false,
        savedAt: null,
        dirty: false,
      };
      void smtpLimit(accountId);
      if (options.popOut) {
        if (await openPopOut(record, { form: null })) return;
        if (!(await saveOpenFirst())) return;
      }
      show(record);
    },

    updateCompose(patch: Partial<ComposeState>) {
      const current = get().compose;
      if (!current) return;
      edits.set(current.id, (edits.get(current.id) ?? 0) + 1);
      const next: ComposeState = { ...current, dirty: true, ...patch };
      const moved = patch.accountId !== undefined && patch.accountId !== current.accountId;
      if (moved) next.draft = null;
      set({ compose: next });
      if (!moved) return;
      const oldAccount = current.accountId;
      const id = current.id;
      const ownDraft = current.draft;
      void enqueue(async () => {
        const entry = latestDraft.has(id) ? latestDraft.get(id) : ownDraft ? { accountId: oldAccount, draft: ownDraft } : null;
        if (!entry || entry.accountId !== oldAccount) return;
        latestDraft.set(id, null);
        await deleteDraft(oldAccount, entry.draft);
      });
    },

    saveDraftNow,

    async sendCompose() {
      flushBody();
      const record = get().compose;
      if (!record || record.sending || !checkRecipients(record)) return false;
      setSending(record.id, true);
      if (!(await checkSize(record))) {
        setSending(record.id, false);
        return false;
      }
      const latest = get().compose?.id === record.id ? get().compose! : record;
      const seconds = get().prefs.undoSendSeconds;
      if (seconds > 0) {
        queueSend(latest, seconds);
        return true;
      }
      return sendNow(latest, false);
    },

    undoSend(id: string) {
      const pending = get().pendingSends.find((p) => p.id === id);
      if (!pending) return;
      clearTimeout(timers.get(id));
      timers.delete(id);
      set((s) => ({ pendingSends: s.pendingSends.filter((p) => p.id !== id) }));
      void reopenCompose(pending.compose).then((back) => {
        if (back) info(get().t('sendUndone'));
      });
    },

    async flushPendingSends() {
      await Promise.all(get().pendingSends.map((p) => firePending(p.id)));
    },

    async scheduleCompose(sendAt: string) {
      flushBody();
      const record = get().compose;
      if (!record || record.sending || !checkRecipients(record)) return false;
      setSending(record.id, true);
      if (!(await checkSize(record))) {
        setSending(record.id, false);
        return false;
      }
      await queueIdle();
      const latest = get().compose?.id === record.id ? get().compose! : record;
      const api = get().api;
      if (!api) return false;
      try {
        await api.saveDraft(latest.accountId, toOutgoing(latest, sendAt), draftIn(latest));
      } catch (err) {
        setSending(latest.id, false);
        failed('scheduleFailed', err);
        return false;
      }
      latestDraft.delete(latest.id);
      edits.delete(latest.id);
      if (isComposeWindow(get())) {
        if (get().compose?.id === latest.id) set({ compose: null });
        notifyMain({ type: 'scheduled', accountId: latest.accountId, sendAt });
        closeOwnWindow();
        return true;
      }
      closeComposer(latest.id);
      ctx.notices.emit({ title: get().t('scheduledToast', { when: formatWhen(sendAt, get().prefs.lang) }), intent: 'success' });
      refreshDrafts(latest.accountId);
      return true;
    },

    async discardCompose() {
      const record = get().compose;
      if (!record) return;
      set({ compose: null, ribbonTab: 'home', sizeDialog: null });
      await queueIdle();
      const entry = entryOf(record);
      latestDraft.delete(record.id);
      edits.delete(record.id);
      if (entry && record.mode !== 'draft') await deleteDraft(entry.accountId, entry.draft);
      if (isComposeWindow(get())) closeOwnWindow();
    },

    closeSizeDialog() {
      set({ sizeDialog: null });
    },

    removeAttachmentsToFit() {
      set({ sizeDialog: null });
      get().updateCompose({ attachments: [] });
      info(get().t('attachmentsRemovedToast'));
    },

    removeAttachmentToFit(index: number) {
      const record = get().compose;
      const dialog = get().sizeDialog;
      if (!record || index < 0 || index >= record.attachments.length) return;
      const attachments = record.attachments.filter((_, i) => i !== index);
      get().updateCompose({ attachments });
      const next = get().compose!;
      const size = estimateMessageSize({ ...toOutgoing(next), attachments });
      if (dialog) set({ sizeDialog: { ...dialog, size, hasAttachments: attachments.length > 0 } });
    },

    async cancelScheduling(ref: MessageRef) {
      const accountId = activeAccount(get());
      const api = get().api;
      if (!accountId || !api) return;
      const detail = await fetchScheduledDetail(accountId, ref, false);
      if (!detail) return;
      try {
        await api.saveDraft(accountId, scheduledOutgoing(detail, accountId), ref);
      } catch (err) {
        errorNotice(ctx, get(), err);
        return;
      }
      ctx.notices.emit({ title: get().t('scheduledCancelledToast'), intent: 'success' });
      dropMessageLocally(accountId, ref);
      await get().refreshList(accountId, ref.folder);
      void get().refreshFolders(accountId);
    },

    async sendScheduledNow(ref: MessageRef) {
      const accountId = activeAccount(get());
      const api = get().api;
      if (!accountId || !api) return;
      const detail = await fetchScheduledDetail(accountId, ref, true);
      if (!detail) return;
      try {
        await api.send(accountId, scheduledOutgoing(detail, accountId), ref);
      } catch (err) {
        failed('sendFailed', err);
        return;
      }
      dropMessageLocally(accountId, ref);
      announceSent(accountId);
    },

    async openComposeWindow() {
      flushBody();
      const first = get().compose;
      if (isComposeWindow(get()) || !first || first.sending) return false;
      // the hand-off carries the form either way; a failed save only means it has no fresh draft yet
      if (first.dirty) await saveDraftNow();
      const record = get().compose;
      if (!record || record.id !== first.id || record.sending) return false;
      set({ compose: null, ribbonTab: 'home' });
      const holder: FormHolder = { form: null };
      if (await openPopOut(record, holder)) return true;
      show({ ...(holder.form ?? record), sending: false });
      return false;
    },

    startPopOut(api: MailApi, id: string): Promise<{ failure: unknown } | null> {
      if (popOutStart && popOutStart.api === api && popOutStart.id === id) return popOutStart.promise;
      const promise = (async () => {
        set({ api, ready: false, popOut: { id, host: api.popOut }, popOutMissing: false, ribbonTab: 'message', addressBook: null });
        try {
          // both asked at once: the window's start waits for one round trip, not two. The main window keeps the
          // message until this page reports it taken, so a failed account list loses nothing.
          const [accounts, text] = await Promise.all([api.listAccounts(), api.popOut.take(id)]);
          set({ accounts: Array.isArray(accounts) ? accounts : [] });
          const form = typeof text === 'string' ? parseComposePayload(text) : null;
          if (form && form.id === id && hasAccount(get(), form.accountId)) {
            set({ compose: form });
            notifyMain({ type: 'taken', accountId: form.accountId });
            void smtpLimit(form.accountId);
          } else {
            set({ popOutMissing: true });
          }
          return null;
        } catch (failure) {
          set({ popOutMissing: true });
          return { failure };
        } finally {
          set({ ready: true });
        }
      })();
      popOutStart = { api, id, promise };
      return promise;
    },

    initPopOut(api: MailApi, id: string): Promise<void> {
      if (popOutInit && popOutInit.api === api && popOutInit.id === id) return popOutInit.promise;
      // the page may have started before it could show a notice; a failure is told from here, once
      const promise = get()
        .startPopOut(api, id)
        .then((started) => {
          if (started) errorNotice(ctx, get(), started.failure);
        });
      popOutInit = { api, id, promise };
      return promise;
    },
  };
}

export type ComposeActions = ReturnType<typeof composeActions>;
