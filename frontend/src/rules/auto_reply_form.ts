// The automatic-reply form, its days and zone, and what the bar above the message list says.
import type { AutoReply, MailRulesInfo } from '../desktop/types';
import { dayOf } from '../shared/dates/day_values';
import { dayParts } from '../shared/dates/valid_day';

export const MIN_DAYS = 1;
export const MAX_DAYS = 30;

export interface AutoReplyForm {
  enabled: boolean;
  period: boolean;
  start: string;
  end: string;
  subject: string;
  message: string;
  days: number;
}

export function todayDay(now: Date = new Date()): string {
  return dayOf(now);
}

export function addDays(day: string, n: number): string {
  const d = readDay(day);
  if (!d) return day;
  return dayOf(new Date(d.getFullYear(), d.getMonth(), d.getDate() + n, 12));
}

/** The local noon of a "YYYY-MM-DD" day, else null. */
export function readDay(text: string): Date | null {
  const p = dayParts(text);
  return p ? new Date(p.year, p.month - 1, p.day, 12) : null;
}

/** The local offset from UTC on that day: "+0100", "-0430". */
export function zoneOfDay(date: Date): string {
  const east = -date.getTimezoneOffset();
  const abs = Math.abs(east);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${east >= 0 ? '+' : '-'}${two(Math.floor(abs / 60))}${two(abs % 60)}`;
}

export function zoneOfPeriod(start: string, end: string): string | null {
  const day = readDay(start) ?? readDay(end);
  return day ? zoneOfDay(day) : null;
}

export function formFromReply(reply: AutoReply): AutoReplyForm {
  const days = Number.isInteger(reply.days) && reply.days >= MIN_DAYS && reply.days <= MAX_DAYS ? reply.days : MIN_DAYS;
  return {
    enabled: reply.enabled,
    period: reply.start !== null || reply.end !== null,
    start: reply.start ?? '',
    end: reply.end ?? '',
    subject: reply.subject,
    message: reply.message,
    days,
  };
}

/** Turning the period on with both days empty proposes today until tomorrow. */
export function withPeriod(form: AutoReplyForm, on: boolean, now: Date = new Date()): AutoReplyForm {
  if (!on || form.start !== '' || form.end !== '') return { ...form, period: on };
  const today = todayDay(now);
  return { ...form, period: true, start: today, end: addDays(today, 1) };
}

export interface FormProblems {
  start?: string;
  end?: string;
  message?: string;
  days?: string;
}

/** `unreadable`: the day fields whose typed text reads as no day (their value is then empty). */
export function formProblems(form: AutoReplyForm, unreadable: { start?: boolean; end?: boolean } = {}): FormProblems {
  const p: FormProblems = {};
  if (form.period) {
    const start = form.start === '' ? null : readDay(form.start);
    const end = form.end === '' ? null : readDay(form.end);
    const badStart = (form.start === '' && unreadable.start) || (form.start !== '' && !start);
    const badEnd = (form.end === '' && unreadable.end) || (form.end !== '' && !end);
    if (badStart) p.start = 'arErrDate';
    if (badEnd) p.end = 'arErrDate';
    if (form.start === '' && form.end === '' && !badStart && !badEnd) p.start = 'arErrPeriod';
    if (start && end && form.end < form.start) p.end = 'arErrOrder';
  }
  if (form.enabled && form.message.trim() === '') p.message = 'arErrMessage';
  if (!Number.isInteger(form.days) || form.days < MIN_DAYS || form.days > MAX_DAYS) p.days = 'arErrDays';
  return p;
}

/** The order the focus looks for the first problem in. */
export const PROBLEM_ORDER: readonly (keyof FormProblems)[] = ['start', 'end', 'message', 'days'];

export function replyFromForm(form: AutoReplyForm): AutoReply {
  const start = form.period && form.start !== '' ? form.start : null;
  const end = form.period && form.end !== '' ? form.end : null;
  return {
    enabled: form.enabled,
    subject: form.subject.trim(),
    message: form.message.trim(),
    start,
    end,
    zone: zoneOfPeriod(start ?? '', end ?? ''),
    days: form.days,
  };
}

export type BarState = { shown: false } | { shown: true; from: string | null; until: string | null };

export function barState(info: MailRulesInfo | undefined, now: Date = new Date()): BarState {
  const reply = info?.supported ? info.rules.autoReply : null;
  if (!reply?.enabled) return { shown: false };
  const today = todayDay(now);
  if (reply.end !== null && reply.end < today) return { shown: false };
  if (reply.start !== null && reply.start > today) return { shown: true, from: reply.start, until: null };
  return { shown: true, from: null, until: reply.end };
}
