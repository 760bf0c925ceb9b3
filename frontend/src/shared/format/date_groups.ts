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
  const t = toDate(time).getTime();
  const today = startOfDay(now);
  const week = startOfWeek(now);
  const bounds: Array<[Date, DateGroupKey]> = [
    [today, 'groupToday'],
    [addDays(today, -1), 'groupYesterday'],
    [week, 'groupThisWeek'],
    [addDays(week, -7), 'groupLastWeek'],
    [startOfMonth(now), 'groupThisMonth'],
    [startOfMonth(now, -1), 'groupLastMonth'],
  ];
  for (const [from, key] of bounds) if (t >= from.getTime()) return key;
  return 'groupOlder';
}
