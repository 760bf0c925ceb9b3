import { memoryStore } from '../../testing/memory_store';
import { readJson, readMigratedItem, writeItem } from './local_store';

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
