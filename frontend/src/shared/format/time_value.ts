/** A moment as the formatters take it: RFC 3339 text as the back end writes it, a date, or milliseconds. */
export type TimeInput = string | number | Date;

export function toDate(time: TimeInput): Date {
  if (time instanceof Date) return time;
  return new Date(typeof time === 'number' ? time : Date.parse(time));
}

export function isValidDate(date: Date): boolean {
  return !Number.isNaN(date.getTime());
}
