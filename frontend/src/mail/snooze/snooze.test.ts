import { summary } from '../../testing/messages';
import { inTimeZones, TEST_ZONES } from '../../testing/time_zones';
import { snoozePresets } from './snooze_presets';
import { snoozeUntil } from './snooze_until';

type Local = [number, number, number, number, number?];
const at = ([y, m, d, h, mi = 0]: Local) => new Date(y, m - 1, d, h, mi);
const show = (lang: string, now: Local) =>
  snoozePresets(at(now), lang).map((p) => `${p.id} ${p.when.getDate()}/${p.when.getMonth() + 1} ${p.when.getHours()}:${String(p.when.getMinutes()).padStart(2, '0')}`);

// 19 October 2026 is a Monday.
const WEEK: Array<[string, string, Local, string[]]> = [
  ['Monday', 'en', [2026, 10, 19, 10], ['laterToday 19/10 13:00', 'tomorrow 20/10 8:00', 'weekend 24/10 8:00', 'nextWeek 26/10 8:00']],
  ['Tuesday', 'en', [2026, 10, 20, 10], ['laterToday 20/10 13:00', 'tomorrow 21/10 8:00', 'weekend 24/10 8:00', 'nextWeek 26/10 8:00']],
  ['Wednesday', 'en', [2026, 10, 21, 10], ['laterToday 21/10 13:00', 'tomorrow 22/10 8:00', 'weekend 24/10 8:00', 'nextWeek 26/10 8:00']],
  ['Thursday', 'en', [2026, 10, 22, 10], ['laterToday 22/10 13:00', 'tomorrow 23/10 8:00', 'weekend 24/10 8:00', 'nextWeek 26/10 8:00']],
  ['Friday', 'en', [2026, 10, 23, 10], ['laterToday 23/10 13:00', 'tomorrow 24/10 8:00', 'nextWeek 26/10 8:00']],
  ['Saturday', 'en', [2026, 10, 24, 10], ['laterToday 24/10 13:00', 'tomorrow 25/10 8:00', 'nextWeek 26/10 8:00']],
  ['Sunday', 'en', [2026, 10, 25, 10], ['laterToday 25/10 13:00', 'tomorrow 26/10 8:00', 'nextWeek 26/10 8:00']],
  ['Monday', 'ar', [2026, 10, 19, 10], ['laterToday 19/10 13:00', 'tomorrow 20/10 8:00', 'weekend 23/10 8:00', 'nextWeek 25/10 8:00']],
  ['Tuesday', 'ar', [2026, 10, 20, 10], ['laterToday 20/10 13:00', 'tomorrow 21/10 8:00', 'weekend 23/10 8:00', 'nextWeek 25/10 8:00']],
  ['Wednesday', 'ar', [2026, 10, 21, 10], ['laterToday 21/10 13:00', 'tomorrow 22/10 8:00', 'weekend 23/10 8:00', 'nextWeek 25/10 8:00']],
  ['Thursday', 'ar', [2026, 10, 22, 10], ['laterToday 22/10 13:00', 'tomorrow 23/10 8:00', 'nextWeek 25/10 8:00']],
  ['Friday', 'ar', [2026, 10, 23, 10], ['laterToday 23/10 13:00', 'tomorrow 24/10 8:00', 'nextWeek 25/10 8:00']],
  ['Saturday', 'ar', [2026, 10, 24, 10], ['laterToday 24/10 13:00', 'tomorrow 25/10 8:00', 'nextWeek 25/10 8:00']],
  ['Sunday', 'ar', [2026, 10, 25, 10], ['laterToday 25/10 13:00', 'tomorrow 26/10 8:00', 'weekend 30/10 8:00', 'nextWeek 1/11 8:00']],
];

inTimeZones(TEST_ZONES, () => {
  it.each(WEEK)('on a %s in %s', (_day, lang, now, presets) => {
    expect(show(lang, now)).toEqual(presets);
  });

  it.each([
    ['21:00: later today would be tomorrow', [2026, 10, 21, 21], null],
    ['20:44', [2026, 10, 21, 20, 44], '23:45'],
    ['10:00 exactly', [2026, 10, 21, 10], '13:00'],
    ['10:01', [2026, 10, 21, 10, 1], '13:15'],
  ] as Array<[string, Local, string | null]>)('later today at %s', (_name, now, time) => {
    const later = snoozePresets(at(now), 'en').find((p) => p.id === 'laterToday');
    expect(later ? `${later.when.getHours()}:${String(later.when.getMinutes()).padStart(2, '0')}` : null).toBe(time);
  });
});

describe('snoozeUntil', () => {
  const withKeywords = (keywords: string[]) => summary({ flags: { ...summary().flags, keywords } });
  it.each([
    ['the greatest of two, any case', ['$snz_100', '$SNZ_200'], 200 * 60000],
    ['13 digits are ignored', ['$snz_1234567890123'], null],
    ['letters are ignored', ['$snz_12a', '$snz_'], null],
    ['other keywords', ['$Pinned'], null],
    ['twelve digits', ['$snz_100000000000'], 100000000000 * 60000],
    ['a minute no date can hold', ['$snz_999999999999', '$snz_5'], 5 * 60000],
  ])('%s', (_name, keywords, ms) => {
    expect(snoozeUntil(withKeywords(keywords))?.getTime() ?? null).toBe(ms);
  });
});
