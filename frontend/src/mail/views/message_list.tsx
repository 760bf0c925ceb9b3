// The middle column: the open folder's messages (or the search results), flat or by conversation, under date
// headings. What it shows and every action are the store's; this view maps gestures to them.
import {
  Badge,
  Button,
  Checkbox,
  Menu,
  MenuDivider,
  MenuGroup,
  MenuGroupHeader,
  MenuItem,
  MenuItemCheckbox,
  MenuItemRadio,
  MenuList,
  MenuPopover,
  MenuTrigger,
  MessageBar,
  MessageBarActions,
  MessageBarBody,
  Skeleton,
  SkeletonItem,
  Spinner,
  Tab,
  TabList,
  Text,
  makeStyles,
  mergeClasses,
  tokens,
  type PositioningVirtualElement,
} from '@fluentui/react-components';
import { ArrowDownRegular } from '@fluentui/react-icons/svg/arrow-down';
import { AttachRegular } from '@fluentui/react-icons/svg/attach';
import { ChevronDownRegular } from '@fluentui/react-icons/svg/chevron-down';
import { ChevronLeftRegular } from '@fluentui/react-icons/svg/chevron-left';
import { ChevronRightRegular } from '@fluentui/react-icons/svg/chevron-right';
import { DeleteRegular } from '@fluentui/react-icons/svg/delete';
import { DismissRegular } from '@fluentui/react-icons/svg/dismiss';
import { FilterRegular } from '@fluentui/react-icons/svg/filter';
import { FlagFilled, FlagRegular } from '@fluentui/react-icons/svg/flag';
import { ImportantRegular } from '@fluentui/react-icons/svg/important';
import { LockClosedRegular } from '@fluentui/react-icons/svg/lock-closed';
import { MailReadRegular } from '@fluentui/react-icons/svg/mail-read';
import { MailUnreadRegular } from '@fluentui/react-icons/svg/mail-unread';
import { MoreHorizontalRegular } from '@fluentui/react-icons/svg/more-horizontal';
import { PinFilled, PinRegular } from '@fluentui/react-icons/svg/pin';
import { SelectAllOnRegular } from '@fluentui/react-icons/svg/select-all-on';
import { ShieldKeyholeRegular } from '@fluentui/react-icons/svg/shield-keyhole';
import { StarFilled, StarRegular } from '@fluentui/react-icons/svg/star';
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent, type ReactElement, type ReactNode, type RefObject } from 'react';
import type { MessageSummary } from '../../desktop/types';
import { displaySubject } from '../../shared/address/subject';
import { dateGrouper, type dateGroupOf } from '../../shared/format/date_groups';
import { formatListDate, formatWhen } from '../../shared/format/format_date';
import { formatNumber } from '../../shared/format/format_number';
import { SenderAvatar } from '../../shared/ui/sender_avatar';
import { useLang, useT } from '../../shared/ui/use_t';
import { accountCategories, categoryLabel, DEFAULT_CATEGORY_COLOR, messageCategories, type MessageCategory } from '../categories/categories';
import { isPinned } from '../categories/keywords';
import { defaultFavorites } from '../folders/favorites';
import { folderLabel } from '../folders/folder_label';
import { conversationViewActive, visibleMessages, visibleRows, visibleThreads } from '../store/selectors';
import { activeAccount, pageOf } from '../store/store_helpers';
import { useMail, useMailStore } from '../store/store_context';
import type { ListFilter, MailState, MessageRef } from '../store/store_types';
import type { MessageThread } from '../threads/thread_messages';
import { threadSenders, type ThreadRow } from '../threads/thread_rows';
import { CategorizeMenu, CategoryChip } from './category_views';
import { useListWindow, type WindowItem } from './list_window';
import { MESSAGE_DRAG_TYPE } from './drag_types';
import { SearchBar, SearchEmptyFilters } from './search_bar';
import { SnoozeMenu } from './snooze_views';
import { listSeparator, rowFacts, rowLabel, senderText, smimeText, recipientsText } from './row_text';
import { addressLabel } from '../../shared/address/address_text';
import { AutoReplyBar } from '../../rules/auto_reply_bar';

export const LIST_MIN_WIDTH = 300;
export const LIST_MAX_WIDTH = 720;
const LOAD_MORE_WITHIN_PX = 400;
const QUICK_FILTERS: ReadonlyArray<{ id: ListFilter; key: string }> = [
  { id: 'all', key: 'filterAll' },
  { id: 'unread', key: 'filterUnread' },
  { id: 'flagged', key: 'filterFlagged' },
  { id: 'toMe', key: 'filterToMe' },
  { id: 'attachments', key: 'filterAttachments' },
  { id: 'highImportance', key: 'filterHighImportance' },
];

