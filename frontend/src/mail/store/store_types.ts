import type { MailApi } from '../../desktop/mail_api';
import type { PopOutHost } from '../../desktop/pop_out_host';
import type {
  AccountPatch,
  AccountView,
  Folder,
  FlagChange,
  MailEvent,
  MailRules,
  MailRulesInfo,
  MessageDetail,
  MessageSummary,
} from '../../desktop/types';
import type { ComposeMode, ComposeState } from '../../compose/compose_state';
import type { SizeDialogState, StartComposeOptions } from './compose_actions';
import type { Translate } from '../../i18n/translate';
import type { Notice, NoticeBus } from '../../i18n/toast_bus';
import type { AddressBook } from '../../people/address_book';
import type { Prefs } from '../../settings/prefs';
import type { KeyValueStore } from '../../shared/storage/local_store';
import type { FolderRef } from '../folders/favorites';
import type { SearchCriteria } from '../search/search_criteria';
import type { Category } from '../categories/categories';
import type { MessageThread } from '../threads/thread_messages';

export const PAGE_SIZE = 50;
/** A cached page older than this is refreshed when its folder is selected again. */
export const PAGE_FRESH_MS = 30000;

const SEP = '\u0001';
export const listKey = (accountId: string, folder: string) => `${accountId}${SEP}${folder}`;
export const detailKey = (accountId: string, folder: string, uid: number) => `${accountId}${SEP}${folder}${SEP}${uid}`;
/** A message's place in the active account (not the threading key of the same name). */
export const refKey = (folder: string, uid: number) => `${folder}${SEP}${uid}`;
export const accountOfKey = (key: string) => key.slice(0, key.indexOf(SEP));

export interface MessageRef {
  folder: string;
  uid: number;
}
export const sameRef = (a: MessageRef, b: MessageRef) => a.folder === b.folder && a.uid === b.uid;

export interface MessagePage {
  items: MessageSummary[];
  loading: boolean;
  done: boolean;
  error: string | null;
  loadedAt: number;
}

export interface ConversationState {
  id: string;
  accountId: string;
  folder: string;
  anchor: MessageRef;
  /** Oldest first. */
  messages: MessageSummary[];
  expanded: string[];
  loading: boolean;
}

export interface SearchState {
  query: string;
  criteria: SearchCriteria;
  unknown: string[];
  accountId: string;
  scope: 'all' | 'folder';
  folder: string | null;
  results: MessageSummary[];
  loading: boolean;
  id: number;
}

export interface PendingSend {
  id: string;
  accountId: string;
  compose: ComposeState;
  deadline: number;
}

export type SyncState = 'idle' | 'offline' | 'error';
export type ListFilter = 'all' | 'unread' | 'flagged' | 'toMe' | 'attachments' | 'highImportance';
export type SelectMode = 'single' | 'toggle' | 'range';

export interface MailData {
  api: MailApi | null;
  ready: boolean;
  prefs: Prefs;
  accounts: AccountView[];
  folders: Record<string, Folder[]>;
  current: { accountId: string; folder: string } | null;
  view: 'mail' | 'people';
  tab: 'focused' | 'other';
  filter: ListFilter;
  categoryFilter: string | null;
  lists: Record<string, MessagePage>;
  selected: MessageRef[];
  anchor: MessageRef | null;
  openUid: number | null;
  openFolder: string | null;
  conversation: ConversationState | null;
  expandedThreads: string[];
  details: Record<string, MessageDetail>;
  detailError: string | null;
  allowRemote: Record<string, true>;
  search: SearchState | null;
  compose: ComposeState | null;
  pendingSends: PendingSend[];
  sizeDialog: SizeDialogState | null;
  limits: Record<string, number | null>;
  settingsOpen: boolean;
  addAccountOpen: boolean;
  templatesOpen: boolean;
  categoriesDialog: { accountId: string; mode: string; apply: MessageRef[] } | null;
  snoozeDialog: { accountId: string; refs: MessageRef[] } | null;
  signaturesFor: string | null;
  autoReplyFor: string | null;
  rulesFor: string | null;
  settingsReturn: boolean;
  mailRules: Record<string, MailRulesInfo>;
  addressBook: AddressBook | null;
  addressBookFailed: boolean;
  sync: Record<string, SyncState>;
  ribbonTab: string;
  popOut: { id: string; host: PopOutHost } | null;
  popOutMissing: boolean;
  t: Translate;
}

export type Refs = ReadonlyArray<number | MessageRef>;

export interface MailActions {
  init(api: MailApi): Promise<void>;
  setPrefs(patch: Partial<Prefs>): void;
  setView(view: MailData['view']): void;
  setTab(tab: MailData['tab']): void;
  setFilter(filter: ListFilter): void;
  setCategoryFilter(name: string | null): void;
  setRibbonTab(tab: string): void;
  openSettings(open: boolean): void;
  openAddAccount(open: boolean): void;
  openTemplates(open: boolean): void;
  openCategories(mode: string, refs?: Refs): void;
  closeCategories(): void;
  openSnoozeDialog(refs: Refs): void;
  closeSnoozeDialog(): void;
  openSignatures(accountId: string | null): void;
  openAutoReply(accountId: string | null): void;
  openRules(accountId: string | null): void;
  /** Raises a notice through the window's bus, for views that tell of a finished action. */
  notify(notice: Notice): void;
  /** The account's recent searches in the window's storage, the latest first. */
  recentSearchList(email: string): string[];
  forgetRecentSearches(email: string): void;
  allowRemoteFor(key: string): void;
  /** Starts printing the open message; false when none is open with its detail loaded, or a composer is open. */
  printOpenMessage(): boolean;
  /** Starts saving the open message as an .eml file; false on the same terms as printing. */
  saveOpenMessageAs(): boolean;

