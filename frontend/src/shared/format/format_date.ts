import { localeFor } from '../../i18n/locale';
import { addDays, startOfDay } from './calendar';
import { dateFormatter } from './date_formatters';
import { isValidDate, toDate, type TimeInput } from './time_value';

function formatWith(date: Date, lang: string, options: Intl.DateTimeFormatOptions): string {
  // An unreadable date shows as nothing rather than failing the whole view.
  if (!isValidDate(date)) return '';
  return dateFormatter(localeFor(lang), options).format(date);
}

const TIME: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };
const WEEKDAY_TIME: Intl.DateTimeFormatOptions = { weekday: 'short', ...TIME };
const WEEKDAY_DAY: Intl.DateTimeFormatOptions = { weekday: 'short', day: 'numeric', month: 'numeric' };
const DAY: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'numeric', year: 'numeric' };
const FULL: Intl.DateTimeFormatOptions = {
  weekday: 'short',
  day: 'numeric',
  month: 'short',
  year: 'numeric',
  hour: 'numeric',
  minute: '2-digit',
};

/** The short date of a list row: the time today, weekday and time this past week, else the day. */
export function formatListDate(time: TimeInput, lang: string, now: Date = new Date()): string {
  const date = toDate(time);
  const today = startOfDay(now);
  if (date >= today) return formatWith(date, lang, TIME);
  if (date >= addDays(today, -6)) return formatWith(date, lang, WEEKDAY_TIME);
  if (date.getFullYear() === now.getFullYear()) {
    return formatWith(date, lang, WEEKDAY_DAY);
  }
  return formatWith(date, lang, DAY);
}

export function formatFullDate(time: TimeInput, lang: string): string {
  return formatWith(toDate(time), lang, FULL);
}

// A time (h:mm in either digit set) and the spaces before its AM/PM mark.
const TIME_BEFORE_MARK = /([0-9\u0660-\u0669]:[0-9\u0660-\u0669]{2})[ \u00A0\u202F]+(AM|PM|ص|م)/giu;

/** formatFullDate whose time never wraps away from its AM/PM mark. */
export function formatWhen(time: TimeInput, lang: string): string {
  return formatFullDate(time, lang).replace(TIME_BEFORE_MARK, '$1\u00A0$2');
}

export function formatTime(date: TimeInput, lang: string): string {
  return formatWith(toDate(date), lang, TIME);
}

const DAY_TEXT = /^(\d{4})-(\d{2})-(\d{2})$/;

/** "YYYY-MM-DD" as day and short month, with the year only when it is not now's; other texts unchanged. */
export function formatDayOnly(day: string, lang: string, now: Date = new Date()): string {
  const m = DAY_TEXT.exec(day);
  if (!m) return day;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  // Noon, so no time-zone offset moves it to another day.
  const date = new Date(y, mo - 1, d, 12);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return day;
  const options: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'short' };
  if (y !== now.getFullYear()) options.year = 'numeric';
  return formatWith(date, lang, options);
}
