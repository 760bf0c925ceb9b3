import { memoryStore } from '../testing/memory_store';
import { defaultPrefs, loadPrefs, normalizePrefs, OLD_PREFS_KEY, PREFS_KEY, savePrefs } from './prefs';

describe('preferences', () => {
  it('defaults when nothing is stored: Arabic, light, 10 s to undo a send', () => {
    const prefs = loadPrefs(memoryStore());
    expect(prefs).toEqual(defaultPrefs());
    expect([prefs.lang, prefs.theme, prefs.undoSendSeconds]).toEqual(['ar', 'light', 10]);
  });

  it('moves a record of the earlier key, normalised', () => {
    const store = memoryStore({ [OLD_PREFS_KEY]: JSON.stringify({ lang: 'en', listWidth: 9999 }) });
    const prefs = loadPrefs(store);
    expect([prefs.lang, prefs.listWidth]).toEqual(['en', 720]);
    expect(store.data.has(OLD_PREFS_KEY)).toBe(false);
    expect(JSON.parse(store.data.get(PREFS_KEY)!)).toEqual({ lang: 'en', listWidth: 9999 });
  });

  it('a record that is not JSON gives the defaults and writes nothing', () => {
    const store = memoryStore({ [PREFS_KEY]: '{"lang":' });
    expect(loadPrefs(store)).toEqual(defaultPrefs());
    expect(store.data.get(PREFS_KEY)).toBe('{"lang":');
  });

  it.each([
    ['undoSendSeconds 15', { undoSendSeconds: 15 }, 'undoSendSeconds', 10],
    ['undoSendSeconds as text', { undoSendSeconds: '10' }, 'undoSendSeconds', 10],
    ['undoSendSeconds 0', { undoSendSeconds: 0 }, 'undoSendSeconds', 0],
    ['listWidth 200', { listWidth: 200 }, 'listWidth', 300],
    ['listWidth 9999', { listWidth: 9999 }, 'listWidth', 720],
    ['listWidth as text', { listWidth: '500' }, 'listWidth', 400],
    ['listWidth not finite', { listWidth: null }, 'listWidth', 400],
    ['lang "fr"', { lang: 'fr' }, 'lang', 'ar'],
    ['theme "dark"', { theme: 'dark' }, 'theme', 'dark'],
    ['theme "blue"', { theme: 'blue' }, 'theme', 'light'],
    ['a boolean as text', { focusedInbox: 'false' }, 'focusedInbox', true],
    ['an empty favourites list', { favorites: [] }, 'favorites', []],
    ['favourites with a bad entry', { favorites: [{ accountId: 'a', path: 'INBOX', x: 1 }, { accountId: 1, path: 'x' }] }, 'favorites', [{ accountId: 'a', path: 'INBOX' }]],
    ['favourites not a list', { favorites: {} }, 'favorites', null],
    ['collapsed with non-texts', { collapsed: ['favorites', 3] }, 'collapsed', ['favorites']],
    ['folderOrder as a list', { folderOrder: [] }, 'folderOrder', {}],
  ])('normalises %s', (_name, stored, field, value) => {
    expect(normalizePrefs(stored)[field as keyof ReturnType<typeof defaultPrefs>]).toEqual(value);
  });

  it('drops unknown fields at the next save, and a full storage loses nothing in memory', () => {
    const store = memoryStore({ [PREFS_KEY]: JSON.stringify({ theme: 'dark', extra: 1 }) });
    const prefs = loadPrefs(store);
    savePrefs({ ...prefs, density: 'compact' }, store);
    const saved = JSON.parse(store.data.get(PREFS_KEY)!);
    expect(saved.extra).toBeUndefined();
    expect([saved.theme, saved.density]).toEqual(['dark', 'compact']);
    expect(() => savePrefs(prefs, memoryStore({}, { write: true }))).not.toThrow();
  });

  it('the later whole-record write of two windows wins for every field', () => {
    const store = memoryStore();
    const first = loadPrefs(store);
    const second = loadPrefs(store);
    savePrefs({ ...first, theme: 'dark' }, store);
    savePrefs({ ...second, density: 'compact' }, store);
    expect(loadPrefs(store)).toMatchObject({ theme: 'light', density: 'compact' });
  });
});
