import { inTimeZones, TEST_ZONES } from '../../testing/time_zones';
import { monthGrid, timeSlots, weekdayNames } from './calendar_grid';
import { formatLongDay, formatShortDay, formatTimeValue } from './day_format';
import { dayOf, isAtLeastOneMinuteAhead, joinDayAndTime, nextMondayAt8, timeOf, tomorrowAt8 } from './day_values';
import { validateSendTime } from './send_time';
import { parseTypedDate, parseTypedTime } from './typed_input';
import { isValidDay } from './valid_day';

describe('typed days and times', () => {
  it.each([
    ['21/10/2026', '2026-10-21'],
    ['21-10-2026', '2026-10-21'],
    ['2026.10.21', '2026-10-21'],
    ['٢١/١٠/٢٠٢٦', '2026-10-21'],
    ['۲۱/۱۰/۲۰۲۶', '2026-10-21'],
    ['\u200F21 / 10 / 2026\u2069 ', '2026-10-21'],
    ['1/2/2026', '2026-02-01'],
    ['10/21/2026', null],
    ['31/4/2026', null],
    ['29/2/2026', null],
    ['29/2/2024', '2024-02-29'],
    ['21/10/1899', null],
    ['21/10', null],
    ['21/10/26', null],
    ['', null],
  ])('parseTypedDate(%j)', (typed, day) => {
    expect(parseTypedDate(typed)).toBe(day);
  });

  it.each([
    ['8:30 am', '08:30'],
    ['8.30 a.m.', '08:30'],
    ['٨:٣٠ ص', '08:30'],
    ['8:30PM', '20:30'],
    ['12 am', '00:00'],
    ['12 pm', '12:00'],
    ['12:15 م', '12:15'],
    ['7 م', '19:00'],
    ['23:59', '23:59'],
    ['0:05', '00:05'],
    ['24:00', null],
    ['13 pm', null],
    ['0 am', null],
    ['7:60', null],
    ['7:5', null],
    ['noon', null],
  ])('parseTypedTime(%j)', (typed, time) => {
    expect(parseTypedTime(typed)).toBe(time);
  });

  it.each([
    ['2024-02-29', true],
    ['2026-02-29', false],
    ['1899-12-31', false],
    ['1900-01-01', true],
    ['2026-4-1', false],
    ['2026-04-31', false],
    ['2026-13-01', false],
  ])('isValidDay(%s)', (day, valid) => {
    expect(isValidDay(day)).toBe(valid);
  });
});

describe('calendar', () => {
  it('February 2026: 4 rows from Sunday in English, 5 from Saturday in Arabic', () => {
    const en = monthGrid(2026, 2, 'en');
    const ar = monthGrid(2026, 2, 'ar');
    expect(en).toHaveLength(4);
    expect(en[0]![0]).toEqual({ iso: '2026-02-01', day: 1, inMonth: true });
    expect(ar).toHaveLength(5);
    expect(ar[0]![0]).toEqual({ iso: '2026-01-31', day: 31, inMonth: false });
    expect(ar.at(-1)!.at(-1)).toEqual({ iso: '2026-03-06', day: 6, inMonth: false });
  });

  it('a month that needs six rows', () => {
    // August 2026 starts on a Saturday and has 31 days.
    expect(monthGrid(2026, 8, 'en')).toHaveLength(6);
  });

  it('weekday names start on the week start', () => {
    expect(weekdayNames('en')).toEqual(['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat']);
    expect(weekdayNames('ar', 'long')[0]).toBe('السبت');
    expect(weekdayNames('ar')).toHaveLength(7);
  });

  it.each([
    [30, 48, '23:30'],
    [15, 96, '23:45'],
    [60, 24, '23:00'],
  ])('time slots every %d minutes', (step, count, last) => {
    const slots = timeSlots(step);
    expect(slots).toHaveLength(count);
    expect([slots[0], slots.at(-1)]).toEqual(['00:00', last]);
  });

  it.each([
    ['2026-10-21', 'en', 'October 21, 2026', 'Oct 21, 2026'],
    ['2026-10-21', 'ar', '٢١ تشرين الأول ٢٠٢٦', null],
    ['21/10/2026', 'en', '21/10/2026', '21/10/2026'],
  ])('formats the day %s in %s', (day, lang, long, short) => {
    expect(formatLongDay(day, lang).replace(/\u00A0/g, ' ')).toBe(long);
    if (short) expect(formatShortDay(day, lang)).toBe(short);
  });

  it.each([
    ['08:30', 'en', /^8:30\s?AM$/u],
    ['20:05', 'ar', /^٨:٠٥\s?م$/u],
    ['25:00', 'en', /^25:00$/],
    ['soon', 'ar', /^soon$/],
  ])('formatTimeValue(%s, %s)', (time, lang, pattern) => {
    expect(formatTimeValue(time, lang)).toMatch(pattern);
  });
});

