import type { FolderRole, MessageDetail } from '../../desktop/types';

export interface ReceiptRequest {
  /** The receipt address differs from the sender's, or the message is bulk mail. */
  suspicious: boolean;
  address: string;
}

const norm = (s: string | null | undefined) => (s ?? '').trim().toLowerCase();

/** The read-receipt request this message still waits on, or null. */
export function pendingReceipt(
  detail: MessageDetail,
  mdnSent: boolean,
  role: FolderRole,
  accountEmail: string,
  answered: boolean,
): ReceiptRequest | null {
  const to = detail.readReceiptTo;
  if (!to || mdnSent || answered) return null;
  if (role === 'sent' || role === 'drafts' || role === 'junk') return null;
  if (detail.from && norm(detail.from.email) === norm(accountEmail)) return null;
  return { suspicious: detail.readReceiptMatchesSender !== true || detail.isBulk, address: to.email };
}

/** The first http or https address in angle brackets of a List-Unsubscribe value. */
export function unsubscribeUrl(value: unknown): string | null {
  const text = Array.isArray(value) ? value.filter((v) => typeof v === 'string').join(',') : typeof value === 'string' ? value : '';
  for (const m of text.matchAll(/<([^>]*)>/g)) {
    const url = m[1]!.trim();
    if (/^https?:\/\//i.test(url)) return url;
  }
  return null;
}
