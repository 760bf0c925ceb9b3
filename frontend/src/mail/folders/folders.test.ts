import type { Folder, FolderRole } from '../../desktop/types';
import { translatorFor } from '../../i18n/translate';
import { dropFavoriteAt, moveFavoriteBy, type FolderRef } from './favorites';
import { compareFolders, folderLabel } from './folder_label';
import {
  dropFolderAt,
  moveFolderBy,
  removeFromFolderOrder,
  renameInFolderOrder,
  resetAccountOrder,
  sanitizeFolderOrder,
  sortSubfoldersAz,
  type FolderOrder,
} from './folder_order';
import { buildFolderTree } from './folder_tree';

function folder(path: string, role: FolderRole = null, parent?: string | null): Folder {
  const cut = path.lastIndexOf('/');
  return {
    path,
    name: cut < 0 ? path : path.slice(cut + 1),
    delimiter: '/',
    parent: parent !== undefined ? parent : cut < 0 ? null : path.slice(0, cut),
    role,
    selectable: true,
    total: 0,
    unread: 0,
    keywords: true,
  };
}

const tree = (folders: Folder[], levels?: Record<string, string[]>) =>
  buildFolderTree(folders, levels).map((r) => `${'  '.repeat(r.depth)}${r.folder.path}`);

describe('folder tree', () => {
  it('puts special folders at the top in role order, even under another folder', () => {
    const folders = [folder('Zeta'), folder('INBOX/Sent', 'sent', 'INBOX'), folder('alpha'), folder('Drafts', 'drafts'), folder('INBOX', 'inbox')];
    expect(tree(folders)).toEqual(['INBOX', 'Drafts', 'INBOX/Sent', 'alpha', 'Zeta']);
  });

  it('sorts names by the Arabic-first collation of the engine, not by code points', () => {
    expect([folder('Zeta'), folder('alpha'), folder('Éclair'), folder('ملفات')].sort(compareFolders).map((f) => f.name)).toEqual([
      'ملفات',
      'alpha',
      'Éclair',
      'Zeta',
    ]);
  });

  it('nests children and shows a parent loop at the top level after the rest', () => {
    const folders = [folder('A', null, 'B'), folder('B', null, 'A'), folder('Work'), folder('Work/2024'), folder('INBOX', 'inbox')];
    expect(tree(folders)).toEqual(['INBOX', 'Work', '  Work/2024', 'A', '  B']);
  });

  it('follows a saved order, ignores missing paths and puts new folders after it', () => {
    const folders = [folder('A'), folder('B'), folder('C'), folder('D'), folder('C/x'), folder('C/y')];
    expect(tree(folders, { '': ['C', 'gone', 'A', 'C'], C: ['C/y'] })).toEqual(['C', '  C/y', '  C/x', 'A', 'B', 'D']);
  });

  it('names folders by role in the language', () => {
    expect(folderLabel(folder('INBOX', 'inbox'), translatorFor('ar'))).toBe('علبة الوارد');
    expect(folderLabel(folder('Snoozed', 'snoozed'), translatorFor('en'))).toBe('Snoozed');
    expect(folderLabel(folder('Projects/خطط'), translatorFor('en'))).toBe('خطط');
  });
});