  addAccount(email: string, password: string): Promise<AccountView>;
  removeAccount(id: string): Promise<void>;
  updateAccount(id: string, patch: AccountPatch): Promise<AccountView>;
  /** Puts an account's record as the back end answered it in place of the one held. */
  putAccountLocally(account: AccountView): void;
  removeAccountLocally(accountId: string): void;

  refreshFolders(accountId: string): Promise<void>;
  selectFolder(accountId: string, path: string): void;
  loadList(accountId: string, path: string, more?: boolean): Promise<void>;
  refreshList(accountId: string, path: string): Promise<void>;
  syncAll(): Promise<void>;
  showMessage(path: string, uid: number): Promise<void>;
  handleMailEvent(event: MailEvent): void;
  updateBadge(): void;

  createFolder(accountId: string, name: string, parentPath?: string | null): Promise<string | null>;
  renameFolder(accountId: string, path: string, newName: string): Promise<void>;
  deleteFolder(accountId: string, path: string): Promise<void>;
  toggleFavorite(accountId: string, path: string): void;
  reorderFavorite(accountId: string, path: string, step: -1 | 1): void;
  dropFavorite(ref: FolderRef, targetRef: FolderRef, side: 'before' | 'after'): void;
  reorderFolder(accountId: string, path: string, step: -1 | 1): void;
  dropFolder(accountId: string, path: string, targetPath: string, side: 'before' | 'after'): void;
  sortSubfolders(accountId: string, level?: string): void;
  resetFolderOrder(accountId: string): void;

  loadMailRules(accountId: string): Promise<MailRulesInfo>;
  saveMailRules(accountId: string, rules: MailRules): Promise<void>;
  loadAddressBook(): Promise<void>;
  changeAddressBook(edit: (book: AddressBook) => AddressBook): Promise<boolean>;

  // what the list shows, selection, opening and search
  select(uid: number, mode: SelectMode, folder?: string): void;
  selectThread(threadId: string, mode: SelectMode): void;
  toggleThread(threadId: string, expand?: boolean): void;
  selectAll(messages: readonly MessageSummary[]): void;
  clearSelection(): void;
  openMessage(uid: number | null, folder?: string): void;
  toggleConversationMessage(message: MessageSummary): void;
  runSearch(input: string | SearchCriteria, scope?: 'all' | 'folder'): Promise<void>;
  clearSearch(): void;
  reloadConversation(): Promise<void>;
  /** After a removal from view: opens a thread on its oldest unread message, the whole thread selected. */
  openThreadAfterRemoval(thread: MessageThread): void;

  // changes to messages
  setFlags(refs: Refs, change: FlagChange): Promise<void>;
  togglePin(refs: Refs): Promise<void>;
  setCategory(refs: Refs, name: string, on: boolean): Promise<void>;
  saveCategories(accountId: string, categories: Category[] | null): Promise<boolean>;
  addCategory(accountId: string, category: { name: string; color: string }): Promise<boolean>;
  renameCategory(accountId: string, oldName: string, newName: string): Promise<boolean>;
  snooze(refs: Refs, until: Date): Promise<void>;
  unsnooze(refs: Refs): Promise<void>;
  moveTo(refs: Refs, destPath: string): Promise<void>;
  remove(refs: Refs): Promise<void>;
  archive(refs: Refs): Promise<void>;
  reportJunk(refs: Refs, isJunk: boolean): Promise<void>;
  answerReadReceipt(message: MessageSummary, send: boolean, silent?: boolean, confirmedAddress?: string | null): Promise<boolean>;
  markFolderRead(accountId: string, path: string): Promise<void>;
  /** Whether the user answered this message's read receipt on this device (the receipt memory). */
  receiptAnswered(message: MessageSummary): boolean;
  /** A notice from a view, on the window's notice bus. */
  notify(notice: Notice): void;

  // composing and sending
  startCompose(mode: ComposeMode, ref?: MessageRef | null, options?: StartComposeOptions): Promise<void>;
  updateCompose(patch: Partial<ComposeState>): void;
  /** Queues a save of a dirty record; true when nothing unsaved is left of it afterwards. */
  saveDraftNow(): Promise<boolean>;
  sendCompose(): Promise<boolean>;
  /** Takes a message back from its undo-send delay. */
  undoSend(id: string): void;
  flushPendingSends(): Promise<void>;
  scheduleCompose(sendAt: string): Promise<boolean>;
  discardCompose(): Promise<void>;
  closeSizeDialog(): void;
  removeAttachmentsToFit(): void;
  removeAttachmentToFit(index: number): void;
  cancelScheduling(ref: MessageRef): Promise<void>;
  sendScheduledNow(ref: MessageRef): Promise<void>;
  openComposeWindow(): Promise<boolean>;
  /** A compose window's first requests, made as its page starts, before anything can show a notice. */
  startPopOut(api: MailApi, id: string): Promise<{ failure: unknown } | null>;
  /** The compose window's start as its page shows it: startPopOut, then its failure told once. */
  initPopOut(api: MailApi, id: string): Promise<void>;
  handleComposeEvent(id: string, payload: unknown): void;
  listenComposeEvents(api: MailApi): () => void;
  smtpLimit(accountId: string): Promise<number | null>;
}

export type MailState = MailData & MailActions;

/** What the store needs from its window; tests give their own. */
export interface StoreContext {
  now: () => number;
  hasFocus: () => boolean;
  notices: NoticeBus;
  storage?: KeyValueStore | null;
  /** Per list key, how many local flag changes it has taken: a refresh asked for before one must not undo it. */
  flagEdits?: Map<string, number>;
}

export type SetState = (partial: Partial<MailData> | ((state: MailState) => Partial<MailData>)) => void;
export type GetState = () => MailState;
