import type { MessageSummary } from '../../desktop/types';

/** The form under which Message-IDs are compared: no angle brackets, no case. */
export function normaliseMessageId(id: string | null | undefined): string {
  if (!id) return '';
  return id.trim().replace(/^<+/, '').replace(/>+$/, '').trim().toLowerCase();
}

/** The union-find key of a message: its Message-ID, else its place on the server. */
export function messageKey(message: Pick<MessageSummary, 'messageId' | 'folder' | 'uid'>): string {
  return normaliseMessageId(message.messageId) || `#${message.folder}\u0001${message.uid}`;
}

/** Milliseconds of the message's date; 0 when it cannot be read. */
export function messageTime(message: Pick<MessageSummary, 'date'>): number {
  const t = message.date ? Date.parse(message.date) : Number.NaN;
  return Number.isNaN(t) ? 0 : t;
}

/** Newest first: by date, then by the larger UID. */
export function newestFirst(a: Pick<MessageSummary, 'date' | 'uid'>, b: Pick<MessageSummary, 'date' | 'uid'>): number {
  return messageTime(b) - messageTime(a) || b.uid - a.uid;
}
