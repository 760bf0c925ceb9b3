// The texts of a message-list row: who, what and the accessible summary that joins them.
import type { Address, MessageSummary } from '../../desktop/types';
import type { Translate } from '../../i18n/translate';
import { addressLabel } from '../../shared/address/address_text';
import { displaySubject } from '../../shared/address/subject';
import { formatListDate, formatWhen } from '../../shared/format/format_date';
import type { MessageCategory } from '../categories/categories';
import { isPinned } from '../categories/keywords';
import { snoozeUntil } from '../snooze/snooze_until';

export const listSeparator = (lang: string) => (lang === 'ar' ? '، ' : ', ');

export function recipientsText(to: readonly Address[]): string {
  return to.map(addressLabel).filter(Boolean).join('; ');
}

/** The sender, or in Sent and Drafts (not while searching) the recipients. */
export function senderText(m: MessageSummary, showRecipients: boolean): string {
  const text = showRecipients ? recipientsText(m.to) : addressLabel(m.from);
  return text || '—';
}

export function smimeText(kind: MessageSummary['smime'], t: Translate): string | null {
  if (kind === 'signed') return t('smimeSigned');
  if (kind === 'encrypted') return t('smimeEncrypted');
  if (kind === 'opaqueSigned') return t('smimeOpaqueSigned');
  return null;
}

export interface RowFacts {
  unread: boolean;
  sender: string;
  message: MessageSummary;
  flagged: boolean;
  pinned: boolean;
  categories: readonly MessageCategory[];
  snoozed: Date | null;
  showPreview: boolean;
  hasAttachments: boolean;
  count?: number;
}

export function rowFacts(m: MessageSummary, showRecipients: boolean, categories: readonly MessageCategory[], inSnoozed: boolean, previewPref: boolean): RowFacts {
  return {
    unread: !m.flags.seen,
    sender: senderText(m, showRecipients),
    message: m,
    flagged: m.flags.flagged,
    pinned: isPinned(m),
    categories,
    snoozed: inSnoozed ? snoozeUntil(m) : null,
    showPreview: previewPref && !m.sendAt && m.preview.trim() !== '',
    hasAttachments: m.hasAttachments,
  };
}

export function rowLabel(f: RowFacts, t: Translate, lang: string, now: Date): string {
  const m = f.message;
  const parts: string[] = [];
  if (f.unread) parts.push(t('unread'));
  if (f.count && f.count > 1) parts.push(t('convMessages', { n: f.count }));
  if (m.flags.draft && !m.sendAt) parts.push(t('draftLabel'));
  if (m.sendAt) parts.push(t('scheduledFor', { when: formatWhen(m.sendAt, lang) }));
  parts.push(f.sender, displaySubject(m, t));
  if (m.date) parts.push(formatListDate(m.date, lang, now));
  if (m.importance === 'high') parts.push(t('importanceHigh'));
  if (m.importance === 'low') parts.push(t('importanceLow'));
  const smime = smimeText(m.smime, t);
  if (smime) parts.push(smime);
  if (f.flagged) parts.push(t('flagged'));
  if (f.pinned) parts.push(t('pinnedLabel'));
  if (f.snoozed) parts.push(t('snoozedUntil', { when: formatWhen(f.snoozed, lang) }));
  for (const c of f.categories) parts.push(t('filterCategoryChip', { name: c.label }));
  if (f.hasAttachments) parts.push(t('hasAttachments'));
  if (f.showPreview) parts.push(m.preview.trim());
  return parts.filter(Boolean).join(listSeparator(lang));
}
