import { readJson, readMigratedItem, writeItem, type KeyValueStore } from './local_store';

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

describe('local store', () => {
  it('moves an item of the earlier key once', () => {
    const store = memoryStore({ old: 'x' });
    expect(readMigratedItem('new', 'old', store)).toBe('x');
    expect([...store.data]).toEqual([['new', 'x']]);
    expect(readMigratedItem('new', 'old', store)).toBe('x');
  });

  it('keeps the earlier item when the new one cannot be written', () => {
    const store = memoryStore({ old: 'x' }, { write: true });
    expect(readMigratedItem('new', 'old', store)).toBe('x');
    expect(store.data.get('old')).toBe('x');
  });

  it.each([
    ['nothing stored', memoryStore(), undefined],
    ['broken JSON', memoryStore({ k: '{' }), undefined],
    ['a refused read', memoryStore({ k: '1' }, { read: true }), undefined],
    ['a value', memoryStore({ k: '[1]' }), [1]],
  ])('readJson with %s', (_name, store, value) => {
    expect(readJson('k', store)).toEqual(value);
  });

  it('reports a refused write and carries on', () => {
    expect(writeItem('k', 'v', memoryStore({}, { write: true }))).toBe(false);
    expect(writeItem('k', 'v', null)).toBe(false);
  });
});
