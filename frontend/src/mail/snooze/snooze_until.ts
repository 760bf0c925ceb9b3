import type { MessageSummary } from '../../desktop/types';

const SNOOZE_KEYWORD = /^\$snz_(\d{1,12})$/i;
// Twelve digits of minutes reach past the last moment a Date can hold; such a keyword names no time.
const LATEST_MINUTE = 8.64e15 / 60000;

/** The time a message's snooze keywords name (minutes since 1970 UTC, the latest wins), or null. */
export function snoozeUntil(message: Pick<MessageSummary, 'flags'>): Date | null {
  let latest = -1;
  for (const keyword of message.flags.keywords) {
    const m = SNOOZE_KEYWORD.exec(keyword);
    if (m && Number(m[1]) <= LATEST_MINUTE) latest = Math.max(latest, Number(m[1]));
  }
  return latest < 0 ? null : new Date(latest * 60000);
}
