import type { ListMessagesOptions, MailApi } from './mail_api';
import { runMailJob } from './mail_job';
import { decodeBase64, passThroughPicture, pictureFileName, type PreparePicture } from './pictures';
import { PopOutHost, type PopOutHostOptions } from './pop_out_host';
import type { DesktopShim, Unlisten } from './shim';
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
  PictureData,
  SearchQuery,
  UiOutgoing,
} from './types';
import { CONFIRM_INTERVAL_MS, waitWithConfirm, type Confirm } from './wait_with_confirm';

export const MAIL_EVENT = 'mail-event';
export const DEFAULT_PAGE_LIMIT = 50;

export interface DesktopMailApiOptions extends PopOutHostOptions {
  preparePicture?: PreparePicture;
  confirmInterval?: number;
  /** The page's own notification permission, when the engine has one. */
  pagePermission?: () => NotificationPermission | undefined;
}

function orNull<T>(value: T | null | undefined): T | null {
  return value === undefined ? null : value;
}

function enginePermission(): NotificationPermission | undefined {
  return typeof Notification === 'undefined' ? undefined : Notification.permission;
}

export class DesktopMailApi implements MailApi {
  readonly platform = 'desktop' as const;
  readonly popOut: PopOutHost;
  private readonly preparePicture: PreparePicture;
  private readonly confirmInterval: number;
  private readonly pagePermission: () => NotificationPermission | undefined;
  private notificationsAllowed: Promise<boolean> | null = null;

  constructor(
    private readonly shim: DesktopShim,
    options: DesktopMailApiOptions = {},
  ) {
    this.popOut = new PopOutHost(shim, options);
    this.preparePicture = options.preparePicture ?? passThroughPicture;
    this.confirmInterval = options.confirmInterval ?? CONFIRM_INTERVAL_MS;
    this.pagePermission = options.pagePermission ?? enginePermission;
  }

