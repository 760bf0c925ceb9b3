import type { PopOutHost } from './pop_out_host';
import type { Unlisten } from './shim';
import type { Confirm } from './wait_with_confirm';
import type {
  AccountPatch,
  AccountView,
  AddressBook,
  Announcement,
  Attachment,
  Contact,
  DraftRef,
  FlagChange,
  ExportOutcome,
  Folder,
  ImportReport,
  MailEvent,
  MailJobOptions,
  MailRules,
  MailRulesInfo,
  MessageDetail,
  MessageSummary,
  PickedAttachment,
  PickedPicture,
  SearchQuery,
  UiOutgoing,
} from './types';

export interface ListMessagesOptions {
  beforeUid?: number | null;
  limit?: number;
}

/** The front end's one gateway to the back end. */
export interface MailApi {
  readonly platform: 'desktop';
  listAccounts(): Promise<AccountView[]>;
  addAccount(email: string, password: string): Promise<AccountView>;
  removeAccount(accountId: string): Promise<null>;
  updateAccount(accountId: string, patch: AccountPatch): Promise<AccountView>;
  listFolders(accountId: string): Promise<Folder[]>;
  createFolder(accountId: string, path: string): Promise<null>;
  renameFolder(accountId: string, from: string, to: string): Promise<null>;
  deleteFolder(accountId: string, path: string): Promise<null>;
  listMessages(accountId: string, folder: string, options?: ListMessagesOptions): Promise<MessageSummary[]>;
  getMessage(accountId: string, folder: string, uid: number): Promise<MessageDetail>;
  conversation(accountId: string, folder: string, uid: number): Promise<MessageSummary[]>;
  openAttachment(accountId: string, folder: string, uid: number, attachment: Attachment): Promise<null>;
  saveAttachment(accountId: string, folder: string, uid: number, attachment: Attachment): Promise<null>;
  saveMessageAs(accountId: string, folder: string, uid: number): Promise<null>;
  printMessage(html: string, title: string): Promise<null>;
  setFlags(accountId: string, folder: string, uids: number[], change: FlagChange): Promise<null>;
  moveMessages(accountId: string, folder: string, uids: number[], dest: string): Promise<null>;
  snooze(accountId: string, folder: string, uids: number[], until: string): Promise<null>;
  unsnooze(accountId: string, uids: number[]): Promise<null>;
  deleteMessages(accountId: string, folder: string, uids: number[]): Promise<null>;
  search(accountId: string, query: string, folder?: string | null): Promise<MessageSummary[]>;
  searchQuery(accountId: string, query: SearchQuery, folder?: string | null): Promise<MessageSummary[]>;
  smtpLimits(accountId: string): Promise<{ maxSize: number | null }>;
  send(accountId: string, message: UiOutgoing, draft?: DraftRef | null): Promise<null>;
  saveDraft(accountId: string, message: UiOutgoing, previous?: DraftRef | null): Promise<DraftRef>;
  sendReadReceipt(
    accountId: string,
    folder: string,
    uid: number,
    confirmedAddress?: string | null,
  ): Promise<{ mdnStored: boolean }>;
  pickAttachments(): Promise<PickedAttachment[]>;
  pickImages(): Promise<PickedPicture[]>;
  listContacts(query?: string | null): Promise<Contact[]>;
  getAddressBook(): Promise<AddressBook>;
  saveAddressBook(book: AddressBook): Promise<null>;
  saveTextFile(name: string, content: string): Promise<null>;
  announcements(locale: string): Promise<Announcement[]>;
  getMailRules(accountId: string): Promise<MailRulesInfo>;
  saveMailRules(accountId: string, rules: MailRules): Promise<null>;
  importMail(accountId: string, folder: string, files: unknown, options?: MailJobOptions): Promise<ImportReport>;
  exportFolder(accountId: string, folder: string, format: 'mbox', options?: MailJobOptions): Promise<ExportOutcome | null>;
  onEvent(listener: (event: MailEvent) => void): Unlisten;
  readonly popOut: PopOutHost;
  /** Holds the window's close for the work; work answering false keeps the window open. */
  beforeClose(work: () => unknown, confirm?: Confirm): Unlisten;
  openLink(url: string): void;
  notify(title: string, body: string): void;
  setBadge(count: number): void;
}
