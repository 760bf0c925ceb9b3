// The web view's local storage for preferences and small lists. Reads forgive everything (a missing, denied or
// broken storage reads as empty) and failed writes are ignored: the change then lives in memory only.

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function pageStorage(): KeyValueStore | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null; // access itself can be refused
  }
}

export function readItem(key: string, store: KeyValueStore | null = pageStorage()): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** False when the storage refused the write (full or denied). */
export function writeItem(key: string, value: string, store: KeyValueStore | null = pageStorage()): boolean {
  try {
    if (!store) return false;
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeItem(key: string, store: KeyValueStore | null = pageStorage()): void {
  try {
    store?.removeItem(key);
  } catch {
    // nothing to do: the entry stays
  }
}

/** The text under key; else the text under the earlier product's oldKey, moved to key once. */
export function readMigratedItem(
  key: string,
  oldKey: string,
  store: KeyValueStore | null = pageStorage(),
): string | null {
  const current = readItem(key, store);
  if (current !== null) return current;
  const old = readItem(oldKey, store);
  if (old === null) return null;
  if (writeItem(key, old, store)) removeItem(oldKey, store);
  return old;
}

/** The JSON value under key; undefined when nothing is stored or the text is not JSON. */
export function readJson(key: string, store: KeyValueStore | null = pageStorage()): unknown {
  const text = readItem(key, store);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