const useStyles = makeStyles({
  card: { position: 'relative', display: 'flex', flexDirection: 'column', minHeight: 0, height: '100%', width: '100%' },
  head: {
    minHeight: '46px',
    display: 'flex',
    alignItems: 'center',
    gap: tokens.spacingHorizontalXS,
    paddingInline: tokens.spacingHorizontalM,
    borderBottom: `1px solid ${tokens.colorNeutralStroke2}`,
  },
  title: { flexGrow: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  filterOn: { color: tokens.colorBrandForeground1, backgroundColor: tokens.colorBrandBackground2 },
  chips: { display: 'flex', flexWrap: 'wrap', gap: tokens.spacingHorizontalXS, padding: `${tokens.spacingVerticalXS} ${tokens.spacingHorizontalM}` },
  chip: {
    display: 'inline-flex',
    alignItems: 'center',
    gap: tokens.spacingHorizontalXS,
    paddingInlineStart: tokens.spacingHorizontalS,
    borderRadius: tokens.borderRadiusCircular,
    backgroundColor: tokens.colorNeutralBackground3,
    fontSize: tokens.fontSizeBase200,
  },
  dot: { width: '10px', height: '10px', borderRadius: '50%', display: 'inline-block', flexShrink: 0 },
  scroll: { flexGrow: 1, minHeight: 0, overflowY: 'auto' },
  list: { listStyle: 'none', margin: 0, padding: 0, outline: 'none' },
  heading: {
    padding: `${tokens.spacingVerticalS} ${tokens.spacingHorizontalM} ${tokens.spacingVerticalXS}`,
    fontSize: tokens.fontSizeBase200,
    fontWeight: tokens.fontWeightSemibold,
    color: tokens.colorNeutralForeground2,
  },
  row: {
    position: 'relative',
    // the provider sets a fixed side; start lets each text of mail align by its own direction
    textAlign: 'start',
    display: 'flex',
    gap: tokens.spacingHorizontalS,
    paddingInline: tokens.spacingHorizontalM,
    paddingBlock: '10px',
    cursor: 'pointer',
    borderBottom: `1px solid ${tokens.colorNeutralStroke3}`,
    outline: 'none',
    ':hover': { backgroundColor: tokens.colorSubtleBackgroundHover },
    ':focus-visible': { outline: `2px solid ${tokens.colorStrokeFocus2}`, outlineOffset: '-2px' },
  },
  compact: { paddingBlock: '6px' },
  selected: { backgroundColor: tokens.colorSubtleBackgroundSelected, ':hover': { backgroundColor: tokens.colorSubtleBackgroundSelected } },
  current: { backgroundColor: tokens.colorBrandBackground2, ':hover': { backgroundColor: tokens.colorBrandBackground2 } },
  child: {
    marginInlineStart: '28px',
    borderInlineStartWidth: '2px',
    borderInlineStartStyle: 'solid',
    borderInlineStartColor: tokens.colorNeutralStroke1,
    backgroundColor: tokens.colorNeutralBackground2,
  },
  unreadBar: { position: 'absolute', insetInlineStart: 0, top: 0, bottom: 0, width: '3px', backgroundColor: tokens.colorBrandBackground },
  avatarCol: { width: '32px', flexShrink: 0, display: 'flex', justifyContent: 'center', paddingTop: '2px' },
  hoverOnly: { display: 'none' },
  main: { flexGrow: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: '2px' },
  line: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalXS, minWidth: 0 },
  sender: { flexGrow: 0, flexShrink: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  bold: { fontWeight: tokens.fontWeightBold },
  subject: { flexGrow: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  subjectUnread: { color: tokens.colorBrandForeground1, fontWeight: tokens.fontWeightSemibold },
  draft: { color: tokens.colorPaletteRedForeground1, flexShrink: 0 },
  date: { flexShrink: 0, fontSize: tokens.fontSizeBase200, color: tokens.colorNeutralForeground2 },
  mark: { flexShrink: 0, color: tokens.colorNeutralForeground2, display: 'inline-flex' },
  flagMark: { flexShrink: 0, color: tokens.colorPaletteRedForeground1, display: 'inline-flex' },
  preview: {
    fontSize: tokens.fontSizeBase200,
    color: tokens.colorNeutralForeground2,
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    whiteSpace: 'nowrap',
  },
  actions: { display: 'none', gap: 0, flexShrink: 0, marginInlineStart: 'auto' },
  rowHover: {
    ':hover .row-actions': { display: 'flex' },
    ':focus-within .row-actions': { display: 'flex' },
    ':hover .row-avatar': { display: 'none' },
    ':hover .row-check': { display: 'flex' },
  },
  chevron: { minWidth: '24px', width: '24px', height: '24px', padding: 0 },
  empty: { padding: tokens.spacingHorizontalXXL, textAlign: 'center', color: tokens.colorNeutralForeground2, display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalS },
  more: { display: 'flex', justifyContent: 'center', padding: tokens.spacingVerticalM },
  separator: {
    position: 'absolute',
    top: 0,
    bottom: 0,
    insetInlineEnd: '-4px',
    width: '8px',
    cursor: 'col-resize',
    zIndex: 1,
    ':hover': { backgroundColor: tokens.colorNeutralStroke2 },
  },
  skeletonRow: { display: 'flex', gap: tokens.spacingHorizontalS, padding: `10px ${tokens.spacingHorizontalM}` },
});

const NO_THREADS: MessageThread[] = [];
const NO_ROWS: ThreadRow[] = [];

type Heading = 'groupPinned' | ReturnType<typeof dateGroupOf>;

function CategoryDot({ color }: { color: string }) {
  const styles = useStyles();
  return <span className={styles.dot} style={{ backgroundColor: color }} aria-hidden />;
}

export function CategoryChips({ categories, onPick }: { categories: readonly MessageCategory[]; onPick?: (name: string) => void }) {
  const t = useT();
  if (categories.length === 0) return null;
  return (
    <span style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }} role="group" aria-label={t('categoriesLabel')} data-categories>
      {categories.map((c) => (
        <CategoryChip key={c.name} name={c.name} label={c.label} color={c.color} onPress={onPick ? () => onPick(c.name) : undefined} />
      ))}
    </span>
  );
}

function SmimeMark({ kind }: { kind: MessageSummary['smime'] }) {
  const styles = useStyles();
  const t = useT();
  const text = smimeText(kind, t);
  if (!text) return null;
  const Icon = kind === 'encrypted' ? LockClosedRegular : ShieldKeyholeRegular;
  return (
    <span className={styles.mark} data-smime={kind} title={text}>
      <Icon fontSize={16} aria-hidden />
    </span>
  );
}

/** A row's place among its siblings, for screen readers: the list holds only the rows in view. */
interface Place {
  size: number;
  at: number;
}

interface Menuing {
  target: PositioningVirtualElement | HTMLElement;
  refs: MessageRef[];
  replyTarget: MessageSummary | null;
}

/**
 * True from the first time the pointer or the focus reaches the row holding `box`. A row's hover-only parts are
 * most of what it costs to draw, and most drawn rows are never pointed at, so they are made on the way in.
 */
function useRowReached(box: RefObject<HTMLElement | null>): boolean {
  const [reached, setReached] = useState(false);
  useLayoutEffect(() => {
    const row = box.current?.closest('li');
    if (reached || !row) return;
    // a row drawn under a still pointer or holding the focus already
    if (row.matches(':hover, :focus-within')) {
      setReached(true);
      return;
    }
    const reach = () => setReached(true);
    const kinds = ['pointerover', 'mouseover', 'focusin'] as const;
    for (const kind of kinds) row.addEventListener(kind, reach);
    return () => {
      for (const kind of kinds) row.removeEventListener(kind, reach);
    };
  }, [box, reached]);
  return reached;
}

/** The check box that replaces a row's picture under the pointer, made when the pointer first comes. */
function HoverCheck({ children }: { children: ReactNode }) {
  const styles = useStyles();
  const box = useRef<HTMLSpanElement>(null);
  const reached = useRowReached(box);
  return (
    <span ref={box} className={mergeClasses(styles.hoverOnly, 'row-check')}>
      {reached && children}
    </span>
  );
}

/** A row's icon button: its label names it for a screen reader and shows as its tooltip. */
function RowButton({ icon, label, onClick }: { icon: ReactElement; label: string; onClick: (e: MouseEvent) => void }) {
  return <Button size="small" appearance="subtle" icon={icon} aria-label={label} title={label} onClick={onClick} />;
}

