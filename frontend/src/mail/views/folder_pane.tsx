// The navigation column: Favourites and each account's folder tree. Every change goes through the store; the
// pane keeps only the state of a drag in progress and where the focus goes after a move.
import {
  Button,
  Input,
  Menu,
  MenuDivider,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  makeStyles,
  mergeClasses,
  tokens,
} from '@fluentui/react-components';
import { ChevronDownRegular } from '@fluentui/react-icons/svg/chevron-down';
import { ChevronLeftRegular } from '@fluentui/react-icons/svg/chevron-left';
import { ChevronRightRegular } from '@fluentui/react-icons/svg/chevron-right';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent } from 'react';
import type { AccountView, Folder } from '../../desktop/types';
import { formatNumber } from '../../shared/format/format_number';
import { useConfirm, usePrompt } from '../../shared/ui/dialogs';
import { useLang, useT } from '../../shared/ui/use_t';
import { defaultFavorites, FOLDER_DRAG_TYPE, type FolderRef } from '../folders/favorites';
import { folderLabel } from '../folders/folder_label';
import { buildFolderTree } from '../folders/folder_tree';
import { useImportExport } from '../import_export/use_import_export';
import { useMail, useMailStore } from '../store/store_context';
import { MESSAGE_DRAG_TYPE, readMessageDrag } from './drag_types';
import { FolderIcon } from './folder_icon';

type ListKind = 'favorites' | 'tree';

export interface PaneRow {
  list: ListKind;
  accountId: string;
  folder: Folder;
  depth: number;
  level: string;
  index: number;
  total: number;
  subfolders: boolean;
}

interface DropMark {
  list: ListKind;
  accountId: string;
  path: string;
  side: 'before' | 'after';
}

const SEP = '\u0001';
export const folderKey = (list: ListKind, accountId: string, path: string) => `${list}${SEP}${accountId}${SEP}${path}`;

