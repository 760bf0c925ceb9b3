import { dayParts, dayText } from './valid_day';

export const ONE_MINUTE_MS = 60000;

const TIME_VALUE = /^(\d{2}):(\d{2})(?::(\d{2}))?$/;

/** Hours and minutes of "HH:MM" (seconds accepted and ignored), else null. */
export function timeParts(text: string): { hours: number; minutes: number } | null {
  const m = TIME_VALUE.exec(text);
  if (!m) return null;
  const hours = Number(m[1]);
  const minutes = Number(m[2]);
  const seconds = m[3] === undefined ? 0 : Number(m[3]);
  return hours <= 23 && minutes <= 59 && seconds <= 59 ? { hours, minutes } : null;
}

/** The next calendar day at 08:00 local time. */
export function tomorrowAt8(now: Date = new Date()): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 8, 0, 0, 0);
}

/** The next Monday at 08:00 local time; on a Monday, the one a week later. */
export function nextMondayAt8(now: Date = new Date()): Date {
  const ahead = (1 - now.getDay() + 7) % 7 || 7;
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + ahead, 8, 0, 0, 0);
}

export function dayOf(date: Date): string {
  return dayText(date.getFullYear(), date.getMonth() + 1, date.getDate());
}

export function timeOf(date: Date): string {
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}

/** The local moment of a day and a time; null when either does not read or the wall-clock time does not exist. */
export function joinDayAndTime(day: string, time: string): Date | null {
  const d = dayParts(day);
  const t = timeParts(time);
  if (!d || !t) return null;
  const date = new Date(d.year, d.month - 1, d.day, t.hours, t.minutes);
  // A time skipped by a daylight-saving change comes back as another hour.
  const exists =
    date.getFullYear() === d.year &&
    date.getMonth() === d.month - 1 &&
    date.getDate() === d.day &&
    date.getHours() === t.hours &&
    date.getMinutes() === t.minutes;
  return exists ? date : null;
}

export function isAtLeastOneMinuteAhead(date: Date, now: Date = new Date()): boolean {
  return date.getTime() - now.getTime() >= ONE_MINUTE_MS;
}
