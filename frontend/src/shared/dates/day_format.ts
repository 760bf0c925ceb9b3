import { localeFor } from '../../i18n/locale';
import { dateFormatter } from '../format/date_formatters';
import { timeParts } from './day_values';
import { dayParts } from './valid_day';

function format(date: Date, lang: string, options: Intl.DateTimeFormatOptions): string {
  return dateFormatter(localeFor(lang), options).format(date);
}

function formatDay(day: string, lang: string, month: 'long' | 'short'): string {
  const p = dayParts(day);
  // Local noon, so the day shown is the day meant in every time zone.
  return p ? format(new Date(p.year, p.month - 1, p.day, 12), lang, { day: 'numeric', month, year: 'numeric' }) : day;
}

export function formatLongDay(day: string, lang: string): string {
  return formatDay(day, lang, 'long');
}

export function formatShortDay(day: string, lang: string): string {
  return formatDay(day, lang, 'short');
}

/** "HH:MM" as the locale writes a time; any other text unchanged. */
export function formatTimeValue(time: string, lang: string): string {
  const t = /^\d{2}:\d{2}$/.test(time) ? timeParts(time) : null;
  return t ? format(new Date(2000, 0, 1, t.hours, t.minutes), lang, { hour: 'numeric', minute: '2-digit' }) : time;
}
