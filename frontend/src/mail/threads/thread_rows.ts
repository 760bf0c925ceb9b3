import type { Address, MessageSummary } from '../../desktop/types';
import type { MessageThread } from './thread_messages';

export type ThreadRow =
  | { kind: 'thread'; thread: MessageThread }
  | { kind: 'message'; thread: MessageThread; message: MessageSummary };

export interface ThreadSender {
  name: Address | null;
  email: string;
  me: boolean;
}

/** The message a picked thread opens: its oldest unread one, else the latest. */
export function messageToOpen(thread: MessageThread): MessageSummary {
  for (let i = thread.messages.length - 1; i >= 0; i--) {
    if (!thread.messages[i]!.flags.seen) return thread.messages[i]!;
  }
  return thread.latest;
}

/** Distinct senders, newest message first, at most max of them. */
export function threadSenders(thread: MessageThread, ownAddresses: readonly string[], max = 3): ThreadSender[] {
  const own = new Set(ownAddresses.map((a) => a.toLowerCase()));
  const seen = new Set<string>();
  const senders: ThreadSender[] = [];
  for (const message of thread.messages) {
    if (senders.length >= max) break;
    const email = message.from?.email?.toLowerCase() ?? '';
    const key = email || message.from?.name || '';
    if (!key || seen.has(key)) continue;
    seen.add(key);
    senders.push({ name: message.from, email, me: email !== '' && own.has(email) });
  }
  return senders;
}

/** A row per thread, and below an expanded thread of several messages a row per message. */
export function threadRows(threads: readonly MessageThread[], expandedIds: ReadonlySet<string> | readonly string[]): ThreadRow[] {
  const expanded = expandedIds instanceof Set ? expandedIds : new Set(expandedIds as readonly string[]);
  const rows: ThreadRow[] = [];
  for (const thread of threads) {
    rows.push({ kind: 'thread', thread });
    if (thread.count > 1 && expanded.has(thread.id)) {
      for (const message of thread.messages) rows.push({ kind: 'message', thread, message });
    }
  }
  return rows;
}

export function rowKey(row: ThreadRow): string {
  return row.kind === 'thread' ? `t:${row.thread.id}` : `m:${row.message.folder}:${row.message.uid}`;
}