inTimeZones(TEST_ZONES, (zone) => {
  type Local = [number, number, number, number, number?];
  const at = ([y, m, d, h, mi = 0]: Local) => new Date(y, m - 1, d, h, mi);

  it.each([
    ['an ordinary day', [2026, 10, 21, 23, 30], [2026, 10, 22, 8]],
    ['the evening before the spring change', [2026, 3, 28, 22], [2026, 3, 29, 8]],
    ['the evening before the autumn change', [2026, 10, 24, 23, 59], [2026, 10, 25, 8]],
    ['the last day of a year', [2026, 12, 31, 12], [2027, 1, 1, 8]],
  ] as Array<[string, Local, Local]>)('tomorrowAt8 on %s', (_name, now, expected) => {
    expect(tomorrowAt8(at(now))).toEqual(at(expected));
  });

  it.each([
    ['Monday 07:00', [2026, 10, 19, 7], [2026, 10, 26, 8]],
    ['Sunday night', [2026, 3, 29, 23], [2026, 3, 30, 8]],
    ['Wednesday', [2026, 10, 21, 12], [2026, 10, 26, 8]],
    ['Saturday before the autumn change', [2026, 10, 24, 12], [2026, 10, 26, 8]],
  ] as Array<[string, Local, Local]>)('nextMondayAt8 on %s', (_name, now, expected) => {
    expect(nextMondayAt8(at(now))).toEqual(at(expected));
  });

  it('joins a day and a time in local time', () => {
    expect(joinDayAndTime('2026-10-21', '08:30')).toEqual(at([2026, 10, 21, 8, 30]));
    expect(joinDayAndTime('2026-10-21', '08:30:59')).toEqual(at([2026, 10, 21, 8, 30]));
    expect(joinDayAndTime('2026-04-31', '08:30')).toBeNull();
    expect(joinDayAndTime('2026-10-21', '8:30')).toBeNull();
    expect(joinDayAndTime('2026-10-21', '24:00')).toBeNull();
    const skipped = joinDayAndTime('2026-03-29', '02:30');
    if (zone === 'Europe/Berlin') expect(skipped).toBeNull();
    else expect(skipped).toEqual(at([2026, 3, 29, 2, 30]));
    expect(dayOf(at([2026, 3, 29, 23, 45]))).toBe('2026-03-29');
    expect(timeOf(at([2026, 3, 29, 3, 5]))).toBe('03:05');
  });

  it('a minute ahead is 60000 ms or more', () => {
    const now = at([2026, 10, 21, 8]);
    expect(isAtLeastOneMinuteAhead(new Date(now.getTime() + 60000), now)).toBe(true);
    expect(isAtLeastOneMinuteAhead(new Date(now.getTime() + 59999), now)).toBe(false);
  });

  it.each([
    ['an unreadable day', ['', '', true, false], { field: 'day', message: 'dateInvalid' }],
    ['no day', ['', '08:00', false, false], { field: 'day', message: 'sendLaterNeedDate' }],
    ['yesterday', ['2026-10-20', '23:00', false, false], { field: 'day', message: 'sendLaterPastDate' }],
    ['an unreadable time', ['2026-10-22', '', false, true], { field: 'time', message: 'timeInvalid' }],
    ['no time', ['2026-10-22', '', false, false], { field: 'time', message: 'sendLaterNeedTime' }],
    ['earlier today', ['2026-10-21', '09:00', false, false], { field: 'time', message: 'sendLaterPast' }],
    ['30 seconds from now', ['2026-10-21', '10:00', false, false], { field: 'time', message: 'sendLaterPast' }],
    ['a day that does not exist', ['2026-11-31', '08:00', false, false], { field: 'time', message: 'sendLaterPast' }],
    ['a minute from now', ['2026-10-21', '10:01', false, false], null],
    ['tomorrow morning', ['2026-10-22', '08:00', false, false], null],
  ] as Array<[string, [string, string, boolean, boolean], unknown]>)('validateSendTime: %s', (_name, args, problem) => {
    const now = new Date(2026, 9, 21, 9, 59, 30);
    expect(validateSendTime(...args, now)).toEqual(problem);
  });
});
