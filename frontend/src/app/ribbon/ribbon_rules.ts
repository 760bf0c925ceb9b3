// What the home tab's commands act on and when each is usable, read from the store in one place.
import type { MessageSummary } from '../../desktop/types';
import { isPinned } from '../../mail/categories/keywords';
import { activeAccount, findMessage, viewMessages } from '../../mail/store/store_helpers';
import { detailKey, refKey, type MailData, type MessageRef } from '../../mail/store/store_types';

export interface HomeRules {
  accountId: string | null;
  /** The selected messages, or the open message when none is selected. */
  selection: MessageRef[];
  /** The message reply, reply all and forward answer. */
  replyTarget: MessageRef | null;
  /** A dictionary key when reply, reply all and forward carry a reason. */
  replyReason: string | null;
  allRead: boolean;
  allFlagged: boolean;
  allPinned: boolean;
  /** A dictionary key when pin, categorize and snooze carry a reason. */
  keywordsReason: string | null;
  inJunk: boolean;
  inSnoozed: boolean;
  /** The open message can be printed or saved: its detail is loaded and no composer is open. */
  openReady: boolean;
}

function currentRole(s: MailData): string | null {
  if (!s.current) return null;
  return (s.folders[s.current.accountId] ?? []).find((f) => f.path === s.current!.folder)?.role ?? null;
}

export function homeRules(s: MailData): HomeRules {
  const accountId = activeAccount(s);
  const open = s.openFolder !== null && s.openUid !== null ? { folder: s.openFolder, uid: s.openUid } : null;
  const selection = s.selected.length > 0 ? s.selected : open ? [open] : [];
  const shown = new Map(viewMessages(s).map((m) => [refKey(m.folder, m.uid), m] as const));
  const listed = selection.map((r) => shown.get(refKey(r.folder, r.uid))).filter((m): m is MessageSummary => m !== undefined);
  const every = (p: (m: MessageSummary) => boolean) => listed.length > 0 && listed.every(p);

  let replyRef: MessageRef | null = null;
  if (s.conversation && open && !s.compose) replyRef = open;
  else if (s.selected.length === 1) replyRef = s.selected[0]!;
  const replyTarget = replyRef && accountId ? (findMessage(s, accountId, replyRef) ?? null) : null;
  const replyDetail = replyRef && accountId ? s.details[detailKey(accountId, replyRef.folder, replyRef.uid)] : undefined;
  const encrypted = (replyTarget?.smime ?? replyDetail?.smime) === 'encrypted';

  const folders = accountId ? (s.folders[accountId] ?? []) : [];
  const noKeywords = selection.some((r) => folders.find((f) => f.path === r.folder)?.keywords === false);
  const detailLoaded = !!(open && accountId && s.details[detailKey(accountId, open.folder, open.uid)]);
  return {
    accountId,
    selection,
    replyTarget: replyRef,
    replyReason: replyRef && encrypted ? 'smimeNoReply' : null,
    allRead: every((m) => m.flags.seen),
    allFlagged: every((m) => m.flags.flagged),
    allPinned: every(isPinned),
    keywordsReason: noKeywords ? 'keywordsUnsupported' : null,
    inJunk: !s.search && currentRole(s) === 'junk',
    inSnoozed: !s.search && currentRole(s) === 'snoozed',
    openReady: detailLoaded && !s.compose,
  };
}

const sameRef = (a: MessageRef | null, b: MessageRef | null) => a === b || (!!a && !!b && a.folder === b.folder && a.uid === b.uid);

/** The open message is given as a new ref each time: refs and lists of refs compare by value. */
function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((r, i) => sameRef(r as MessageRef, b[i] as MessageRef));
  if (a && b && typeof a === 'object' && typeof b === 'object' && 'uid' in a && 'uid' in b) return sameRef(a as MessageRef, b as MessageRef);
  return false;
}

/** homeRules for a store subscription: the rules of the last call again while every one of them is unchanged. */
export function sameRulesAsBefore(): (s: MailData) => HomeRules {
  let last: HomeRules | null = null;
  return (s) => {
    const next = homeRules(s);
    if (last && (Object.keys(next) as (keyof HomeRules)[]).every((k) => sameValue(next[k], last![k]))) return last;
    last = next;
    return next;
  };
}
