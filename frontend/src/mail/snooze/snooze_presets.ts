import { sameDay } from '../../shared/format/calendar';
import { tomorrowAt8 } from '../../shared/dates/day_values';

export type SnoozePresetId = 'laterToday' | 'tomorrow' | 'weekend' | 'nextWeek';

export interface SnoozePreset {
  id: SnoozePresetId;
  when: Date;
}

export const QUARTER_HOUR_MS = 900000;
const LATER_TODAY_MS = 3 * 60 * 60 * 1000;

// Days as Date.getDay() counts them (0 is Sunday).
const WEEK_RULES: Readonly<Record<'ar' | 'en', { weekendDay: number; weekend: readonly number[]; firstDay: number }>> = {
  ar: { weekendDay: 5, weekend: [5, 6], firstDay: 0 },
  en: { weekendDay: 6, weekend: [6, 0], firstDay: 1 },
};

/** Rounded up to a multiple of 15 minutes since 1970-01-01 UTC. */
export function roundUpToQuarterHour(date: Date): Date {
  return new Date(Math.ceil(date.getTime() / QUARTER_HOUR_MS) * QUARTER_HOUR_MS);
}

/** The next such weekday after today (a week later when today is that day), at 08:00 local time. */
function nextWeekdayAt8(now: Date, weekday: number): Date {
  const ahead = (weekday - now.getDay() + 7) % 7 || 7;
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + ahead, 8, 0, 0, 0);
}

/** The ready-made snooze times offered at this moment. */
export function snoozePresets(now: Date, lang: string): SnoozePreset[] {
  const rules = WEEK_RULES[lang === 'ar' ? 'ar' : 'en'];
  const presets: SnoozePreset[] = [];
  const later = roundUpToQuarterHour(new Date(now.getTime() + LATER_TODAY_MS));
  if (sameDay(later, now)) presets.push({ id: 'laterToday', when: later });
  const tomorrow = tomorrowAt8(now);
  presets.push({ id: 'tomorrow', when: tomorrow });
  const weekend = nextWeekdayAt8(now, rules.weekendDay);
  if (!rules.weekend.includes(now.getDay()) && weekend.getTime() !== tomorrow.getTime()) {
    presets.push({ id: 'weekend', when: weekend });
  }
  presets.push({ id: 'nextWeek', when: nextWeekdayAt8(now, rules.firstDay) });
  return presets;
}
