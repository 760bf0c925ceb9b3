import type { MessageSummary } from '../../desktop/types';
import { hasKeyword, PIN_KEYWORD } from '../categories/keywords';
import { messageKey, messageTime, newestFirst, normaliseMessageId } from './message_keys';
import { threadSubjectKey } from './subject_key';
import { threadIdCache, type ThreadIdCache } from './thread_id_cache';

export interface MessageThread {
  id: string;
  /** Newest first. */
  messages: MessageSummary[];
  latest: MessageSummary;
  count: number;
  unread: number;
  flagged: boolean;
  pinned: boolean;
  hasAttachments: boolean;
  importance: 'high' | 'normal' | 'low';
}

/** Messages without reply headers join a same-subject message at most this far apart. */
export const SUBJECT_MERGE_WINDOW_MS = 30 * 24 * 60 * 60 * 1000;

class UnionFind {
  private readonly parent = new Map<string, string>();

  add(key: string): void {
    if (!this.parent.has(key)) this.parent.set(key, key);
  }

  find(key: string): string {
    let root = key;
    for (let up = this.parent.get(root); up !== undefined && up !== root; up = this.parent.get(root)) root = up;
    // Point every key on the way straight at the root.
    for (let at = key; at !== root; ) {
      const next = this.parent.get(at)!;
      this.parent.set(at, root);
      at = next;
    }
    return root;
  }

  union(a: string, b: string): void {
    this.add(a);
    this.add(b);
    const ra = this.find(a);
    const rb = this.find(b);
    if (ra !== rb) this.parent.set(ra, rb);
  }
}

function participants(message: MessageSummary): Set<string> {
  const set = new Set<string>();
  for (const a of [message.from, ...message.to, ...message.cc]) {
    const email = a?.email?.toLowerCase();
    if (email) set.add(email);
  }
  return set;
}

function hasReplyHeaders(message: MessageSummary): boolean {
  return message.references.some((r) => normaliseMessageId(r) !== '') || normaliseMessageId(message.inReplyTo) !== '';
}

function oldestFirst(a: MessageSummary, b: MessageSummary): number {
  return messageTime(a) - messageTime(b) || a.uid - b.uid;
}

function baseId(base: MessageSummary, subjectKey: string): string {
  const firstRef = base.references.map(normaliseMessageId).find((r) => r !== '');
  return (
    firstRef ||
    normaliseMessageId(base.inReplyTo) ||
    normaliseMessageId(base.messageId) ||
    (subjectKey ? `subj:${subjectKey}#${base.uid}` : `msg:${base.folder}:${base.uid}`)
  );
}

function buildThread(id: string, messages: MessageSummary[]): MessageThread {
  const importances = messages.map((m) => m.importance ?? 'normal');
  return {
    id,
    messages,
    latest: messages[0]!,
    count: messages.length,
    unread: messages.filter((m) => !m.flags.seen).length,
    flagged: messages.some((m) => m.flags.flagged),
    pinned: messages.some((m) => hasKeyword(m.flags.keywords, PIN_KEYWORD)),
    hasAttachments: messages.some((m) => m.hasAttachments),
    importance: importances.includes('high') ? 'high' : importances.every((i) => i === 'low') ? 'low' : 'normal',
  };
}

/** Groups the loaded messages into conversations, newest thread first, with ids kept stable by the cache. */
export function threadMessages(messages: readonly MessageSummary[], cache: ThreadIdCache = threadIdCache): MessageThread[] {
  if (messages.length === 0) return [];
  const uf = new UnionFind();
  const keys = messages.map(messageKey);
  messages.forEach((m, i) => {
    const key = keys[i]!;
    uf.add(key);
    for (const ref of m.references) {
      const r = normaliseMessageId(ref);
      if (r) uf.union(key, r);
    }
    const parent = normaliseMessageId(m.inReplyTo);
    if (parent) uf.union(key, parent);
  });

  const subjectKeys = messages.map((m) => threadSubjectKey(m.subject));
  const times = messages.map(messageTime);
  const order = messages.map((_, i) => i).sort((a, b) => oldestFirst(messages[a]!, messages[b]!));
  // Per subject key, its messages oldest first, and each message's place in that list.
  const bySubject = new Map<string, number[]>();
  const place = new Array<number>(messages.length);
  for (const i of order) {
    const s = subjectKeys[i]!;
    if (!s) continue;
    let list = bySubject.get(s);
    if (!list) bySubject.set(s, (list = []));
    place[i] = list.length;
    list.push(i);
  }

  const people = new Map<number, Set<string>>();
  const peopleOf = (i: number) => {
    let set = people.get(i);
    if (!set) people.set(i, (set = participants(messages[i]!)));
    return set;
  };
  const sharePeople = (i: number, j: number) => {
    const mine = peopleOf(i);
    for (const p of peopleOf(j)) if (mine.has(p)) return true;
    return false;
  };

  // A message without reply headers joins the nearest same-subject message (earlier input wins a tie) that
  // shares a correspondent. The search walks outwards by distance and stops past the best one found.
  for (const i of order) {
    const subject = subjectKeys[i]!;
    if (!subject || hasReplyHeaders(messages[i]!)) continue;
    const list = bySubject.get(subject)!;
    let left = place[i]! - 1;
    let right = place[i]! + 1;
    let chosen = -1;
    let best = Infinity;
    for (;;) {
      const dl = left >= 0 ? times[i]! - times[list[left]!]! : Infinity;
      const dr = right < list.length ? times[list[right]!]! - times[i]! : Infinity;
      const distance = Math.min(dl, dr);
      if (distance === Infinity || distance > SUBJECT_MERGE_WINDOW_MS || distance > best) break;
      const j = dl <= dr ? list[left--]! : list[right++]!;
      if (uf.find(keys[i]!) === uf.find(keys[j]!) || !sharePeople(i, j)) continue;
      if (distance < best || j < chosen) {
        chosen = j;
        best = distance;
      }
    }
    if (chosen >= 0) uf.union(keys[i]!, keys[chosen]!);
  }

  const groups = new Map<string, number[]>();
  messages.forEach((_, i) => {
    const root = uf.find(keys[i]!);
    let list = groups.get(root);
    if (!list) groups.set(root, (list = []));
    list.push(i);
  });

  const taken = new Set<string>();
  const threads: MessageThread[] = [];
  for (const members of groups.values()) {
    const newest = members.map((i) => messages[i]!).sort(newestFirst);
    const oldest = [...members].sort((a, b) => oldestFirst(messages[a]!, messages[b]!));
    const base = baseId(messages[oldest[0]!]!, subjectKeys[oldest[0]!]!);
    let id: string | undefined;
    for (const i of oldest) {
      const cached = cache.get(normaliseMessageId(messages[i]!.messageId));
      if (cached !== undefined && !taken.has(cached)) {
        id = cached;
        break;
      }
    }
    id ??= base;
    for (let n = 2; taken.has(id); n++) id = `${base}~${n}`;
    taken.add(id);
    for (const m of newest) {
      const messageId = normaliseMessageId(m.messageId);
      if (messageId) cache.set(messageId, id);
    }
    threads.push(buildThread(id, newest));
  }
  return threads.sort((a, b) => newestFirst(a.latest, b.latest));
}
