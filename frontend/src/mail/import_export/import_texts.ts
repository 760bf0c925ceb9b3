// The back end reports an import in fixed English sentences; these read them back and say them again in the
// interface language. Every text from a file or a server goes in isolated, as text.
import type { ImportReport } from '../../desktop/types';
import { describeError, isCommandError } from '../../i18n/describe_error';
import type { Translate } from '../../i18n/translate';
import { formatSize } from '../../shared/format/format_number';
import { isolateAuto } from '../../shared/format/bidi';

export const sizeUnitBytes = { KB: 1024, MB: 1048576, GB: 1073741824 } as const;

export type ParsedImportText =
  | { code: 'stopped'; detail: string }
  | { code: 'gaveUp' }
  | { code: 'noMessages'; file: string }
  | { code: 'unreadable'; file: string; detail: string }
  | { code: 'notMail'; start: string | null }
  | { code: 'tooBig'; label: string | null; bytes: number }
  | { code: 'refused'; label: string | null; detail: string }
  | { code: 'other'; text: string };

const GAVE_UP = 'the server kept refusing messages, so the rest was not tried';
const STOPPED = /^Stopped: ([\s\S]*)$/;
const NO_MESSAGES = /^([\s\S]*): no messages found$/;
const UNREADABLE = /^([\s\S]*): could not be read \(([\s\S]*)\)$/;
const NOT_MAIL = /^not an email message(?: \(starts with "([\s\S]*)"\))?$/;
const TOO_BIG = /^("[\s\S]*"|a message without a subject): larger than the (\d+) (KB|MB|GB) the server accepts$/;
// The label ends at the first quote followed by ": ", so a subject holding ": " stays whole only when it
// does not hold '": ' itself: the back end writes no other form.
const REFUSED = /^("[\s\S]*?"|a message without a subject): ([\s\S]+)$/;

export function unquoteLabel(text: string): string | null {
  const m = /^"([\s\S]*)"$/.exec(text);
  return m ? m[1]! : null;
}

export function parseImportText(raw: string): ParsedImportText {
  const text = raw.trim();
  let m: RegExpExecArray | null;
  if ((m = STOPPED.exec(text))) return { code: 'stopped', detail: m[1]! };
  if (text === GAVE_UP) return { code: 'gaveUp' };
  if ((m = NO_MESSAGES.exec(text))) return { code: 'noMessages', file: m[1]! };
  if ((m = UNREADABLE.exec(text))) return { code: 'unreadable', file: m[1]!, detail: m[2]! };
  if ((m = NOT_MAIL.exec(text))) return { code: 'notMail', start: m[1] ?? null };
  if ((m = TOO_BIG.exec(text))) {
    return { code: 'tooBig', label: unquoteLabel(m[1]!), bytes: Number(m[2]) * sizeUnitBytes[m[3] as keyof typeof sizeUnitBytes] };
  }
  if ((m = REFUSED.exec(text))) return { code: 'refused', label: unquoteLabel(m[1]!), detail: m[2]! };
  return { code: 'other', text };
}

export function stopReasonText(detail: string, t: Translate): string {
  if (detail === 'busy' || /another import or export|still running/i.test(detail)) return t('ioWhyBusy');
  if (/network|connection|timed? ?out|closed|reset|broken|tls|unreachable|eof/i.test(detail)) return t('ioWhyNetwork');
  return t('ioWhyOther', { detail: isolateAuto(detail) });
}

export function importReasonText(parsed: ParsedImportText, t: Translate, lang: string): string {
  const who = (label: string | null) => (label === null ? t('ioReasonNoSubject') : isolateAuto(label));
  switch (parsed.code) {
    case 'notMail':
      return parsed.start !== null ? t('ioReasonNotMailStart', { start: isolateAuto(parsed.start) }) : t('ioReasonNotMail');
    case 'tooBig':
      return t('ioReasonTooBig', { who: who(parsed.label), size: formatSize(parsed.bytes, lang) });
    case 'refused':
      return t('ioReasonRefused', { who: who(parsed.label), detail: isolateAuto(parsed.detail) });
    case 'noMessages':
      return t('ioReasonNoMessages', { file: isolateAuto(parsed.file) });
    case 'unreadable':
      return t('ioReasonUnreadable', { file: isolateAuto(parsed.file), detail: isolateAuto(parsed.detail) });
    case 'gaveUp':
      return t('ioReasonGaveUp');
    case 'stopped':
      return stopReasonText(parsed.detail, t);
    case 'other':
      return isolateAuto(parsed.text);
  }
}

export function importSummary(imported: number, skipped: number, t: Translate): string {
  const parts = [imported > 0 ? t('ioImportedPart', { n: imported }) : t('ioImportedNone')];
  if (skipped > 0) parts.push(t('ioSkippedPart', { n: skipped }));
  return `${parts.join(t('ioListSeparator'))}.`;
}

export function importDetails(report: ImportReport, t: Translate, lang: string): string[] {
  return report.errors
    .map((text) => parseImportText(text))
    .filter((p) => p.code !== 'stopped')
    .map((p) => importReasonText(p, t, lang));
}

export function importStopReason(report: ImportReport): string | null {
  if (typeof report.stoppedBy === 'string' && report.stoppedBy !== '') return report.stoppedBy;
  for (const text of report.errors) {
    const p = parseImportText(text);
    if (p.code === 'stopped') return p.detail;
  }
  return null;
}

export function importErrorText(error: unknown, t: Translate): string {
  const code = isCommandError(error) && typeof error.code === 'string' ? error.code : '';
  if (code === 'tooLarge') return t('ioErrFileTooLarge');
  if (code === 'notFound') return t('ioErrFolderGone');
  if (code === 'busy') return t('ioErrBusy');
  return describeError(error, t);
}
