import { inTimeZones, TEST_ZONES } from '../../testing/time_zones';
import { dateGroupOf } from './date_groups';

type Local = [number, number, number, number?, number?];
const at = ([y, m, d, h = 0, mi = 0]: Local) => new Date(y, m - 1, d, h, mi);

// [now, message time, group]; months counted from 1, local wall-clock times of the zone under test.
const CASES: Array<[string, Local, Local, string]> = [
  ['23:59 yesterday', [2026, 10, 21, 9], [2026, 10, 20, 23, 59], 'groupYesterday'],
  ['midnight today', [2026, 10, 21, 9], [2026, 10, 21, 0, 0], 'groupToday'],
  ['a future time', [2026, 10, 21, 9], [2026, 12, 1, 0, 0], 'groupToday'],
  ['23:59 the day before yesterday, on a Wednesday', [2026, 10, 21, 9], [2026, 10, 19, 23, 59], 'groupThisWeek'],
  ['23:59 the day before yesterday, on a Tuesday', [2026, 10, 20, 9], [2026, 10, 18, 23, 59], 'groupLastWeek'],
  ['Sunday, seen on a Monday', [2026, 10, 19, 9], [2026, 10, 18, 12], 'groupYesterday'],
  ['Saturday of the week before, on a Monday', [2026, 10, 19, 9], [2026, 10, 17, 12], 'groupLastWeek'],
  ['the previous Monday, on a Sunday', [2026, 10, 25, 9], [2026, 10, 19, 0, 30], 'groupThisWeek'],
  ['the last day of the month, on Wednesday the 2nd', [2026, 9, 2, 9], [2026, 8, 31, 12], 'groupThisWeek'],
  ['the week before, on Thursday the 1st', [2026, 10, 1, 9], [2026, 9, 27, 12], 'groupLastWeek'],
  ['earlier last month', [2026, 10, 1, 9], [2026, 9, 1, 0, 0], 'groupLastMonth'],
  ['the month before last', [2026, 10, 1, 9], [2026, 8, 31, 23, 59], 'groupOlder'],
  ['earlier this month', [2026, 10, 30, 9], [2026, 10, 2, 0, 0], 'groupThisMonth'],
  // The day the clocks go forward has 23 hours, the day they go back 25 (in Berlin).
  ['late Saturday, seen the Monday after the spring change', [2026, 3, 30, 9], [2026, 3, 28, 23, 30], 'groupLastWeek'],
  ['early Sunday, seen the Monday after the autumn change', [2026, 10, 26, 9], [2026, 10, 25, 0, 30], 'groupYesterday'],
  ['midnight on the spring change day', [2026, 3, 29, 12], [2026, 3, 29, 0, 0], 'groupToday'],
];

inTimeZones(TEST_ZONES, () => {
  it.each(CASES)('%s', (_name, now, time, group) => {
    expect(dateGroupOf(at(time), at(now))).toBe(group);
  });

  it('reads RFC 3339 text as an instant', () => {
    const now = at([2026, 10, 21, 9]);
    expect(dateGroupOf(new Date(2026, 9, 20, 12).toISOString(), now)).toBe('groupYesterday');
  });

  it('puts an unreadable date among the older ones', () => {
    expect(dateGroupOf('yesterday', at([2026, 10, 21, 9]))).toBe('groupOlder');
  });
});
