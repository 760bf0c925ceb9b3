import { addDays, startOfDay, startOfMonth, startOfWeek } from './calendar';
import { toDate, type TimeInput } from './time_value';

export type DateGroupKey =
  | 'groupToday'
  | 'groupYesterday'
  | 'groupThisWeek'
  | 'groupLastWeek'
  | 'groupThisMonth'
  | 'groupLastMonth'
  | 'groupOlder';

export const dateGroupOrder: readonly DateGroupKey[] = [
  'groupToday',
  'groupYesterday',
  'groupThisWeek',
  'groupLastWeek',
  'groupThisMonth',
  'groupLastMonth',
  'groupOlder',
];

/** The heading of a message-list group; future times count as today, unreadable ones as older. */
export function dateGroupOf(time: TimeInput, now: Date = new Date()): DateGroupKey {
  return dateGrouper(now)(time);
}

/** dateGroupOf for many times at one "now": the bounds are worked out once. */
export function dateGrouper(now: Date = new Date()): (time: TimeInput) => DateGroupKey {
  const today = startOfDay(now);
  const week = startOfWeek(now);
  const bounds: Array<[number, DateGroupKey]> = [
    [today.getTime(), 'groupToday'],
    [addDays(today, -1).getTime(), 'groupYesterday'],
    [week.getTime(), 'groupThisWeek'],
    [addDays(week, -7).getTime(), 'groupLastWeek'],
    [startOfMonth(now).getTime(), 'groupThisMonth'],
    [startOfMonth(now, -1).getTime(), 'groupLastMonth'],
  ];
  return (time) => {
    const t = toDate(time).getTime();
    for (const [from, key] of bounds) if (t >= from) return key;
    return 'groupOlder';
  };
}
