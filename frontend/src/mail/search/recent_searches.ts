import { isPlainObject, readItem, writeItem, type KeyValueStore } from '../../shared/storage/local_store';

export const RECENT_SEARCHES_KEY = 'pelora.recentSearches.v1';
export const MAX_RECENT_SEARCHES = 8;

type Record_ = Record<string, string[]>;

const accountKey = (email: string) => email.trim().toLowerCase();

function readAll(store?: KeyValueStore | null): Record_ {
  const all: Record_ = {};
  let value: unknown;
  try {
    value = JSON.parse(readItem(RECENT_SEARCHES_KEY, store) ?? '{}');
  } catch {
    return all;
  }
  if (!isPlainObject(value)) return all;
  for (const [email, list] of Object.entries(value)) {
    if (!Array.isArray(list)) continue;
    all[email] = list
      .filter((q): q is string => typeof q === 'string' && q.trim() !== '')
      .slice(0, MAX_RECENT_SEARCHES);
  }
  return all;
}

/** The last searches of an account, the most recent first. */
export function recentSearches(email: string, store?: KeyValueStore | null): string[] {
  return readAll(store)[accountKey(email)] ?? [];
}

export function addRecentSearch(email: string, text: string, store?: KeyValueStore | null): string[] {
  const query = text.trim();
  const all = readAll(store);
  const key = accountKey(email);
  if (query === '') return all[key] ?? [];
  const list = [query, ...(all[key] ?? []).filter((q) => q !== query)].slice(0, MAX_RECENT_SEARCHES);
  all[key] = list;
  writeItem(RECENT_SEARCHES_KEY, JSON.stringify(all), store);
  return list;
}

export function clearRecentSearches(email: string, store?: KeyValueStore | null): void {
  const all = readAll(store);
  delete all[accountKey(email)];
  writeItem(RECENT_SEARCHES_KEY, JSON.stringify(all), store);
}