/** The hover buttons of a row, drawn again only when what they show or act on changes. */
const RowActions = memo(function RowActions({
  refs,
  unread,
  flagged,
  pinned,
  thread,
  onMore,
}: {
  refs: MessageRef[];
  unread: boolean;
  flagged: boolean;
  pinned: boolean;
  thread: MessageThread | null;
  onMore: (e: MouseEvent, refs: MessageRef[], thread: MessageThread | null) => void;
}) {
  const styles = useStyles();
  const t = useT();
  const a = useMailStore().getState();
  const box = useRef<HTMLSpanElement>(null);
  const reached = useRowReached(box);
  return (
    <span ref={box} className={mergeClasses(styles.actions, 'row-actions')} onClick={(e) => e.stopPropagation()}>
      {reached && (
        <>
          <RowButton icon={<DeleteRegular />} label={t('delete')} onClick={() => void a.remove(refs)} />
          <RowButton
            icon={unread ? <MailReadRegular /> : <MailUnreadRegular />}
            label={unread ? t('markRead') : t('markUnread')}
            onClick={() => void a.setFlags(refs, { seen: unread })}
          />
          <RowButton
            icon={flagged ? <FlagFilled /> : <FlagRegular />}
            label={flagged ? t('unflag') : t('flag')}
            onClick={() => void a.setFlags(refs, { flagged: !flagged })}
          />
          <RowButton icon={pinned ? <PinFilled /> : <PinRegular />} label={pinned ? t('unpin') : t('pin')} onClick={() => void a.togglePin(refs)} />
          <RowButton icon={<MoreHorizontalRegular />} label={t('moreActions')} onClick={(e) => onMore(e, refs, thread)} />
        </>
      )}
    </span>
  );
});

/**
 * A row's check box, drawn again only when it is ticked or named differently: a change of flags or categories on
 * every drawn row leaves it as it was. A message row toggles its message, a conversation row its thread.
 */
const RowCheck = memo(function RowCheck({ checked, label, folder, uid, threadId }: { checked: boolean; label: string; folder?: string; uid?: number; threadId?: string }) {
  const store = useMailStore();
  return (
    <Checkbox
      checked={checked}
      aria-label={label}
      onClick={(e) => e.stopPropagation()}
      onChange={() => {
        const a = store.getState();
        if (threadId !== undefined) a.selectThread(threadId, 'toggle');
        else a.select(uid!, 'toggle', folder);
      }}
    />
  );
});

