// Errs on the large side: a message judged "ok" here should not be refused for its size by the server.

export const HEADER_ALLOWANCE = 2048;
export const DEFAULT_SIZE_LIMIT = 26214400;
export const NEAR_LIMIT_SHARE = 0.8;

export type SizeVerdict = 'ok' | 'near' | 'over';

export interface SizedAttachment {
  size?: number | null;
  dataBase64?: string | null;
}

export interface SizedMessage {
  subject: string;
  html: string | null;
  text: string;
  attachments: readonly SizedAttachment[];
}

const encoder = new TextEncoder();
const utf8Length = (text: string | null | undefined) => (text ? encoder.encode(text).length : 0);

/** The attachment's bytes: its size, else what its base64 text decodes to. */
export function attachmentBytes(attachment: SizedAttachment): number {
  const { size, dataBase64 } = attachment;
  if (typeof size === 'number' && size > 0) return size;
  if (typeof dataBase64 !== 'string') return 0;
  const padding = dataBase64.endsWith('==') ? 2 : dataBase64.endsWith('=') ? 1 : 0;
  return Math.max(Math.floor((dataBase64.length * 3) / 4) - padding, 0);
}

/** The encoded size: the allowance, the texts in UTF-8 and the attachments grown by base64. */
export function estimateMessageSize(message: SizedMessage): number {
  let total = HEADER_ALLOWANCE + utf8Length(message.subject) + utf8Length(message.html) + utf8Length(message.text);
  for (const attachment of message.attachments) total += Math.ceil((attachmentBytes(attachment) * 4) / 3);
  return total;
}

export function effectiveSizeLimit(limit: number | null | undefined): number {
  return typeof limit === 'number' && limit > 0 ? limit : DEFAULT_SIZE_LIMIT;
}

export function sizeVerdict(size: number, limit: number | null | undefined): SizeVerdict {
  const max = effectiveSizeLimit(limit);
  if (size > max) return 'over';
  return size > NEAR_LIMIT_SHARE * max ? 'near' : 'ok';
}
