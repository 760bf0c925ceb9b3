import type { Translate } from '../../i18n/translate';

/** The subject a view shows: trimmed, or "(No subject)". */
export function displaySubject(message: { subject?: string | null }, t: Translate): string {
  const subject = message.subject?.trim() ?? '';
  return subject !== '' ? subject : t('noSubject');
}