const useStyles = makeStyles({
  pane: {
    width: '236px',
    flexShrink: 0,
    overflowY: 'auto',
    boxSizing: 'border-box',
    paddingBlock: tokens.spacingVerticalS,
    borderInlineEndWidth: '1px',
    borderInlineEndStyle: 'solid',
    borderInlineEndColor: tokens.colorNeutralStroke2,
    backgroundColor: tokens.colorNeutralBackground2,
  },
  head: {
    display: 'flex',
    alignItems: 'center',
    gap: tokens.spacingHorizontalXS,
    width: '100%',
    height: '32px',
    paddingInline: tokens.spacingHorizontalS,
    border: 'none',
    background: 'none',
    color: tokens.colorNeutralForeground1,
    font: 'inherit',
    fontWeight: tokens.fontWeightSemibold,
    cursor: 'pointer',
    textAlign: 'start',
    overflow: 'hidden',
    ':hover': { backgroundColor: tokens.colorSubtleBackgroundHover },
    ':focus-visible': { outline: `2px solid ${tokens.colorStrokeFocus2}`, outlineOffset: '-2px' },
  },
  headText: { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  list: { listStyle: 'none', margin: 0, padding: 0 },
  item: { position: 'relative' },
  row: {
    display: 'flex',
    alignItems: 'center',
    gap: tokens.spacingHorizontalS,
    width: '100%',
    height: '32px',
    boxSizing: 'border-box',
    paddingInlineEnd: tokens.spacingHorizontalM,
    border: 'none',
    borderRadius: tokens.borderRadiusMedium,
    background: 'none',
    color: tokens.colorNeutralForeground1,
    font: 'inherit',
    textAlign: 'start',
    cursor: 'pointer',
    ':hover': { backgroundColor: tokens.colorSubtleBackgroundHover },
    ':focus-visible': { outline: `2px solid ${tokens.colorStrokeFocus2}`, outlineOffset: '-2px' },
  },
  current: {
    backgroundColor: tokens.colorSubtleBackgroundSelected,
    fontWeight: tokens.fontWeightSemibold,
    ':hover': { backgroundColor: tokens.colorSubtleBackgroundSelected },
  },
  disabled: { color: tokens.colorNeutralForegroundDisabled, cursor: 'default' },
  dropTarget: { outline: `2px solid ${tokens.colorBrandStroke1}`, outlineOffset: '-2px' },
  name: { flexGrow: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  count: { color: tokens.colorNeutralForeground2, fontSize: tokens.fontSizeBase200 },
  countStrong: { color: tokens.colorBrandForeground1, fontWeight: tokens.fontWeightSemibold },
  line: {
    position: 'absolute',
    insetInlineEnd: 0,
    height: '2px',
    backgroundColor: tokens.colorBrandBackground,
    pointerEvents: 'none',
  },
  create: { paddingInlineStart: '26px', height: '32px', display: 'flex', alignItems: 'center' },
  live: { position: 'absolute', width: '1px', height: '1px', overflow: 'hidden', clipPath: 'inset(50%)' },
});

/** Drafts and Snoozed count everything, Sent, Deleted Items and Archive nothing, the rest their unread. */
export function folderCount(folder: Folder): number {
  if (folder.role === 'drafts' || folder.role === 'snoozed') return folder.total;
  if (folder.role === 'sent' || folder.role === 'trash' || folder.role === 'archive') return 0;
  return folder.unread;
}

function treeRows(accountId: string, folders: Folder[], order: Parameters<typeof buildFolderTree>[1]): PaneRow[] {
  const rows = buildFolderTree(folders, order);
  const byLevel = new Map<string, number>();
  for (const r of rows) byLevel.set(r.level, (byLevel.get(r.level) ?? 0) + 1);
  const seen = new Map<string, number>();
  return rows.map((r, i) => {
    const index = seen.get(r.level) ?? 0;
    seen.set(r.level, index + 1);
    return {
      list: 'tree',
      accountId,
      folder: r.folder,
      depth: r.depth,
      level: r.level,
      index,
      total: byLevel.get(r.level)!,
      subfolders: rows[i + 1]?.level === r.folder.path,
    };
  });
}

interface PaneAccount {
  id: string;
  email: string;
}

let seenAccounts: readonly AccountView[] | null = null;
let seenPaneAccounts: readonly PaneAccount[] = [];

/**
 * The accounts as the pane shows them, the same list while their ids and addresses stay: a change elsewhere in
 * an account (a saved signature set of a megabyte, say) does not draw every folder row again.
 */
function paneAccounts(accounts: readonly AccountView[]): readonly PaneAccount[] {
  if (accounts === seenAccounts) return seenPaneAccounts;
  const same =
    accounts.length === seenPaneAccounts.length &&
    accounts.every((a, i) => a.id === seenPaneAccounts[i]!.id && a.email === seenPaneAccounts[i]!.email);
  seenAccounts = accounts;
  if (!same) seenPaneAccounts = accounts.map(({ id, email }) => ({ id, email }));
  return seenPaneAccounts;
}

export function FolderPane() {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const accounts = useMail((s) => paneAccounts(s.accounts));
  const folders = useMail((s) => s.folders);
  const storedFavorites = useMail((s) => s.prefs.favorites);
  const order = useMail((s) => s.prefs.folderOrder);
  const collapsed = useMail((s) => s.prefs.collapsed);
  const current = useMail((s) => s.current);
  const searching = useMail((s) => s.search !== null);
  const actions = useMailStore().getState();
  const { confirm, confirmDialog } = useConfirm();
  const { prompt, promptDialog } = usePrompt();
  const io = useImportExport();
  const paneRef = useRef<HTMLElement>(null);
  const dragged = useRef<{ list: ListKind; accountId: string; path: string } | null>(null);
  const [mark, setMark] = useState<DropMark | null>(null);
  const leaveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [messageTarget, setMessageTarget] = useState<string | null>(null);
  const pendingFocus = useRef<string | null>(null);
  const [announcement, setAnnouncement] = useState('');

  const favorites = useMemo(() => {
    const list: FolderRef[] = storedFavorites ?? defaultFavorites(accounts, (id) => folders[id] ?? []);
    const shown = list.flatMap((ref) => {
      const folder = (folders[ref.accountId] ?? []).find((f) => f.path === ref.path);
      return folder ? [{ ref, folder }] : [];
    });
    return shown.map(
      ({ ref, folder }, index): PaneRow => ({
        list: 'favorites',
        accountId: ref.accountId,
        folder,
        depth: 0,
        level: '',
        index,
        total: shown.length,
        subfolders: false,
      }),
    );
  }, [storedFavorites, accounts, folders]);

  const trees = useMemo(
    () => accounts.map((a) => ({ account: a, rows: treeRows(a.id, folders[a.id] ?? [], order[a.id]) })),
    [accounts, folders, order],
  );

  useLayoutEffect(() => {
    const key = pendingFocus.current;
    if (!key || !paneRef.current) return;
    pendingFocus.current = null;
    const el = [...paneRef.current.querySelectorAll<HTMLElement>('[data-folder-key]')].find((e) => e.dataset.folderKey === key);
    el?.focus();
  });
  useEffect(() => () => {
    if (leaveTimer.current) clearTimeout(leaveTimer.current);
  }, []);

  const toggleSection = (id: string) => {
    const next = collapsed.includes(id) ? collapsed.filter((c) => c !== id) : [...collapsed, id];
    actions.setPrefs({ collapsed: next });
  };

  const move = (row: PaneRow, step: -1 | 1) => {
    const to = row.index + step;
    if (to < 0 || to >= row.total) return;
    if (row.list === 'favorites') actions.reorderFavorite(row.accountId, row.folder.path, step);
    else actions.reorderFolder(row.accountId, row.folder.path, step);
    pendingFocus.current = folderKey(row.list, row.accountId, row.folder.path);
    setAnnouncement(
      t('folderMoved', { name: folderLabel(row.folder, t), n: formatNumber(to + 1, lang), total: formatNumber(row.total, lang) }),
    );
  };

  const later = (work: () => void) => setTimeout(work, 0);
  const nameCheck = (text: string) => (text.trim() === '' ? t('folderNameRequired') : null);
  const createIn = (row: PaneRow) =>
    later(async () => {
      const name = await prompt({ title: t('createFolder'), label: t('newFolderName'), confirmLabel: t('folderCreateButton'), validate: nameCheck });
      if (name?.trim()) await actions.createFolder(row.accountId, name.trim(), row.folder.path);
    });
  const rename = (row: PaneRow) =>
    later(async () => {
      const name = await prompt({
        title: t('renameFolderTitle'),
        label: t('newFolderName'),
        initialValue: row.folder.name,
        confirmLabel: t('renameFolder'),
        validate: nameCheck,
      });
      const trimmed = name?.trim();
      if (trimmed && trimmed !== row.folder.name) await actions.renameFolder(row.accountId, row.folder.path, trimmed);
    });
  const remove = (row: PaneRow) =>
    later(async () => {
      const yes = await confirm({
        title: t('deleteFolder'),
        body: t('deleteFolderConfirm', { name: folderLabel(row.folder, t) }),
        confirmLabel: t('delete'),
      });
      if (yes) await actions.deleteFolder(row.accountId, row.folder.path);
    });

  const clearMarkSoon = () => {
    if (leaveTimer.current) clearTimeout(leaveTimer.current);
    leaveTimer.current = setTimeout(() => {
      leaveTimer.current = null;
      setMark(null);
      setMessageTarget(null);
    }, 0);
  };
  const endDrag = () => {
    dragged.current = null;
    if (leaveTimer.current) clearTimeout(leaveTimer.current);
    setMark(null);
    setMessageTarget(null);
  };

  const canTakeFolder = (row: PaneRow, types: readonly string[]) => {
    const d = dragged.current;
    if (!d || !types.includes(FOLDER_DRAG_TYPE) || d.list !== row.list) return false;
    if (d.accountId === row.accountId && d.path === row.folder.path) return false;
    if (row.list === 'favorites') return true;
    if (d.accountId !== row.accountId) return false;
    const rows = trees.find((x) => x.account.id === row.accountId)?.rows ?? [];
    return rows.find((r) => r.folder.path === d.path)?.level === row.level;
  };

  const onDragOver = (row: PaneRow, e: DragEvent<HTMLElement>) => {
    const types = [...e.dataTransfer.types];
    if (types.includes(MESSAGE_DRAG_TYPE)) {
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      if (leaveTimer.current) clearTimeout(leaveTimer.current);
      const key = folderKey(row.list, row.accountId, row.folder.path);
      if (messageTarget !== key) setMessageTarget(key);
      return;
    }
    if (!canTakeFolder(row, types)) {
      if (mark) setMark(null);
      return;
    }
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
    if (leaveTimer.current) clearTimeout(leaveTimer.current);
    const box = e.currentTarget.getBoundingClientRect();
    const side = e.clientY < box.top + box.height / 2 ? 'before' : 'after';
    if (!mark || mark.list !== row.list || mark.accountId !== row.accountId || mark.path !== row.folder.path || mark.side !== side) {
      setMark({ list: row.list, accountId: row.accountId, path: row.folder.path, side });
    }
  };

  const onDrop = (row: PaneRow, e: DragEvent<HTMLElement>) => {
    e.preventDefault();
    const messageText = e.dataTransfer.getData(MESSAGE_DRAG_TYPE);
    if (messageText) {
      const data = readMessageDrag(messageText);
      const cur = current;
      if (data && data.accountId === row.accountId && cur?.accountId === row.accountId && data.uids.length > 0) {
        void actions.moveTo(
          data.uids.map((uid) => ({ folder: data.folder, uid })),
          row.folder.path,
        );
      }
      endDrag();
      return;
    }
    const d = dragged.current;
    if (d && canTakeFolder(row, [...e.dataTransfer.types]) && mark) {
      if (row.list === 'favorites') {
        actions.dropFavorite({ accountId: d.accountId, path: d.path }, { accountId: row.accountId, path: row.folder.path }, mark.side);
      } else {
        actions.dropFolder(row.accountId, d.path, row.folder.path, mark.side);
      }
    }
    endDrag();
  };

  /** Where the drop line shows: "after" in the tree goes below the marked folder's whole subtree. */
  const lineOf = (row: PaneRow, rows: PaneRow[], i: number): 'top' | 'bottom' | null => {
    if (!mark || mark.list !== row.list || mark.accountId !== row.accountId) return null;
    if (mark.side === 'before') return mark.path === row.folder.path ? 'top' : null;
    if (row.list === 'favorites') return mark.path === row.folder.path ? 'bottom' : null;
    const at = rows.findIndex((r) => r.folder.path === mark.path);
    if (at < 0) return null;
    let last = at;
    while (rows[last + 1] && rows[last + 1]!.depth > rows[at]!.depth) last++;
    return last === i ? 'bottom' : null;
  };

  const renderRow = (row: PaneRow, rows: PaneRow[], i: number) => {
    const key = folderKey(row.list, row.accountId, row.folder.path);
    const isCurrent = !searching && current?.accountId === row.accountId && current.folder === row.folder.path;
    const count = folderCount(row.folder);
    const label = folderLabel(row.folder, t);
    const line = lineOf(row, rows, i);
    const start = 26 + 16 * row.depth;
    const onKeyDown = (e: KeyboardEvent) => {
      if (!e.altKey || !e.shiftKey || e.ctrlKey || e.metaKey) return;
      if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
      e.preventDefault();
      move(row, e.key === 'ArrowUp' ? -1 : 1);
    };
    return (
      <li key={key} className={styles.item}>
        <Menu openOnContext>
          <MenuTrigger disableButtonEnhancement>
            <button
              type="button"
              data-folder-key={key}
              className={mergeClasses(
                styles.row,
                isCurrent && styles.current,
                !row.folder.selectable && styles.disabled,
                messageTarget === key && styles.dropTarget,
              )}
              style={{ paddingInlineStart: start }}
              title={label}
              aria-current={isCurrent ? 'page' : undefined}
              aria-disabled={row.folder.selectable ? undefined : true}
              draggable
              onClick={() => row.folder.selectable && actions.selectFolder(row.accountId, row.folder.path)}
              onKeyDown={onKeyDown}
              onDragStart={(e) => {
                e.dataTransfer.setData(FOLDER_DRAG_TYPE, JSON.stringify({ accountId: row.accountId, path: row.folder.path }));
                e.dataTransfer.effectAllowed = 'move';
                dragged.current = { list: row.list, accountId: row.accountId, path: row.folder.path };
              }}
              onDragEnd={endDrag}
              onDragOver={(e) => onDragOver(row, e)}
              onDragLeave={(e) => {
                if (!e.currentTarget.contains(e.relatedTarget as Node | null)) clearMarkSoon();
              }}
              onDrop={(e) => onDrop(row, e)}
            >
              <FolderIcon role={row.folder.role} />
              <span className={styles.name}>
                <bdi>{label}</bdi>
              </span>
              {count > 0 && (
                <span className={mergeClasses(styles.count, row.folder.role === 'inbox' && styles.countStrong)}>
                  {formatNumber(count, lang)}
                </span>
              )}
            </button>
          </MenuTrigger>
          <MenuPopover>
            <MenuList>
              <MenuItem onClick={() => actions.toggleFavorite(row.accountId, row.folder.path)}>
                {row.list === 'favorites' ? t('removeFromFavorites') : t('addToFavorites')}
              </MenuItem>
              <MenuItem onClick={() => void actions.markFolderRead(row.accountId, row.folder.path)}>{t('markRead')}</MenuItem>
              {row.folder.selectable && (
                <>
                  <MenuItem onClick={() => void io.importMail(row.accountId, row.folder)}>{t('ioImportMenu')}</MenuItem>
                  <MenuItem onClick={() => void io.exportFolder(row.accountId, row.folder)}>{t('ioExportMenu')}</MenuItem>
                </>
              )}
              {!row.folder.role && (
                <>
                  <MenuItem onClick={() => createIn(row)}>{t('createFolder')}</MenuItem>
                  <MenuItem onClick={() => rename(row)}>{t('renameFolder')}</MenuItem>
                  <MenuItem onClick={() => remove(row)}>{t('deleteFolder')}</MenuItem>
                </>
              )}
              <MenuDivider />
              <MenuItem disabled={row.index === 0} onClick={() => move(row, -1)}>
                {t('folderMoveUp')}
              </MenuItem>
              <MenuItem disabled={row.index >= row.total - 1} onClick={() => move(row, 1)}>
                {t('folderMoveDown')}
              </MenuItem>
              {row.list === 'tree' && row.subfolders && (
                <MenuItem onClick={() => actions.sortSubfolders(row.accountId, row.folder.path)}>{t('folderSortAz')}</MenuItem>
              )}
            </MenuList>
          </MenuPopover>
        </Menu>
        {line && (
          <span
            className={styles.line}
            data-drop-line={line}
            style={{ insetInlineStart: start - 4, ...(line === 'top' ? { top: 0 } : { bottom: 0 }) }}
          />
        )}
      </li>
    );
  };

  const Chevron = ({ open }: { open: boolean }) => {
    if (open) return <ChevronDownRegular aria-hidden fontSize={16} />;
    return lang === 'ar' ? <ChevronLeftRegular aria-hidden fontSize={16} /> : <ChevronRightRegular aria-hidden fontSize={16} />;
  };

  const section = (id: string, title: string, rows: PaneRow[], extra: React.ReactNode, menu?: React.ReactNode) => {
    const open = !collapsed.includes(id);
    const head = (
      <button type="button" className={styles.head} aria-expanded={open} onClick={() => toggleSection(id)}>
        <Chevron open={open} />
        <span className={styles.headText}>
          <bdi>{title}</bdi>
        </span>
      </button>
    );
    return (
      <div key={id} role="group" aria-label={title}>
        {menu ? (
          <Menu openOnContext>
            <MenuTrigger disableButtonEnhancement>{head}</MenuTrigger>
            <MenuPopover>
              <MenuList>{menu}</MenuList>
            </MenuPopover>
          </Menu>
        ) : (
          head
        )}
        {open && (
          <>
            <ul className={styles.list}>{rows.map((r, i) => renderRow(r, rows, i))}</ul>
            {extra}
          </>
        )}
      </div>
    );
  };

  return (
    <nav ref={paneRef} className={styles.pane} aria-label={t('folders')} data-folder-pane>
      {section('favorites', t('favorites'), favorites, null)}
      {trees.map(({ account, rows }) =>
        section(
          account.id,
          account.email,
          rows,
          <CreateFolderRow accountId={account.id} />,
          <MenuItem disabled={!order[account.id]} onClick={() => actions.resetFolderOrder(account.id)}>
            {t('folderResetOrder')}
          </MenuItem>,
        ),
      )}
      <div className={styles.live} role="status" aria-live="polite">
        {announcement}
      </div>
      {confirmDialog}
      {promptDialog}
      {io.dialog}
    </nav>
  );
}

function CreateFolderRow({ accountId }: { accountId: string }) {
  const styles = useStyles();
  const t = useT();
  const createFolder = useMail((s) => s.createFolder);
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const done = () => {
    setEditing(false);
    setText('');
  };
  return (
    <div className={styles.create}>
      {editing ? (
        <Input
          size="small"
          autoFocus
          dir="auto"
          aria-label={t('newFolderName')}
          placeholder={t('newFolderName')}
          value={text}
          onChange={(_, d) => setText(d.value)}
          onBlur={done}
          onKeyDown={(e) => {
            if (e.key === 'Escape') done();
            if (e.key === 'Enter' && text.trim() !== '') {
              void createFolder(accountId, text.trim());
              done();
            }
          }}
        />
      ) : (
        <Button appearance="transparent" size="small" onClick={() => setEditing(true)}>
          {t('createFolder')}
        </Button>
      )}
    </div>
  );
}
