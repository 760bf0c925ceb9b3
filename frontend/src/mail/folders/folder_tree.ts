import type { Folder } from '../../desktop/types';
import { compareFolders } from './folder_label';
import type { AccountLevels } from './folder_order';

export interface FolderTreeRow {
  folder: Folder;
  depth: number;
  /** The path of the folder's tree parent; "" at the top level. */
  level: string;
}

/** Default order, or the saved order first (its first mention counts) and the rest in default order. */
export function orderSiblings(folders: readonly Folder[], savedPaths?: readonly string[] | null): Folder[] {
  const byDefault = [...folders].sort(compareFolders);
  if (!savedPaths || savedPaths.length === 0) return byDefault;
  const byPath = new Map(folders.map((f) => [f.path, f]));
  const placed = new Set<Folder>();
  const ordered: Folder[] = [];
  for (const path of savedPaths) {
    const folder = byPath.get(path);
    if (folder && !placed.has(folder)) {
      placed.add(folder);
      ordered.push(folder);
    }
  }
  return ordered.concat(byDefault.filter((f) => !placed.has(f)));
}

function savedList(levels: AccountLevels | undefined, level: string): readonly string[] | undefined {
  if (!levels || !Object.hasOwn(levels, level)) return undefined;
  const list = levels[level];
  return Array.isArray(list) ? list : undefined;
}

/** The rows of an account's folder tree in display order. Special folders always sit at the top level. */
export function buildFolderTree(folders: readonly Folder[], accountLevels?: AccountLevels): FolderTreeRow[] {
  const paths = new Set(folders.map((f) => f.path));
  const treeParent = (f: Folder) =>
    f.parent && f.parent !== f.path && paths.has(f.parent) && !f.role ? f.parent : '';

  const children = new Map<string, Folder[]>();
  for (const folder of folders) {
    const parent = treeParent(folder);
    let list = children.get(parent);
    if (!list) children.set(parent, (list = []));
    list.push(folder);
  }

  const rows: FolderTreeRow[] = [];
  const visited = new Set<Folder>();
  const visit = (folder: Folder, depth: number, level: string) => {
    if (visited.has(folder)) return;
    visited.add(folder);
    rows.push({ folder, depth, level });
    for (const child of orderSiblings(children.get(folder.path) ?? [], savedList(accountLevels, folder.path))) {
      visit(child, depth + 1, folder.path);
    }
  };
  for (const top of orderSiblings(children.get('') ?? [], savedList(accountLevels, ''))) visit(top, 0, '');
  // Folders whose parent links form a loop are not reached from the top: show them at the top level.
  for (const folder of [...folders].sort(compareFolders)) visit(folder, 0, '');
  return rows;
}
