import { dayOf, isAtLeastOneMinuteAhead, joinDayAndTime } from './day_values';

export interface SendTimeProblem {
  field: 'day' | 'time';
  /** A dictionary key. */
  message: 'dateInvalid' | 'sendLaterNeedDate' | 'sendLaterPastDate' | 'timeInvalid' | 'sendLaterNeedTime' | 'sendLaterPast';
}

/** The first problem of a chosen day and time, or null when they name a moment at least a minute ahead. */
export function validateSendTime(
  day: string,
  time: string,
  dayUnreadable: boolean,
  timeUnreadable: boolean,
  now: Date = new Date(),
): SendTimeProblem | null {
  if (dayUnreadable) return { field: 'day', message: 'dateInvalid' };
  if (!day) return { field: 'day', message: 'sendLaterNeedDate' };
  if (day < dayOf(now)) return { field: 'day', message: 'sendLaterPastDate' };
  if (timeUnreadable) return { field: 'time', message: 'timeInvalid' };
  if (!time) return { field: 'time', message: 'sendLaterNeedTime' };
  const when = joinDayAndTime(day, time);
  if (!when || !isAtLeastOneMinuteAhead(when, now)) return { field: 'time', message: 'sendLaterPast' };
  return null;
}
