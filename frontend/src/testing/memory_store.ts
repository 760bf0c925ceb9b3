import type { KeyValueStore } from '../shared/storage/local_store';

/** A storage in memory that can be made to refuse reads or writes. */
export function memoryStore(init: Record<string, string> = {}, refuse: { write?: boolean; read?: boolean } = {}) {
  const data = new Map(Object.entries(init));
  const store: KeyValueStore & { data: Map<string, string> } = {
    data,
    getItem(k) {
      if (refuse.read) throw new Error('denied');
      return data.get(k) ?? null;
    },
    setItem(k, v) {
      if (refuse.write) throw new Error('QuotaExceededError');
      data.set(k, v);
    },
    removeItem(k) {
      data.delete(k);
    },
  };
  return store;
}
