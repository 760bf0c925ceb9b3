import { localeFor } from '../../i18n/locale';
import { dayText } from './valid_day';

export interface CalendarCell {
  iso: string;
  day: number;
  inMonth: boolean;
}

const DAY_MS = 86400000;

/** Saturday in Arabic, Sunday in English (0 is Sunday). */
export function weekStartOf(lang: string): number {
  return lang === 'ar' ? 6 : 0;
}

/** "00:00" and every further step below 24 hours. */
export function timeSlots(stepMinutes = 30): string[] {
  const step = Math.max(1, Math.floor(stepMinutes));
  const slots: string[] = [];
  for (let m = 0; m < 24 * 60; m += step) {
    slots.push(`${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`);
  }
  return slots;
}

/** Seven weekday names from the week start: long when asked, else narrow (Arabic) or short (English). */
export function weekdayNames(lang: string, width: 'long' | 'short' = 'short'): string[] {
  const weekday = width === 'long' ? 'long' : lang === 'ar' ? 'narrow' : 'short';
  const f = new Intl.DateTimeFormat(localeFor(lang), { weekday, timeZone: 'UTC' });
  // 2023-01-01 was a Sunday. Calendar arithmetic here is in UTC, where every day has 24 hours.
  return Array.from({ length: 7 }, (_, i) => f.format(new Date(Date.UTC(2023, 0, 1 + ((weekStartOf(lang) + i) % 7)))));
}

/** The weeks (4 to 6 rows of 7 days) that cover a month, each row starting on the week start. */
export function monthGrid(year: number, month: number, lang: string): CalendarCell[][] {
  const first = Date.UTC(year, month - 1, 1);
  const lead = (new Date(first).getUTCDay() - weekStartOf(lang) + 7) % 7;
  const last = Date.UTC(year, month, 0);
  const rows: CalendarCell[][] = [];
  for (let start = first - lead * DAY_MS; start <= last; start += 7 * DAY_MS) {
    rows.push(
      Array.from({ length: 7 }, (_, i) => {
        const d = new Date(start + i * DAY_MS);
        return {
          iso: dayText(d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate()),
          day: d.getUTCDate(),
          inMonth: d.getUTCMonth() === month - 1,
        };
      }),
    );
  }
  return rows;
}
