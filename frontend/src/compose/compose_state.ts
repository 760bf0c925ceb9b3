import type { Address, DraftRef, ImapPart } from '../desktop/types';

export type ComposeMode = 'new' | 'reply' | 'replyAll' | 'forward' | 'draft';
export const composeModes: readonly ComposeMode[] = ['new', 'reply', 'replyAll', 'forward', 'draft'];

export type Importance = 'high' | 'normal' | 'low';

/** A file of the message; exactly one of imapPart, path and dataBase64 holds its content. */
export interface ComposeAttachment {
  filename: string;
  mimeType: string;
  size?: number;
  imapPart?: ImapPart;
  path?: string;
  dataBase64?: string;
}

export interface SourceRef {
  accountId: string;
  folder: string;
  uid: number;
}

/** Everything the front end knows about a message being written. */
export interface ComposeState {
  id: string;
  accountId: string;
  mode: ComposeMode;
  to: Address[];
  cc: Address[];
  bcc: Address[];
  showCc: boolean;
  showBcc: boolean;
  subject: string;
  html: string;
  attachments: ComposeAttachment[];
  inReplyTo: string | null;
  references: string[];
  draft: DraftRef | null;
  source: SourceRef | null;
  importance: Importance;
  requestReadReceipt: boolean;
  sending: boolean;
  savedAt: number | null;
  dirty: boolean;
}
