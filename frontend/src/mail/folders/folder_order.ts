import { isPlainObject } from '../../shared/storage/local_store';
import type { FolderTreeRow } from './folder_tree';

/** Per level (a parent path, "" for the top) the child paths in the user's order. */
export type AccountLevels = Readonly<Record<string, readonly string[]>>;
/** The preference `folderOrder`: account id to its saved levels. */
export type FolderOrder = Readonly<Record<string, AccountLevels>>;

export const MAX_LEVEL_PATHS = 5000;

/** A valid order from whatever was stored. */
export function sanitizeFolderOrder(value: unknown): FolderOrder {
  const order: Record<string, AccountLevels> = {};
  if (!isPlainObject(value)) return order;
  for (const [account, levels] of Object.entries(value)) {
    if (!isPlainObject(levels)) continue;
    const kept: Record<string, string[]> = {};
    for (const [level, list] of Object.entries(levels)) {
      if (!Array.isArray(list)) continue;
      const unique = [...new Set(list.filter((p): p is string => typeof p === 'string' && p !== ''))];
      if (unique.length > 0) kept[level] = unique.slice(0, MAX_LEVEL_PATHS);
    }
    if (Object.keys(kept).length > 0) order[account] = kept;
  }
  return order;
}

function withLevel(order: FolderOrder, accountId: string, level: string, paths: readonly string[]): FolderOrder {
  return { ...order, [accountId]: { ...(order[accountId] ?? {}), [level]: [...paths] } };
}

function siblingsOf(rows: readonly FolderTreeRow[], row: FolderTreeRow): string[] {
  return rows.filter((r) => r.level === row.level).map((r) => r.folder.path);
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((p, i) => p === b[i]);
}

/** Moves a folder one place up (-1) or down (+1) among its siblings; the same order when it cannot move. */
export function moveFolderBy(
  order: FolderOrder,
  accountId: string,
  rows: readonly FolderTreeRow[],
  path: string,
  step: -1 | 1,
): FolderOrder {
  const row = rows.find((r) => r.folder.path === path);
  if (!row) return order;
  const siblings = siblingsOf(rows, row);
  const from = siblings.indexOf(path);
  const to = from + step;
  if (to < 0 || to >= siblings.length) return order;
  siblings.splice(from, 1);
  siblings.splice(to, 0, path);
  return withLevel(order, accountId, row.level, siblings);
}

/** A drag within one level: path put before or after targetPath. */
export function dropFolderAt(
  order: FolderOrder,
  accountId: string,
  rows: readonly FolderTreeRow[],
  path: string,
  targetPath: string,
  side: 'before' | 'after',
): FolderOrder {
  const row = rows.find((r) => r.folder.path === path);
  const target = rows.find((r) => r.folder.path === targetPath);
  if (!row || !target || row.level !== target.level || path === targetPath) return order;
  const current = siblingsOf(rows, row);
  const next = current.filter((p) => p !== path);
  next.splice(next.indexOf(targetPath) + (side === 'after' ? 1 : 0), 0, path);
  return sameList(next, current) ? order : withLevel(order, accountId, row.level, next);
}

function withoutAccountLevels(order: FolderOrder, accountId: string, levels: Record<string, readonly string[]>): FolderOrder {
  const next: Record<string, AccountLevels> = { ...order };
  if (Object.keys(levels).length === 0) delete next[accountId];
  else next[accountId] = levels;
  return next;
}

/** Forgets the saved order of one level, which then shows in default order. */
export function sortSubfoldersAz(order: FolderOrder, accountId: string, level: string): FolderOrder {
  const levels = order[accountId];
  if (!levels || !Object.hasOwn(levels, level)) return order;
  const rest = { ...levels };
  delete rest[level];
  return withoutAccountLevels(order, accountId, rest);
}

export function resetAccountOrder(order: FolderOrder, accountId: string): FolderOrder {
  if (!Object.hasOwn(order, accountId)) return order;
  return withoutAccountLevels(order, accountId, {});
}

function isInside(path: string, folder: string, delimiter: string | null): boolean {
  return path === folder || (delimiter !== null && delimiter !== '' && path.startsWith(folder + delimiter));
}

/** Keeps the saved order in step with a renamed folder and everything below it. */
export function renameInFolderOrder(
  order: FolderOrder,
  accountId: string,
  from: string,
  to: string,
  delimiter: string | null,
): FolderOrder {
  const levels = order[accountId];
  if (!levels || from === to) return order;
  const rename = (p: string) => (isInside(p, from, delimiter) ? to + p.slice(from.length) : p);
  const next: Record<string, string[]> = {};
  for (const [level, list] of Object.entries(levels)) {
    next[level === '' ? '' : rename(level)] = list.map(rename);
  }
  return { ...order, [accountId]: next };
}

/** Drops a deleted folder and everything below it from the saved order. */
export function removeFromFolderOrder(
  order: FolderOrder,
  accountId: string,
  path: string,
  delimiter: string | null,
): FolderOrder {
  const levels = order[accountId];
  if (!levels) return order;
  const next: Record<string, string[]> = {};
  for (const [level, list] of Object.entries(levels)) {
    if (level !== '' && isInside(level, path, delimiter)) continue;
    const kept = list.filter((p) => !isInside(p, path, delimiter));
    if (kept.length > 0) next[level] = kept;
  }
  return withoutAccountLevels(order, accountId, next);
}
