import { inTimeZones, TEST_ZONES } from '../../testing/time_zones';
import { formatDayOnly, formatFullDate, formatListDate, formatTime, formatWhen } from './format_date';

const now = () => new Date(2026, 9, 21, 10, 0); // Wednesday 21 October 2026

inTimeZones(TEST_ZONES, () => {
  it.each([
    ['today: time only', () => new Date(2026, 9, 21, 8, 5), /^8:05\s?AM$/u],
    ['six days ago at 23:00: weekday and time', () => new Date(2026, 9, 15, 23, 0), /^Thu 11:00\s?PM$/u],
    ['seven days ago: weekday, day and month', () => new Date(2026, 9, 14, 10, 0), /^Wed, 10\/14$/],
    ['last calendar year: day, month and year', () => new Date(2025, 11, 31, 10, 0), /^12\/31\/2025$/],
  ])('formatListDate in English, %s', (_name, time, pattern) => {
    expect(formatListDate(time(), 'en', now())).toMatch(pattern);
  });

  it('formatListDate in Arabic writes Arabic digits and names', () => {
    expect(formatListDate(new Date(2026, 9, 21, 20, 5), 'ar', now())).toMatch(/^٨:٠٥\s?م$/u);
    expect(formatListDate(new Date(2026, 9, 15, 23, 0), 'ar', now())).toContain('الخميس');
  });

  it('formatListDate of an unreadable date is empty instead of failing', () => {
    expect(formatListDate('not a date', 'en', now())).toBe('');
    expect(formatFullDate('', 'ar')).toBe('');
  });

  it.each([
    ['en', /^Wed, Oct 21, 2026, 8:05\u00A0PM$/u],
    ['ar', /^الأربعاء، ٢١ تشرين[ \u00A0]الأول ٢٠٢٦، ٨:٠٥\u00A0م$/u],
  ])('formatWhen in %s keeps the time with its mark', (lang, pattern) => {
    expect(formatWhen(new Date(2026, 9, 21, 20, 5), lang)).toMatch(pattern);
  });

  it('formatWhen takes the RFC 3339 text of a scheduled time', () => {
    const when = new Date(2026, 9, 21, 20, 5);
    expect(formatWhen(when.toISOString(), 'en')).toBe(formatWhen(when, 'en'));
    expect(formatTime(when, 'en')).toMatch(/^8:05\s?PM$/u);
  });

  it.each([
    ['2026-03-01', 'en', 'Mar 1'],
    ['2027-03-01', 'en', 'Mar 1, 2027'],
    ['2026-12-31', 'en', 'Dec 31'],
    ['2026-03-01', 'ar', '١ آذار'],
    ['2026-3-1', 'en', '2026-3-1'],
    ['2026-02-30', 'en', '2026-02-30'],
    ['next week', 'ar', 'next week'],
  ])('formatDayOnly(%s, %s)', (day, lang, text) => {
    expect(formatDayOnly(day, lang, now())).toBe(text);
  });
});

// A day text is taken at local noon: even the zones furthest from UTC show the same day.
inTimeZones(['Pacific/Kiritimati', 'Pacific/Pago_Pago'], () => {
  it('formatDayOnly keeps the day', () => {
    expect(formatDayOnly('2026-03-01', 'en', now())).toBe('Mar 1');
  });
});

// Node only: a page cannot change its zone. Formatters are shared within a task, never across a zone change.
it.runIf(typeof process !== 'undefined' && !!process.versions?.node)('a time formatted again after the system zone changes is in the new zone', async () => {
  const before = process.env.TZ;
  const moment = Date.UTC(2026, 9, 21, 6, 30);
  try {
    process.env.TZ = 'UTC';
    expect(formatTime(moment, 'en')).toMatch(/^6:30\s?AM$/u);
    await new Promise((r) => setTimeout(r, 0));
    process.env.TZ = 'Asia/Baghdad';
    expect(formatTime(moment, 'en')).toMatch(/^9:30\s?AM$/u);
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  }
});
