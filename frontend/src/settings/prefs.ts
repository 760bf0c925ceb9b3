import { isLang, type Lang } from '../i18n/locale';
import type { FolderRef } from '../mail/folders/favorites';
import { sanitizeFolderOrder, type FolderOrder } from '../mail/folders/folder_order';
import { isPlainObject, readMigratedItem, writeItem, type KeyValueStore } from '../shared/storage/local_store';

export const PREFS_KEY = 'pelora.prefs.v1';
export const OLD_PREFS_KEY = 'ornik.prefs.v1';

export type UndoSendSeconds = 0 | 5 | 10 | 30;

export interface Prefs {
  lang: Lang;
  theme: 'light' | 'dark' | 'system';
  density: 'roomy' | 'compact';
  readingPane: 'right' | 'bottom' | 'off';
  focusedInbox: boolean;
  senderImages: boolean;
  previewText: boolean;
  markReadOnOpen: boolean;
  blockExternalImages: boolean;
  desktopNotifications: boolean;
  undoSendSeconds: UndoSendSeconds;
  readReceipts: 'ask' | 'always' | 'never';
  conversationView: boolean;
  conversationOrder: 'newestOnTop' | 'oldestOnTop';
  folderPaneOpen: boolean;
  listWidth: number;
  /** null: the default favourites. An empty list means the user removed them all. */
  favorites: FolderRef[] | null;
  collapsed: string[];
  folderOrder: FolderOrder;
}

export const LIST_WIDTH_MIN = 300;
export const LIST_WIDTH_MAX = 720;

export function defaultPrefs(): Prefs {
  return {
    lang: 'ar',
    theme: 'light',
    density: 'roomy',
    readingPane: 'right',
    focusedInbox: true,
    senderImages: true,
    previewText: true,
    markReadOnOpen: true,
    blockExternalImages: true,
    desktopNotifications: true,
    undoSendSeconds: 10,
    readReceipts: 'ask',
    conversationView: true,
    conversationOrder: 'newestOnTop',
    folderPaneOpen: true,
    listWidth: 400,
    favorites: null,
    collapsed: [],
    folderOrder: {},
  };
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

const bool = (value: unknown, fallback: boolean) => (typeof value === 'boolean' ? value : fallback);

/** A full record from any stored value, field by field; unknown fields are dropped. */
export function normalizePrefs(value: unknown): Prefs {
  const d = defaultPrefs();
  if (!isPlainObject(value)) return d;
  const v = value;
  const width = v.listWidth;
  return {
    lang: isLang(v.lang) ? v.lang : d.lang,
    theme: oneOf(v.theme, ['light', 'dark', 'system'], d.theme),
    density: oneOf(v.density, ['roomy', 'compact'], d.density),
    readingPane: oneOf(v.readingPane, ['right', 'bottom', 'off'], d.readingPane),
    focusedInbox: bool(v.focusedInbox, d.focusedInbox),
    senderImages: bool(v.senderImages, d.senderImages),
    previewText: bool(v.previewText, d.previewText),
    markReadOnOpen: bool(v.markReadOnOpen, d.markReadOnOpen),
    blockExternalImages: bool(v.blockExternalImages, d.blockExternalImages),
    desktopNotifications: bool(v.desktopNotifications, d.desktopNotifications),
    undoSendSeconds: ([0, 5, 10, 30] as const).find((s) => s === v.undoSendSeconds) ?? d.undoSendSeconds,
    readReceipts: oneOf(v.readReceipts, ['ask', 'always', 'never'], d.readReceipts),
    conversationView: bool(v.conversationView, d.conversationView),
    conversationOrder: oneOf(v.conversationOrder, ['newestOnTop', 'oldestOnTop'], d.conversationOrder),
    folderPaneOpen: bool(v.folderPaneOpen, d.folderPaneOpen),
    listWidth:
      typeof width === 'number' && Number.isFinite(width)
        ? Math.min(Math.max(width, LIST_WIDTH_MIN), LIST_WIDTH_MAX)
        : d.listWidth,
    favorites: Array.isArray(v.favorites)
      ? v.favorites
          .filter(
            (f): f is FolderRef =>
              isPlainObject(f) && typeof f.accountId === 'string' && typeof f.path === 'string',
          )
          .map((f) => ({ accountId: f.accountId, path: f.path }))
      : d.favorites,
    collapsed: Array.isArray(v.collapsed) ? v.collapsed.filter((c): c is string => typeof c === 'string') : d.collapsed,
    folderOrder: sanitizeFolderOrder(v.folderOrder),
  };
}

/** The stored record, moved once from the earlier product's key; defaults when there is none or it is broken. */
export function loadPrefs(store?: KeyValueStore | null): Prefs {
  const text = readMigratedItem(PREFS_KEY, OLD_PREFS_KEY, store);
  if (text === null) return normalizePrefs(null);
  try {
    return normalizePrefs(JSON.parse(text));
  } catch {
    return defaultPrefs();
  }
}

/** Writes the whole record; a storage that refuses leaves the change in memory only. */
export function savePrefs(prefs: Prefs, store?: KeyValueStore | null): void {
  writeItem(PREFS_KEY, JSON.stringify(prefs), store);
}