  private call<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
    return this.shim.invoke<T>(cmd, args);
  }

  listAccounts() {
    return this.call<AccountView[]>('list_accounts');
  }
  addAccount(email: string, password: string) {
    return this.call<AccountView>('add_account', { email, password });
  }
  removeAccount(accountId: string) {
    return this.call<null>('remove_account', { accountId });
  }
  updateAccount(accountId: string, patch: AccountPatch) {
    return this.call<AccountView>('update_account', { accountId, patch });
  }
  listFolders(accountId: string) {
    return this.call<Folder[]>('list_folders', { accountId });
  }
  createFolder(accountId: string, path: string) {
    return this.call<null>('create_folder', { accountId, path });
  }
  renameFolder(accountId: string, from: string, to: string) {
    return this.call<null>('rename_folder', { accountId, from, to });
  }
  deleteFolder(accountId: string, path: string) {
    return this.call<null>('delete_folder', { accountId, path });
  }
  listMessages(accountId: string, folder: string, options: ListMessagesOptions = {}) {
    return this.call<MessageSummary[]>('list_messages', {
      accountId,
      folder,
      beforeUid: orNull(options.beforeUid),
      limit: options.limit ?? DEFAULT_PAGE_LIMIT,
    });
  }
  getMessage(accountId: string, folder: string, uid: number) {
    return this.call<MessageDetail>('get_message', { accountId, folder, uid });
  }
  conversation(accountId: string, folder: string, uid: number) {
    return this.call<MessageSummary[]>('conversation', { accountId, folder, uid });
  }
  openAttachment(accountId: string, folder: string, uid: number, attachment: Attachment) {
    return this.call<null>('open_attachment', { accountId, folder, uid, attachment });
  }
  saveAttachment(accountId: string, folder: string, uid: number, attachment: Attachment) {
    return this.call<null>('save_attachment', { accountId, folder, uid, attachment });
  }
  saveMessageAs(accountId: string, folder: string, uid: number) {
    return this.call<null>('save_message_eml', { accountId, folder, uid });
  }
  printMessage(html: string, title: string) {
    return this.call<null>('print_document', { html, title });
  }
  setFlags(accountId: string, folder: string, uids: number[], change: FlagChange) {
    return this.call<null>('set_flags', { accountId, folder, uids, change });
  }
  moveMessages(accountId: string, folder: string, uids: number[], dest: string) {
    return this.call<null>('move_messages', { accountId, folder, uids, dest });
  }
  snooze(accountId: string, folder: string, uids: number[], until: string) {
    return this.call<null>('snooze_messages', { accountId, folder, uids, until });
  }
  unsnooze(accountId: string, uids: number[]) {
    return this.call<null>('unsnooze_messages', { accountId, uids });
  }
  deleteMessages(accountId: string, folder: string, uids: number[]) {
    return this.call<null>('delete_messages', { accountId, folder, uids });
  }
  search(accountId: string, query: string, folder?: string | null) {
    return this.call<MessageSummary[]>('search', { accountId, query, folder: orNull(folder) });
  }
  searchQuery(accountId: string, query: SearchQuery, folder?: string | null) {
    return this.call<MessageSummary[]>('search_query', { accountId, query, folder: orNull(folder) });
  }
  smtpLimits(accountId: string) {
    return this.call<{ maxSize: number | null }>('smtp_limits', { accountId });
  }
  send(accountId: string, message: UiOutgoing, draft?: DraftRef | null) {
    return this.call<null>('send_message', { accountId, message, draft: orNull(draft) });
  }
  saveDraft(accountId: string, message: UiOutgoing, previous?: DraftRef | null) {
    return this.call<DraftRef>('save_draft', { accountId, message, previous: orNull(previous) });
  }
  sendReadReceipt(accountId: string, folder: string, uid: number, confirmedAddress?: string | null) {
    return this.call<{ mdnStored: boolean }>('send_read_receipt', {
      accountId,
      folder,
      uid,
      confirmedAddress: orNull(confirmedAddress),
    });
  }
  pickAttachments() {
    return this.call<PickedAttachment[]>('pick_attachments');
  }

  async pickImages(): Promise<PickedPicture[]> {
    const paths = await this.call<string[]>('pick_images');
    const pictures: PickedPicture[] = [];
    for (const path of paths) {
      const data = await this.call<PictureData>('read_image_file', { path });
      const file = new File([decodeBase64(data.dataBase64)], pictureFileName(path), { type: data.mimeType });
      pictures.push({ ...(await this.preparePicture(file)), name: file.name });
    }
    return pictures;
  }

  listContacts(query?: string | null) {
    return this.call<Contact[]>('list_contacts', { query: orNull(query) });
  }
  getAddressBook() {
    return this.call<AddressBook>('get_address_book');
  }
  saveAddressBook(book: AddressBook) {
    return this.call<null>('save_address_book', { book });
  }
  saveTextFile(name: string, content: string) {
    return this.call<null>('save_text_file', { name, content });
  }
  announcements(locale: string) {
    return this.call<Announcement[]>('announcements', { locale });
  }
  getMailRules(accountId: string) {
    return this.call<MailRulesInfo>('get_mail_rules', { accountId });
  }
  saveMailRules(accountId: string, rules: MailRules) {
    return this.call<null>('save_mail_rules', { accountId, rules });
  }

  // The back end reads the chosen files itself, so `files` and a total callback have no use here.
  async importMail(accountId: string, folder: string, _files: unknown, options?: MailJobOptions): Promise<ImportReport> {
    const paths = await this.call<string[]>('pick_mail_files');
    if (paths.length === 0) return { imported: 0, skipped: 0, errors: [] };
    return runMailJob(this.shim, 'import', options, () =>
      this.call<ImportReport>('import_mail', { accountId, folder, paths }),
    );
  }

  exportFolder(accountId: string, folder: string, format: 'mbox', options?: MailJobOptions) {
    return runMailJob(this.shim, 'export', options, () =>
      this.call<ExportOutcome | null>('export_folder', { accountId, folder, format }),
    );
  }

  onEvent(listener: (event: MailEvent) => void): Unlisten {
    return this.shim.listen(MAIL_EVENT, (payload) => {
      if (payload && typeof payload === 'object' && typeof (payload as MailEvent).type === 'string') {
        listener(payload as MailEvent);
      }
    });
  }

  /** Holds the main window's close until the work is done (or the user gives up), then destroys it. */
  beforeClose(work: () => unknown, confirm?: Confirm): Unlisten {
    let inProgress = false;
    return this.shim.onCloseRequested(() => {
      if (inProgress) return;
      inProgress = true;
      // work answering false keeps the window (something could not be put away safely)
      let keep = false;
      const guarded = async () => {
        keep = (await work()) === false;
      };
      waitWithConfirm(guarded, confirm, this.confirmInterval)
        .then(() => (keep ? null : this.call('shell:destroy_window')))
        .catch((err) => console.error('destroying the window failed', err))
        .finally(() => {
          inProgress = false;
        });
    });
  }

  openLink(url: string): void {
    this.call('shell:open_url', { url }).catch(() => undefined);
  }

  private askNotificationPermission(): Promise<boolean> {
    this.notificationsAllowed ??= (async () => {
      const page = this.pagePermission();
      let allowed =
        page === undefined || page === 'default'
          ? (await this.shim.notificationPermission()) === 'granted'
          : page === 'granted';
      if (!allowed) allowed = (await this.shim.requestNotificationPermission()) === 'granted';
      return allowed;
    })().catch(() => false);
    return this.notificationsAllowed;
  }

  notify(title: string, body: string): void {
    this.askNotificationPermission()
      .then((allowed) => (allowed ? this.call('shell:notify', { title, body }) : null))
      .catch(() => undefined);
  }

  setBadge(count: number): void {
    const value = Number.isFinite(count) && count > 0 ? Math.floor(count) : null;
    this.call('shell:set_badge', { count: value }).catch(() => undefined);
  }
}
