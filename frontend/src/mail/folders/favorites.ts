import type { AccountView, Folder } from '../../desktop/types';
import { folderByRole } from './folder_label';

export interface FolderRef {
  accountId: string;
  path: string;
}

export const FOLDER_DRAG_TYPE = 'application/x-mail-folder';

const sameRef = (a: FolderRef, b: FolderRef) => a.accountId === b.accountId && a.path === b.path;

/** Inbox, Sent Items and Drafts of the first account, those that exist. */
export function defaultFavorites(
  accounts: readonly Pick<AccountView, 'id'>[],
  foldersOf: (accountId: string) => readonly Folder[],
): FolderRef[] {
  const first = accounts[0];
  if (!first) return [];
  const folders = foldersOf(first.id);
  return (['inbox', 'sent', 'drafts'] as const).flatMap((role) => {
    const folder = folderByRole(folders, role);
    return folder ? [{ accountId: first.id, path: folder.path }] : [];
  });
}

/** Swaps a shown favourite with its shown neighbour; favourites whose folder is missing keep their place. */
export function moveFavoriteBy(
  favorites: readonly FolderRef[],
  isShown: (ref: FolderRef) => boolean,
  ref: FolderRef,
  step: -1 | 1,
): readonly FolderRef[] {
  const shown = favorites.filter(isShown);
  const at = shown.findIndex((f) => sameRef(f, ref));
  const neighbour = shown[at + step];
  if (at < 0 || !neighbour) return favorites;
  const i = favorites.findIndex((f) => sameRef(f, ref));
  const j = favorites.indexOf(neighbour);
  const next = [...favorites];
  [next[i], next[j]] = [next[j]!, next[i]!];
  return next;
}

export function dropFavoriteAt(
  favorites: readonly FolderRef[],
  ref: FolderRef,
  targetRef: FolderRef,
  side: 'before' | 'after',
): readonly FolderRef[] {
  const from = favorites.findIndex((f) => sameRef(f, ref));
  if (from < 0 || sameRef(ref, targetRef) || !favorites.some((f) => sameRef(f, targetRef))) return favorites;
  const moved = favorites[from]!;
  const next = favorites.filter((_, i) => i !== from);
  next.splice(next.findIndex((f) => sameRef(f, targetRef)) + (side === 'after' ? 1 : 0), 0, moved);
  return next.every((f, i) => f === favorites[i]) ? favorites : next;
}