export function MessageListPane() {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const store = useMailStore();
  const a = store.getState();
  const search = useMail((s) => s.search);
  const current = useMail((s) => s.current);
  const threadMode = useMail(conversationViewActive);
  const messages = useMail(visibleMessages);
  // threading 500 messages on every change is wasted while the list is flat
  const threads = useMail((s) => (conversationViewActive(s) ? visibleThreads(s) : NO_THREADS));
  const rows = useMail((s) => (conversationViewActive(s) ? visibleRows(s) : NO_ROWS));
  const page = useMail((s) => (s.current ? pageOf(s, s.current.accountId, s.current.folder) : undefined));
  const folder = useMail((s) => (s.current ? (s.folders[s.current.accountId] ?? []).find((f) => f.path === s.current!.folder) : undefined));
  const accountId = useMail(activeAccount);
  const account = useMail((s) => s.accounts.find((x) => x.id === activeAccount(s)));
  const sync = useMail((s) => (s.current ? s.sync[s.current.accountId] : undefined));
  const filter = useMail((s) => s.filter);
  const categoryFilter = useMail((s) => s.categoryFilter);
  const tab = useMail((s) => s.tab);
  const focusedInbox = useMail((s) => s.prefs.focusedInbox);
  const density = useMail((s) => s.prefs.density);
  const senderImages = useMail((s) => s.prefs.senderImages);
  const previewPref = useMail((s) => s.prefs.previewText);
  const readingPane = useMail((s) => s.prefs.readingPane);
  const listWidth = useMail((s) => s.prefs.listWidth);
  const favorites = useMail((s) => s.prefs.favorites);
  const folders = useMail((s) => s.folders);
  const accounts = useMail((s) => s.accounts);
  const selected = useMail((s) => s.selected);
  const openUid = useMail((s) => s.openUid);
  const openFolder = useMail((s) => s.openFolder);
  const conversation = useMail((s) => s.conversation);
  const expandedThreads = useMail((s) => s.expandedThreads);
  const scrollRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  // the row holding the focus, and the last one that did: a row scrolled out of the window goes away
  const focusedKey = useRef<string | null>(null);
  const lastFocusedKey = useRef<string | null>(null);
  const [menu, setMenu] = useState<Menuing | null>(null);
  const now = new Date();

  const compact = density === 'compact';
  const role = folder?.role ?? null;
  const showRecipients = !search && (role === 'sent' || role === 'drafts');
  const inSnoozed = !search && role === 'snoozed';
  const categories = useMemo(() => accountCategories(account), [account]);
  const selectedKeys = useMemo(() => {
    const byFolder = new Map<string, Set<number>>();
    for (const r of selected) {
      const uids = byFolder.get(r.folder);
      if (uids) uids.add(r.uid);
      else byFolder.set(r.folder, new Set([r.uid]));
    }
    return byFolder;
  }, [selected]);
  const isSelected = (m: MessageSummary) => selectedKeys.get(m.folder)?.has(m.uid) ?? false;
  const wholly = (th: MessageThread) => th.messages.every(isSelected);
  const isOpen = (m: MessageSummary) => m.uid === openUid && m.folder === openFolder;
  const splitTabs = !search && role === 'inbox' && focusedInbox;
  const ownAddress = account?.email ?? '';

  let showChecks: boolean;
  if (threadMode) {
    const whole = threads.filter(wholly).length;
    showChecks = whole > 1 || (selected.length > 0 && !conversation);
  } else {
    showChecks = selected.length > 1 || (selected.length === 1 && openUid === null);
  }

  // a menu opened by the keyboard or at the pointer takes the focus, as a menu opened from its button does
  useEffect(() => {
    if (!menu) return;
    const timer = setTimeout(() => document.querySelector<HTMLElement>('[role="menu"] [role="menuitem"]:not([aria-disabled="true"])')?.focus(), 0);
    return () => clearTimeout(timer);
  }, [menu]);

  // back to the top when what the list shows changes
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    el.scrollTop = 0;
    view.onScroll();
  }, [current?.accountId, current?.folder, tab, search?.query]);

  const onScroll = () => {
    view.onScroll();
    const el = scrollRef.current;
    if (!el || search || !current) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= LOAD_MORE_WITHIN_PX) void a.loadList(current.accountId, current.folder, true);
  };

  const refsOfThread = (th: MessageThread): MessageRef[] => th.messages.map((m) => ({ folder: m.folder, uid: m.uid }));
  // one list per message or thread, so the row's buttons keep theirs from one drawing to the next
  const refLists = useRef(new WeakMap<MessageSummary | MessageThread, MessageRef[]>());
  const ownRefs = (x: MessageSummary | MessageThread): MessageRef[] => {
    let list = refLists.current.get(x);
    if (!list) {
      list = 'messages' in x ? refsOfThread(x) : [{ folder: x.folder, uid: x.uid }];
      refLists.current.set(x, list);
    }
    return list;
  };

  const openMenuAt = (target: Menuing['target'], replyFromThread: MessageThread | null) => {
    const s = store.getState();
    const refs = s.selected;
    if (refs.length === 0) return;
    let replyTarget: MessageSummary | null = null;
    if (replyFromThread) replyTarget = replyFromThread.latest;
    else if (refs.length === 1) replyTarget = findShown(refs[0]!);
    setMenu({ target, refs, replyTarget });
  };
  const findShown = (ref: MessageRef): MessageSummary | null => {
    const pool = threadMode ? threads.flatMap((th) => th.messages) : messages;
    return pool.find((m) => m.folder === ref.folder && m.uid === ref.uid) ?? null;
  };
  const pointAt = (x: number, y: number): PositioningVirtualElement => ({
    getBoundingClientRect: () => ({ x, y, left: x, top: y, right: x, bottom: y, width: 0, height: 0 }) as DOMRect,
  });

  const onRowContext = (e: MouseEvent, row: { message?: MessageSummary; thread?: MessageThread }) => {
    e.preventDefault();
    if (row.thread) {
      if (!wholly(row.thread)) a.selectThread(row.thread.id, 'single');
    } else if (row.message && !isSelected(row.message)) {
      a.select(row.message.uid, 'single', row.message.folder);
    }
    openMenuAt(pointAt(e.clientX, e.clientY), row.thread ?? null);
  };

  const onListKey = (e: KeyboardEvent<HTMLUListElement>) => {
    const list = listRef.current;
    if (!list) return;
    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      const first = items.findIndex((item) => item.selected);
      if (first < 0 || store.getState().selected.length === 0) return;
      view.reveal(first, (row) => {
        const box = row.getBoundingClientRect();
        const rtl = getComputedStyle(list).direction === 'rtl';
        const x = rtl ? box.right - 24 : box.left + 24;
        const y = box.top + Math.min(box.height / 2, 24);
        const threadId = row.getAttribute('data-thread');
        openMenuAt(pointAt(x, y), threadId ? (threads.find((th) => th.id === threadId) ?? null) : null);
      });
      return;
    }
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      const rowAt: number[] = [];
      items.forEach((item, i) => item.kind !== 'heading' && rowAt.push(i));
      if (rowAt.length === 0) return;
      e.preventDefault();
      const from = (document.activeElement as HTMLElement | null)?.dataset.key ?? (document.activeElement === list ? lastFocusedKey.current : null);
      const at = from ? rowAt.findIndex((i) => items[i]!.key === from) : -1;
      const next = at < 0 ? 0 : Math.min(rowAt.length - 1, Math.max(0, at + (e.key === 'ArrowDown' ? 1 : -1)));
      view.reveal(rowAt[next]!, (row) => row.focus());
    }
  };

  const gesture = (e: MouseEvent | KeyboardEvent) => (e.shiftKey ? 'range' : e.ctrlKey || e.metaKey ? 'toggle' : 'single');

  const canDrag = !search && !!current;
  const dragStart = (e: DragEvent, refs: MessageRef[]) => {
    if (!canDrag || !current) {
      e.preventDefault();
      return;
    }
    const own = refs.filter((r) => r.folder === current.folder);
    e.dataTransfer.setData(MESSAGE_DRAG_TYPE, JSON.stringify({ accountId: current.accountId, folder: current.folder, uids: own.map((r) => r.uid) }));
    e.dataTransfer.effectAllowed = 'move';
  };

  // the More actions button of a row: selects the row when it is not, then opens the menu at the button
  const more = (e: MouseEvent, refs: MessageRef[], thread: MessageThread | null) => {
    const btn = e.currentTarget as HTMLElement;
    const byKeyboard = e.detail === 0;
    if (thread) {
      if (!wholly(thread)) a.selectThread(thread.id, 'single');
    } else if (refs.length === 1 && !selectedKeys.get(refs[0]!.folder)?.has(refs[0]!.uid)) {
      a.select(refs[0]!.uid, 'single', refs[0]!.folder);
    }
    if (byKeyboard) {
      const box = btn.getBoundingClientRect();
      openMenuAt(pointAt(box.left + box.width / 2, box.bottom), thread);
    } else openMenuAt(pointAt(e.clientX, e.clientY), thread);
  };
  const moreRef = useRef(more);
  moreRef.current = more;
  const onMore = useMemo(() => (e: MouseEvent, refs: MessageRef[], thread: MessageThread | null) => moreRef.current(e, refs, thread), []);
  const hoverActions = (refs: MessageRef[], unread: boolean, flagged: boolean, pinned: boolean, thread: MessageThread | null) => (
    <RowActions refs={refs} unread={unread} flagged={flagged} pinned={pinned} thread={thread} onMore={onMore} />
  );

  const avatarOrCheck = (m: MessageSummary, checked: boolean, toggles: { folder: string; uid: number } | { threadId: string }, label: string) => {
    if (compact || !(senderImages || showChecks)) return null;
    const person = showRecipients ? m.to[0] : m.from;
    const check = <RowCheck checked={checked} label={`${t('select')}: ${label}`} {...toggles} />;
    return (
      <span className={styles.avatarCol}>
        {showChecks ? (
          check
        ) : (
          <>
            <span className="row-avatar">
              <SenderAvatar name={person?.name} email={person?.email} size={32} />
            </span>
            <HoverCheck>{check}</HoverCheck>
          </>
        )}
      </span>
    );
  };

  const marks = (m: MessageSummary, flagged: boolean, pinned: boolean, cats: readonly MessageCategory[], attach: boolean) => (
    <>
      {m.importance === 'high' && (
        <span className={styles.mark} data-importance="high" title={t('importanceHigh')}>
          <ImportantRegular fontSize={16} aria-hidden />
        </span>
      )}
      {m.importance === 'low' && (
        <span className={styles.mark} data-importance="low" title={t('importanceLow')}>
          <ArrowDownRegular fontSize={16} aria-hidden />
        </span>
      )}
      <SmimeMark kind={m.smime} />
      {attach && (
        <span className={styles.mark} title={t('hasAttachments')}>
          <AttachRegular fontSize={16} aria-hidden />
        </span>
      )}
      {compact && cats.map((c) => <span key={c.name} data-category-dot={c.name} className={styles.dot} style={{ backgroundColor: c.color }} title={c.label} />)}
      {pinned && (
        <span className={styles.mark} data-pinned title={t('pinnedLabel')}>
          <PinFilled fontSize={16} aria-hidden />
        </span>
      )}
      {flagged && (
        <span className={styles.flagMark} title={t('flagged')}>
          <FlagFilled fontSize={16} aria-hidden />
        </span>
      )}
    </>
  );

  const subjectLine = (m: MessageSummary, unread: boolean, trailing: ReactNode) => (
    <span className={styles.line}>
      {m.flags.draft && !m.sendAt && <span className={styles.draft}>{t('draftLabel')}</span>}
      {m.sendAt && (
        <Badge appearance="tint" color="brand" size="small" title={t('scheduledFor', { when: formatWhen(m.sendAt, lang) })}>
          {t('scheduledBadge')}
        </Badge>
      )}
      <span className={mergeClasses(styles.subject, unread && styles.subjectUnread)}>
        <bdi>{displaySubject(m, t)}</bdi>
      </span>
      {trailing}
    </span>
  );

  const extraLines = (m: MessageSummary, cats: readonly MessageCategory[], snoozed: Date | null, showPreview: boolean) =>
    compact ? null : (
      <>
        <CategoryChips categories={cats} onPick={(name) => a.setCategoryFilter(name)} />
        {snoozed && (
          <Text size={200} data-snoozed-until={snoozed.toISOString()}>
            {t('snoozedUntil', { when: formatWhen(snoozed, lang) })}
          </Text>
        )}
        {m.sendAt && <Text size={200}>{t('scheduledFor', { when: formatWhen(m.sendAt, lang) })}</Text>}
        {showPreview && (
          <span className={styles.preview} dir="auto">
            {m.preview}
          </span>
        )}
      </>
    );

  const messageRow = (m: MessageSummary, pos: Place) => {
    const cats = messageCategories(m.flags.keywords, categories, lang);
    const facts = rowFacts(m, showRecipients, cats, inSnoozed, previewPref);
    const label = rowLabel(facts, t, lang, now);
    const ref = { folder: m.folder, uid: m.uid };
    const on = isSelected(m);
    const refs = on ? selected : ownRefs(m);
    return (
      <li
        key={`m\u0001${m.folder}\u0001${m.uid}`}
        data-key={`m\u0001${m.folder}\u0001${m.uid}`}
        data-row
        aria-setsize={pos.size}
        aria-posinset={pos.at}
        tabIndex={-1}
        aria-label={label}
        aria-current={isOpen(m) ? 'true' : undefined}
        data-selected={on ? '' : undefined}
        className={mergeClasses(styles.row, styles.rowHover, compact && styles.compact, on && styles.selected, isOpen(m) && styles.current)}
        draggable={canDrag}
        onDragStart={(e) => live.current.dragStart(e, on ? live.current.selected.filter((r) => r.folder === live.current.current?.folder) : [ref])}
        onClick={(e) => a.select(m.uid, gesture(e), m.folder)}
        onKeyDown={(e) => {
          if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
            e.preventDefault();
            a.select(m.uid, gesture(e), m.folder);
          }
        }}
        onContextMenu={(e) => live.current.onRowContext(e, { message: m })}
      >
        {facts.unread && <span className={styles.unreadBar} />}
        {avatarOrCheck(m, on, { folder: m.folder, uid: m.uid }, facts.sender)}
        <span className={styles.main}>
          <span className={styles.line}>
            <span className={mergeClasses(styles.sender, facts.unread && styles.bold)}>
              <bdi>{facts.sender}</bdi>
            </span>
            {hoverActions(refs, facts.unread, facts.flagged, facts.pinned, null)}
          </span>
          {subjectLine(
            m,
            facts.unread,
            <>
              {marks(m, facts.flagged, facts.pinned, cats, m.hasAttachments)}
              <span className={mergeClasses(styles.date, 'row-date')}>{m.date ? formatListDate(m.date, lang, now) : ''}</span>
            </>,
          )}
          {extraLines(m, cats, facts.snoozed, facts.showPreview)}
        </span>
      </li>
    );
  };

  const threadRow = (th: MessageThread, pos: Place) => {
    const latest = th.latest;
    const cats = messageCategories(
      th.messages.flatMap((m) => m.flags.keywords),
      categories,
      lang,
    );
    const senders = showRecipients
      ? recipientsText(latest.to)
      : threadSenders(th, ownAddress ? [ownAddress] : [])
          .map((x) => (x.me ? t('convMe') : addressLabel(x.name) || x.email))
          .join(listSeparator(lang));
    const sender = senders || '—';
    const unread = th.unread > 0;
    const facts = { ...rowFacts(latest, showRecipients, cats, inSnoozed, previewPref), unread, sender, flagged: th.flagged, pinned: th.pinned, hasAttachments: th.hasAttachments, count: th.count };
    const label = rowLabel(facts, t, lang, now);
    const on = wholly(th);
    const open = conversation?.id === th.id;
    const expanded = expandedThreads.includes(th.id);
    const refs = on ? selected : ownRefs(th);
    const Chevron = expanded ? ChevronDownRegular : lang === 'ar' ? ChevronLeftRegular : ChevronRightRegular;
    return (
      <li
        key={`t\u0001${th.id}`}
        data-key={`t\u0001${th.id}`}
        data-row
        aria-setsize={pos.size}
        aria-posinset={pos.at}
        tabIndex={-1}
        aria-label={label}
        aria-level={1}
        aria-expanded={th.count > 1 ? expanded : undefined}
        aria-current={open ? 'true' : undefined}
        data-thread={th.id}
        data-selected={on ? '' : undefined}
        className={mergeClasses(styles.row, styles.rowHover, compact && styles.compact, on && styles.selected, open && styles.current)}
        draggable={canDrag}
        onDragStart={(e) => live.current.dragStart(e, on ? live.current.selected : refsOfThread(th))}
        onClick={(e) => a.selectThread(th.id, gesture(e))}
        onKeyDown={(e) => {
          if (e.target !== e.currentTarget) return;
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            a.selectThread(th.id, gesture(e));
          }
        }}
        onContextMenu={(e) => live.current.onRowContext(e, { thread: th })}
      >
        {unread && <span className={styles.unreadBar} />}
        {avatarOrCheck(latest, on, { threadId: th.id }, sender)}
        <span className={styles.main}>
          <span className={styles.line}>
            {th.count > 1 && (
              <Button
                className={styles.chevron}
                size="small"
                appearance="transparent"
                icon={<Chevron />}
                aria-label={`${expanded ? t('convCollapse') : t('convExpand')}: ${displaySubject(latest, t)}`}
                onClick={(e) => {
                  e.stopPropagation();
                  a.toggleThread(th.id);
                }}
              />
            )}
            <span className={mergeClasses(styles.sender, unread && styles.bold)}>
              <bdi>{sender}</bdi>
            </span>
            {th.count > 1 && (
              <Badge appearance="tint" color="informative" size="small" aria-hidden>
                {formatNumber(th.count, lang)}
              </Badge>
            )}
            {hoverActions(refs, unread, th.flagged, th.pinned, th)}
          </span>
          {subjectLine(
            latest,
            unread,
            <>
              {marks(latest, th.flagged, th.pinned, cats, th.hasAttachments)}
              <span className={mergeClasses(styles.date, 'row-date')}>{latest.date ? formatListDate(latest.date, lang, now) : ''}</span>
            </>,
          )}
          {extraLines(latest, cats, facts.snoozed, facts.showPreview)}
        </span>
      </li>
    );
  };

  const childRow = (m: MessageSummary, pos: Place) => {
    const me = ownAddress !== '' && m.from?.email.toLowerCase() === ownAddress.toLowerCase();
    const sender = showRecipients ? senderText(m, true) : me ? t('convMe') : senderText(m, false);
    const facts = { ...rowFacts(m, false, [], false, previewPref), sender };
    const on = selected.length === 1 && isSelected(m);
    return (
      <li
        key={`c\u0001${m.folder}\u0001${m.uid}`}
        data-key={`c\u0001${m.folder}\u0001${m.uid}`}
        data-kind="child"
        data-row
        aria-setsize={pos.size}
        aria-posinset={pos.at}
        tabIndex={-1}
        aria-label={rowLabel(facts, t, lang, now)}
        aria-level={2}
        aria-current={isOpen(m) ? 'true' : undefined}
        data-selected={on ? '' : undefined}
        className={mergeClasses(styles.row, styles.child, compact && styles.compact, on && styles.selected, isOpen(m) && styles.current)}
        onClick={(e) => a.select(m.uid, gesture(e), m.folder)}
        onKeyDown={(e) => {
          if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
            e.preventDefault();
            a.select(m.uid, gesture(e), m.folder);
          }
        }}
        onContextMenu={(e) => live.current.onRowContext(e, { message: m })}
      >
        <span className={styles.main}>
          <span className={styles.line}>
            <span className={mergeClasses(styles.sender, facts.unread && styles.bold)}>
              <bdi>{sender}</bdi>
            </span>
            <SmimeMark kind={m.smime} />
            {m.hasAttachments && (
              <span className={styles.mark}>
                <AttachRegular fontSize={16} aria-hidden />
              </span>
            )}
            {isPinned(m) && (
              <span className={styles.mark} data-pinned>
                <PinFilled fontSize={16} aria-hidden />
              </span>
            )}
            {m.flags.flagged && (
              <span className={styles.flagMark}>
                <FlagFilled fontSize={16} aria-hidden />
              </span>
            )}
            <span className={styles.date}>{m.date ? formatListDate(m.date, lang, now) : ''}</span>
          </span>
          {facts.showPreview && (
            <span className={styles.preview} dir="auto">
              {m.preview}
            </span>
          )}
        </span>
      </li>
    );
  };

  // a drawn row is made again only when what it shows changes: the window draws again as it measures its rows,
  // and most changes touch few of them. Its handlers reach this drawing's state through `live`.
  const live = useRef({ dragStart, onRowContext, selected, current });
  live.current = { dragStart, onRowContext, selected, current };
  const shared = [styles, t, lang, Math.floor(now.getTime() / 60000), compact, canDrag, showChecks, senderImages, showRecipients, inSnoozed, previewPref, categories, ownAddress];
  const drawnRows = useRef<{ shared: unknown[]; rows: Map<string, { deps: unknown[]; node: ReactNode }> }>({ shared: [], rows: new Map() });
  const before = drawnRows.current;
  const reuse = shared.every((v, i) => Object.is(v, before.shared[i]));
  const drawing = new Map<string, { deps: unknown[]; node: ReactNode }>();
  const drawRow = (key: string, deps: unknown[], make: () => ReactNode) => {
    const old = reuse ? before.rows.get(key) : undefined;
    const node = old && deps.every((v, i) => Object.is(v, old.deps[i])) ? old.node : make();
    drawing.set(key, { deps, node });
    return node;
  };

  // rows with their headings, drawn only as the window reaches them
  interface Item extends WindowItem {
    selected: boolean;
    draw: () => ReactNode;
  }
  const items: Item[] = [];
  let lastHeading: Heading | null = null;
  const groupOf = dateGrouper(now);
  const headingOf = (m: MessageSummary, pinned: boolean): Heading => (!search && pinned ? 'groupPinned' : groupOf(m.date ?? 0));
  const pushHeading = (h: Heading, key: string) => {
    if (h === lastHeading) return;
    lastHeading = h;
    const itemKey = `h\u0001${key}`;
    items.push({
      key: itemKey,
      kind: 'heading',
      selected: false,
      draw: () => (
        <li key={itemKey} data-key={itemKey} data-kind="heading" aria-hidden="true" className={styles.heading}>
          {t(h)}
        </li>
      ),
    });
  };
  if (threadMode) {
    const threadCount = (rows as ThreadRow[]).reduce((n, row) => n + (row.kind === 'thread' ? 1 : 0), 0);
    let at = 0;
    let childAt = 0;
    for (const row of rows as ThreadRow[]) {
      if (row.kind === 'thread') {
        const th = row.thread;
        const pos = { size: threadCount, at: ++at };
        childAt = 0;
        pushHeading(headingOf(th.latest, th.pinned), th.id);
        const key = `t\u0001${th.id}`;
        const on = wholly(th);
        items.push({
          key,
          kind: 'row',
          selected: on,
          draw: () => drawRow(key, [th, pos.size, pos.at, on, on && selected, conversation?.id === th.id, expandedThreads.includes(th.id)], () => threadRow(th, pos)),
        });
      } else {
        const m = row.message;
        const pos = { size: row.thread.messages.length, at: ++childAt };
        const key = `c\u0001${m.folder}\u0001${m.uid}`;
        const on = selected.length === 1 && isSelected(m);
        items.push({ key, kind: 'child', selected: on, draw: () => drawRow(key, [m, pos.size, pos.at, on, isOpen(m)], () => childRow(m, pos)) });
      }
    }
  } else {
    messages.forEach((m, i) => {
      const pos = { size: messages.length, at: i + 1 };
      pushHeading(headingOf(m, isPinned(m)), `${m.folder}\u0001${m.uid}`);
      const key = `m\u0001${m.folder}\u0001${m.uid}`;
      const on = isSelected(m);
      items.push({ key, kind: 'row', selected: on, draw: () => drawRow(key, [m, pos.size, pos.at, on, on && selected, isOpen(m)], () => messageRow(m, pos)) });
    });
  }
  const view = useListWindow(scrollRef, listRef, items, compact);
  const drawnItems = items.slice(view.start, view.end).map((item) => item.draw());
  drawnRows.current = { shared, rows: drawing };
  // a focused row that scrolled out of the window leaves the focus on the list, where the arrows go on from it
  useLayoutEffect(() => {
    if (!focusedKey.current || (document.activeElement && document.activeElement !== document.body)) return;
    focusedKey.current = null;
    listRef.current?.focus({ preventScroll: true });
  });
  const shownCount = threadMode ? rows.length : messages.length;

  // the head
  const favoriteList = favorites ?? defaultFavorites(accounts, (id) => folders[id] ?? []);
  const isFavorite = !!current && favoriteList.some((f) => f.accountId === current.accountId && f.path === current.folder);
  const title = search ? t('searchResults') : folder ? folderLabel(folder, t) : '';
  const filterOn = filter !== 'all' || categoryFilter !== null;
  const selectAll = () => a.selectAll(threadMode ? threads.flatMap((th) => th.messages) : messages);
  const loading = search ? search.loading : !!page?.loading && (page.items.length ?? 0) === 0;
  const nothing = !loading && shownCount === 0 && (search ? !search.loading : !page?.loading);
  const categoryOfFilter = categoryFilter ? categories.find((c) => c.name === categoryFilter) : undefined;

  const head = (
    <div className={styles.head}>
      {search ? (
        <>
          <Text weight="semibold" className={styles.title}>
            {t('searchResults')}
            {search.query.trim() && (
              <>
                {': '}
                <bdi>{search.query}</bdi>
              </>
            )}
          </Text>
          <Button appearance="subtle" icon={<DismissRegular />} aria-label={t('close')} title={t('close')} onClick={() => a.clearSearch()} />
        </>
      ) : splitTabs ? (
        <TabList className={styles.title} selectedValue={tab} onTabSelect={(_, d) => a.setTab(d.value as 'focused' | 'other')} size="small">
          <Tab value="focused">{t('focused')}</Tab>
          <Tab value="other">{t('other')}</Tab>
        </TabList>
      ) : (
        <>
          <Text weight="semibold" size={400} className={styles.title}>
            <bdi>{title}</bdi>
          </Text>
          {current && (
            <Button
              appearance="subtle"
              icon={isFavorite ? <StarFilled /> : <StarRegular />}
              aria-label={isFavorite ? t('removeFromFavorites') : t('addToFavorites')}
              title={isFavorite ? t('removeFromFavorites') : t('addToFavorites')}
              aria-pressed={isFavorite}
              onClick={() => a.toggleFavorite(current.accountId, current.folder)}
            />
          )}
        </>
      )}
      <Button appearance="subtle" icon={<SelectAllOnRegular />} aria-label={t('selectAll')} title={t('selectAll')} onClick={selectAll} />
      <Menu
        checkedValues={{ quick: [filter], cats: categoryFilter ? [categoryFilter] : [] }}
        onCheckedValueChange={(_, d) => {
          if (d.name === 'quick') {
            const next = (d.checkedItems[0] ?? 'all') as ListFilter;
            a.setFilter(next);
            if (next === 'all') a.setCategoryFilter(null);
          } else {
            a.setCategoryFilter(d.checkedItems.find((x) => x !== categoryFilter) ?? null);
          }
        }}
      >
        <MenuTrigger disableButtonEnhancement>
          <Button
            appearance="subtle"
            icon={<FilterRegular />}
            className={filterOn ? styles.filterOn : undefined}
            aria-label={t('filter')}
            title={t('filter')}
          />
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            {QUICK_FILTERS.map((f) => (
              <MenuItemRadio key={f.id} name="quick" value={f.id}>
                {t(f.key)}
              </MenuItemRadio>
            ))}
            {categories.length > 0 && (
              <>
                <MenuDivider />
                <MenuGroup>
                  <MenuGroupHeader>{t('categoriesLabel')}</MenuGroupHeader>
                  {categories.map((c) => (
                    <MenuItemCheckbox key={c.name} name="cats" value={c.name} icon={<CategoryDot color={c.color} />}>
                      <bdi>{categoryLabel(c, lang)}</bdi>
                    </MenuItemCheckbox>
                  ))}
                </MenuGroup>
              </>
            )}
          </MenuList>
        </MenuPopover>
      </Menu>
    </div>
  );

  const filterBar = filterOn && (
    <div className={styles.chips} role="group" aria-label={t('filterBarLabel')}>
      {filter !== 'all' && (
        <span className={styles.chip}>
          {t(QUICK_FILTERS.find((f) => f.id === filter)!.key)}
          <Button
            size="small"
            appearance="transparent"
            icon={<DismissRegular fontSize={12} />}
            aria-label={t('filterRemoveNamed', { name: t(QUICK_FILTERS.find((f) => f.id === filter)!.key) })}
            onClick={() => a.setFilter('all')}
          />
        </span>
      )}
      {categoryFilter !== null && (
        <span className={styles.chip}>
          <CategoryDot color={categoryOfFilter?.color ?? DEFAULT_CATEGORY_COLOR} />
          <bdi>{t('filterCategoryChip', { name: categoryOfFilter ? categoryLabel(categoryOfFilter, lang) : categoryFilter })}</bdi>
          <Button
            size="small"
            appearance="transparent"
            icon={<DismissRegular fontSize={12} />}
            aria-label={t('filterRemoveNamed', { name: categoryFilter })}
            onClick={() => a.setCategoryFilter(null)}
          />
        </span>
      )}
    </div>
  );

  // dragging the separator: starting width plus the movement, mirrored in right-to-left layout
  const startResize = (e: MouseEvent) => {
    e.preventDefault();
    const x0 = e.clientX;
    const w0 = Math.max(LIST_MIN_WIDTH, listWidth);
    const rtl = lang === 'ar';
    const onMove = (ev: globalThis.MouseEvent) => {
      const dx = (ev.clientX - x0) * (rtl ? -1 : 1);
      a.setPrefs({ listWidth: Math.min(LIST_MAX_WIDTH, Math.max(LIST_MIN_WIDTH, w0 + dx)) });
    };
    const onUp = () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
  };

  const menuTargets = menu?.refs ?? [];
  const targetMessages = menuTargets.map(findShown).filter((m): m is MessageSummary => m !== null);
  const allRead = targetMessages.length > 0 && targetMessages.every((m) => m.flags.seen);
  const allFlagged = targetMessages.length > 0 && targetMessages.every((m) => m.flags.flagged);
  const allPinned = targetMessages.length > 0 && targetMessages.every(isPinned);
  const keywordsRefused = menuTargets.some((r) => (folders[accountId ?? ''] ?? []).find((f) => f.path === r.folder)?.keywords === false);

  return (
    <section className={styles.card} aria-label={title || t('mail')}>
      <AutoReplyBar />
      {head}
      {search && <SearchBar />}
      {filterBar}
      <div className={styles.scroll} ref={scrollRef} onScroll={onScroll} data-message-scroll>
        {!search && sync === 'offline' && (
          <MessageBar intent="warning">
            <MessageBarBody>{t('offlineBar')}</MessageBarBody>
          </MessageBar>
        )}
        {!search && sync === 'error' && (
          <MessageBar intent="error">
            <MessageBarBody>{t('err_auth')}</MessageBarBody>
            <MessageBarActions>
              <Button size="small" onClick={() => a.openAddAccount(true)}>
                {t('signIn')}
              </Button>
            </MessageBarActions>
          </MessageBar>
        )}
        {!search && page?.error && (
          <MessageBar intent="error">
            <MessageBarBody>{page.error}</MessageBarBody>
          </MessageBar>
        )}
        {loading && (
          <Skeleton aria-label={t('loading')}>
            {Array.from({ length: 8 }, (_, i) => (
              <div key={i} className={styles.skeletonRow}>
                <SkeletonItem shape="circle" size={32} />
                <div style={{ flexGrow: 1, display: 'grid', gap: 6 }}>
                  <SkeletonItem size={12} />
                  <SkeletonItem size={12} />
                </div>
              </div>
            ))}
          </Skeleton>
        )}
        {nothing && !loading && (
          <div className={styles.empty}>
            {search ? (
              <>
                <Text>{t('noResults')}</Text>
                <SearchEmptyFilters />
              </>
            ) : (
              <>
                <Text weight="semibold">{t('emptyFolderTitle')}</Text>
                <Text size={200}>{t('emptyFolderText')}</Text>
              </>
            )}
          </div>
        )}
        {shownCount > 0 && (
          <ul
            ref={listRef}
            className={styles.list}
            tabIndex={0}
            data-message-list
            aria-label={title || t('mail')}
            onKeyDown={onListKey}
            onFocus={(e) => {
              const key = (e.target as HTMLElement).dataset.key;
              if (key) focusedKey.current = lastFocusedKey.current = key;
            }}
            onBlur={() => {
              focusedKey.current = null;
            }}
          >
            {drawnItems}
          </ul>
        )}
        {!search && page?.loading && (page.items.length ?? 0) > 0 && (
          <div className={styles.more}>
            <Spinner size="tiny" label={t('loading')} />
          </div>
        )}
      </div>
      {readingPane === 'right' && <div className={styles.separator} role="separator" aria-orientation="vertical" onMouseDown={startResize} />}
      {menu && (
        <Menu
          open
          positioning={{ target: menu.target }}
          onOpenChange={(_, d) => {
            if (!d.open) {
              setMenu(null);
              setTimeout(() => {
                if (!document.activeElement || document.activeElement === document.body) listRef.current?.focus();
              }, 0);
            }
          }}
        >
          <MenuPopover>
            <MenuList>
              {(['reply', 'replyAll', 'forward'] as const).map((mode) => {
                const target = menu.replyTarget;
                const encrypted = target?.smime === 'encrypted';
                return (
                  <MenuItem
                    key={mode}
                    disabled={!target || encrypted}
                    title={encrypted ? t('smimeNoReply') : undefined}
                    onClick={() => target && void a.startCompose(mode, { folder: target.folder, uid: target.uid })}
                  >
                    {t(mode)}
                  </MenuItem>
                );
              })}
              <MenuDivider />
              <MenuItem onClick={() => void a.setFlags(menuTargets, { seen: !allRead })}>{allRead ? t('markUnread') : t('markRead')}</MenuItem>
              <MenuItem onClick={() => void a.setFlags(menuTargets, { flagged: !allFlagged })}>{allFlagged ? t('unflag') : t('flag')}</MenuItem>
              <MenuItem disabled={keywordsRefused} title={keywordsRefused ? t('keywordsUnsupported') : undefined} onClick={() => void a.togglePin(menuTargets)}>
                {allPinned ? t('unpin') : t('pin')}
              </MenuItem>
              {keywordsRefused ? (
                <>
                  <MenuItem disabled title={t('keywordsUnsupported')}>
                    {t('categorize')}
                  </MenuItem>
                  <MenuItem disabled title={t('keywordsUnsupported')}>
                    {t('snooze')}
                  </MenuItem>
                </>
              ) : (
                <>
                  <CategorizeMenu refs={menuTargets} accountId={accountId} trigger={<MenuItem>{t('categorize')}</MenuItem>} />
                  <SnoozeMenu refs={menuTargets} inSnoozed={inSnoozed} trigger={<MenuItem>{t('snooze')}</MenuItem>} />
                </>
              )}
              <MenuDivider />
              <MenuItem onClick={() => void a.archive(menuTargets)}>{t('archive')}</MenuItem>
              <MenuItem onClick={() => void a.remove(menuTargets)}>{t('delete')}</MenuItem>
            </MenuList>
          </MenuPopover>
        </Menu>
      )}
    </section>
  );
}

export type { MailState };
