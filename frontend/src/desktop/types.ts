// Records as the back end sends them. Records owned by later front-end work stay loose here.

export interface CommandError {
  code: string;
  message: string;
}

export type Security = 'tls' | 'starttls' | 'plain';

export interface AccountView {
  id: string;
  email: string;
  displayName: string;
  providerName: string;
  color: string;
  signature: string;
  signatures?: unknown;
  templates?: unknown;
  categories?: unknown;
}

/** Absent keeps a field, null clears it. */
export interface AccountPatch {
  color?: string | null;
  displayName?: string | null;
  signature?: string | null;
  signatures?: unknown;
  templates?: unknown;
  categories?: unknown;
}

export type FolderRole = 'inbox' | 'sent' | 'drafts' | 'trash' | 'junk' | 'archive' | 'snoozed' | null;

export interface Folder {
  path: string;
  name: string;
  delimiter: string | null;
  parent: string | null;
  role: FolderRole;
  selectable: boolean;
  total: number;
  unread: number;
  keywords: boolean;
}

export interface Address {
  name: string | null;
  email: string;
}

export interface Flags {
  seen: boolean;
  flagged: boolean;
  answered: boolean;
  draft: boolean;
  forwarded: boolean;
  mdnSent: boolean;
  keywords: string[];
}

export interface MessageSummary {
  folder: string;
  uid: number;
  messageId: string | null;
  subject: string;
  from: Address | null;
  to: Address[];
  cc: Address[];
  date: string | null;
  preview: string;
  flags: Flags;
  hasAttachments: boolean;
  size: number;
  isBulk: boolean;
  sendAt: string | null;
  importance: 'normal' | 'high' | 'low';
  inReplyTo: string | null;
  references: string[];
  smime: 'signed' | 'encrypted' | 'opaqueSigned' | null;
}

export interface Attachment {
  id: string;
  filename: string | null;
  mimeType: string;
  size: number;
  inline: boolean;
  contentId: string | null;
}

export interface MessageDetail extends MessageSummary {
  replyTo: Address[];
  bcc: Address[];
  html: string | null;
  text: string | null;
  attachments: Attachment[];
  listUnsubscribe: unknown;
  readReceiptTo: Address | null;
  readReceiptMatchesSender: boolean;
}

export interface FlagChange {
  seen?: boolean;
  flagged?: boolean;
  answered?: boolean;
  forwarded?: boolean;
  mdnSent?: boolean;
  addKeywords?: string[];
  removeKeywords?: string[];
}

export interface SearchQuery {
  text?: string | null;
  from?: string | null;
  to?: string | null;
  subject?: string | null;
  body?: string | null;
  since?: string | null;
  before?: string | null;
  unread?: boolean | null;
  flagged?: boolean | null;
  hasAttachments?: boolean | null;
}

export interface ImapPart {
  folder: string;
  uid: number;
  partId: string;
}

export interface UiAttachment {
  filename: string;
  mimeType: string;
  dataBase64?: string;
  imapPart?: ImapPart;
  path?: string;
}

export interface UiOutgoing {
  to: Address[];
  cc: Address[];
  bcc: Address[];
  subject: string;
  inReplyTo: string | null;
  references: string[];
  sendAt: string | null;
  importance: 'normal' | 'high' | 'low';
  requestReadReceipt: boolean;
  text: string;
  html: string | null;
  attachments: UiAttachment[];
}

export interface DraftRef {
  folder: string;
  uid: number;
}

export interface PickedAttachment {
  filename: string;
  mimeType: string;
  size: number;
  path: string;
}

export interface PictureData {
  dataBase64: string;
  mimeType: string;
}

export interface PreparedPicture {
  src: string;
  width: number | null;
  height: number | null;
}

/** A picture chosen in the native dialog, prepared, with the name of its file (the last segment of its path). */
export interface PickedPicture extends PreparedPicture {
  name: string;
}

export interface Contact {
  email: string;
  name: string | null;
  count: number;
  lastUsed: string;
}

export interface AddressBook {
  people: unknown[];
  groups: unknown[];
  [key: string]: unknown;
}

export interface Announcement {
  id: string;
  title: string;
  body: string;
}

export interface AutoReply {
  enabled: boolean;
  subject: string;
  message: string;
  start: string | null;
  end: string | null;
  zone: string | null;
  days: number;
}

export interface RuleCondition {
  field: 'from' | 'to' | 'cc' | 'toOrCc' | 'subject' | 'body';
  op: 'contains' | 'notContains' | 'is';
  value: string;
}

export type RuleAction =
  | { type: 'moveTo'; folder: string }
  | { type: 'copyTo'; folder: string }
  | { type: 'markRead' }
  | { type: 'flag' }
  | { type: 'forward'; to: string; keepCopy: boolean };

export interface MailRule {
  id: string;
  name: string;
  enabled: boolean;
  matchAll: boolean;
  conditions: RuleCondition[];
  actions: RuleAction[];
  stop: boolean;
}

export interface MailRules {
  autoReply: AutoReply;
  rules: MailRule[];
}

export interface MailRulesInfo {
  supported: boolean;
  rules: MailRules;
  reason: string | null;
}

export interface ImportReport {
  imported: number;
  skipped: number;
  errors: string[];
  stoppedBy?: string | null;
}

/** What export_folder did once a file was chosen: stopped is false when the file is under its name. */
export interface ExportOutcome {
  stopped: boolean;
}

export type MailEvent = { type: string; [key: string]: unknown };

export type MailJob = 'import' | 'export';

export interface MailJobOptions {
  onProgress?: (done: number) => void;
  /** Not used by the desktop build: the back end reports no total. */
  onTotal?: (total: number) => void;
  signal?: AbortSignal;
}
