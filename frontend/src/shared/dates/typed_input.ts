import { toAsciiDigits } from '../format/digits';
import { dayText, isValidDay } from './valid_day';

// Marks a pasted or typed value may carry: LRM, RLM, ALM and the isolates.
const CONTROLS = /[\u200E\u200F\u061C\u2066-\u2069]/g;

function clean(text: string): string {
  return toAsciiDigits(text).replace(CONTROLS, '').trim();
}

const SEP = String.raw`\s*[-/.]\s*`;
const YEAR_FIRST = new RegExp(String.raw`^(\d{4})${SEP}(\d{1,2})${SEP}(\d{1,2})$`);
const YEAR_LAST = new RegExp(String.raw`^(\d{1,2})${SEP}(\d{1,2})${SEP}(\d{4})$`);

/** A typed day (year first, or day-first with the year last) as "YYYY-MM-DD", else null. */
export function parseTypedDate(typed: string): string | null {
  const text = clean(typed);
  let m = YEAR_FIRST.exec(text);
  let parts: [number, number, number] | null = m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
  if (!parts && (m = YEAR_LAST.exec(text))) parts = [Number(m[3]), Number(m[2]), Number(m[1])];
  if (!parts) return null;
  const day = dayText(...parts);
  return isValidDay(day) ? day : null;
}

const TIME = /^(\d{1,2})(?:\s*[:.]\s*(\d{2}))?(?:\s*(am|a\.m\.|pm|p\.m\.|ص|م))?$/u;

/** A typed time, with or without a morning or afternoon mark, as "HH:MM" on the 24-hour clock, else null. */
export function parseTypedTime(typed: string): string | null {
  const m = TIME.exec(clean(typed).toLowerCase());
  if (!m) return null;
  let hour = Number(m[1]);
  const minute = m[2] === undefined ? 0 : Number(m[2]);
  if (minute > 59) return null;
  const mark = m[3];
  if (mark !== undefined) {
    if (hour < 1 || hour > 12) return null;
    hour = (hour % 12) + (mark === 'pm' || mark === 'p.m.' || mark === 'م' ? 12 : 0);
  } else if (hour > 23) {
    return null;
  }
  return `${String(hour).padStart(2, '0')}:${String(minute).padStart(2, '0')}`;
}