describe('saved folder order', () => {
  const folders = [folder('A'), folder('B'), folder('C'), folder('B/1'), folder('B/2')];
  const rows = buildFolderTree(folders);
  const empty: FolderOrder = {};

  it.each([
    ['the first up', 'A', -1, null],
    ['the last down', 'C', 1, null],
    ['an unknown path', 'Q', 1, null],
    ['the middle up', 'B', -1, { '': ['B', 'A', 'C'] }],
    ['a child down', 'B/1', 1, { B: ['B/2', 'B/1'] }],
  ] as const)('moving %s', (_name, path, step, saved) => {
    const next = moveFolderBy(empty, 'acc', rows, path, step);
    if (saved === null) expect(next).toBe(empty);
    else expect(next).toEqual({ acc: saved });
  });

  it.each([
    ['after its neighbour', 'A', 'B', 'after', { '': ['B', 'A', 'C'] }],
    ['onto its own place', 'A', 'B', 'before', null],
    ['onto another level', 'A', 'B/1', 'before', null],
    ['onto itself', 'A', 'A', 'after', null],
  ] as const)('dropping %s', (_name, path, target, side, saved) => {
    const next = dropFolderAt(empty, 'acc', rows, path, target, side);
    if (saved === null) expect(next).toBe(empty);
    else expect(next).toEqual({ acc: saved });
  });

  it('sorting a level and resetting forget saved lists, or change nothing', () => {
    const order: FolderOrder = { acc: { '': ['C', 'A'], B: ['B/2'] } };
    expect(sortSubfoldersAz(order, 'acc', 'B')).toEqual({ acc: { '': ['C', 'A'] } });
    expect(sortSubfoldersAz({ acc: { B: ['B/2'] } }, 'acc', 'B')).toEqual({});
    expect(sortSubfoldersAz(order, 'acc', 'Z')).toBe(order);
    expect(resetAccountOrder(order, 'acc')).toEqual({});
    expect(resetAccountOrder(order, 'other')).toBe(order);
  });

  it('a rename rewrites the folder and what is inside it, not its look-alikes', () => {
    const order: FolderOrder = { acc: { '': ['Work', 'Workshop'], Work: ['Work/2024'], 'Work/2024': ['Work/2024/q1'] } };
    expect(renameInFolderOrder(order, 'acc', 'Work', 'Jobs', '/')).toEqual({
      acc: { '': ['Jobs', 'Workshop'], Jobs: ['Jobs/2024'], 'Jobs/2024': ['Jobs/2024/q1'] },
    });
    expect(renameInFolderOrder(order, 'acc', 'Work', 'Work', '/')).toBe(order);
    expect(renameInFolderOrder(order, 'x', 'Work', 'Jobs', '/')).toBe(order);
    const untouched = renameInFolderOrder(order, 'acc', 'Nothing', 'Else', '/');
    expect(untouched).not.toBe(order);
    expect(untouched).toEqual(order);
  });

  it('a deletion drops the folder, its levels and what is inside it', () => {
    const order: FolderOrder = { acc: { '': ['Work', 'Workshop'], Work: ['Work/2024'], Workshop: ['Workshop/a'] } };
    expect(removeFromFolderOrder(order, 'acc', 'Work', '/')).toEqual({ acc: { '': ['Workshop'], Workshop: ['Workshop/a'] } });
    expect(removeFromFolderOrder({ acc: { '': ['Work'] } }, 'acc', 'Work', '/')).toEqual({});
    expect(removeFromFolderOrder(order, 'x', 'Work', '/')).toBe(order);
  });

  it.each([
    ['a list', [], {}],
    ['null', null, {}],
    ['6000 paths with repeats', { acc: { '': [...Array.from({ length: 6000 }, (_, i) => `f${i}`), 'f1'] } }, 5000],
    ['empty and non-text entries', { acc: { '': ['', 3, 'a', 'a'], x: 'no' }, b: { '': [] }, c: 'x' }, { acc: { '': ['a'] } }],
  ])('sanitizes a stored order that is %s', (_name, stored, expected) => {
    const order = sanitizeFolderOrder(stored);
    if (typeof expected === 'number') {
      expect(order.acc!['']).toHaveLength(expected);
      expect(order.acc!['']![1]).toBe('f1');
    } else {
      expect(order).toEqual(expected);
    }
  });
});

describe('favourites', () => {
  const ref = (path: string): FolderRef => ({ accountId: 'a', path });
  const favorites = [ref('A'), ref('B'), ref('C')];
  const shown = (f: FolderRef) => f.path !== 'B';

  it('moving C up swaps it with A past the missing B', () => {
    expect(moveFavoriteBy(favorites, shown, ref('C'), -1)).toEqual([ref('C'), ref('B'), ref('A')]);
  });

  it.each([
    ['the first up', 'A', -1],
    ['a hidden one', 'B', 1],
    ['the last shown down', 'C', 1],
  ] as const)('moving %s changes nothing', (_name, path, step) => {
    expect(moveFavoriteBy(favorites, shown, ref(path), step)).toBe(favorites);
  });

  it.each([
    ['A after C', 'A', 'C', 'after', ['B', 'C', 'A']],
    ['C before A', 'C', 'A', 'before', ['C', 'A', 'B']],
    ['A before B (its place)', 'A', 'B', 'before', null],
    ['onto itself', 'A', 'A', 'after', null],
    ['onto an unknown one', 'A', 'Z', 'after', null],
  ] as const)('dropping %s', (_name, from, to, side, result) => {
    const next = dropFavoriteAt(favorites, ref(from), ref(to), side);
    if (result === null) expect(next).toBe(favorites);
    else expect(next.map((f) => f.path)).toEqual(result);
  });
});
