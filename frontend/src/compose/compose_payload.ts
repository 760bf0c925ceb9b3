import type { Address, DraftRef } from '../desktop/types';
import { isPlainObject } from '../shared/storage/local_store';
import { isComposeId } from './compose_id';
import { composeModes, type ComposeAttachment, type ComposeMode, type ComposeState, type SourceRef } from './compose_state';

// What a compose window receives is checked whole: anything off and the message counts as missing.

const isText = (v: unknown): v is string => typeof v === 'string';
const isNullOrText = (v: unknown): v is string | null => v === null || isText(v);

export function isComposeMode(v: unknown): v is ComposeMode {
  return composeModes.includes(v as ComposeMode);
}

function isAddress(v: unknown): v is Address {
  return isPlainObject(v) && isText(v.email) && isNullOrText(v.name);
}

export function isDraftRef(v: unknown): v is DraftRef {
  return isPlainObject(v) && isText(v.folder) && typeof v.uid === 'number' && Number.isFinite(v.uid);
}

export function isSourceRef(v: unknown): v is SourceRef {
  return isPlainObject(v) && isText(v.accountId) && isText(v.folder) && typeof v.uid === 'number';
}

function isAttachment(v: unknown): v is ComposeAttachment {
  return isPlainObject(v) && isText(v.filename) && isText(v.mimeType);
}

const listOf = <T>(v: unknown, check: (e: unknown) => e is T): v is T[] => Array.isArray(v) && v.every(check);
const copyAddresses = (list: Address[]) => list.map(({ name, email }) => ({ name, email }));

export function serializeComposePayload(compose: ComposeState): string {
  return JSON.stringify({ v: 1, compose });
}

export function parseComposePayload(text: string): ComposeState | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isPlainObject(value) || value.v !== 1 || !isPlainObject(value.compose)) return null;
  const c = value.compose;
  if (
    !isComposeId(c.id) ||
    !isText(c.accountId) ||
    !isComposeMode(c.mode) ||
    !listOf(c.to, isAddress) ||
    !listOf(c.cc, isAddress) ||
    !listOf(c.bcc, isAddress) ||
    !isText(c.subject) ||
    !isText(c.html) ||
    !listOf(c.attachments, isAttachment) ||
    !listOf(c.references, isText) ||
    !isNullOrText(c.inReplyTo) ||
    !(c.draft === null || isDraftRef(c.draft)) ||
    !(c.source === null || isSourceRef(c.source))
  ) {
    return null;
  }
  return {
    id: c.id,
    accountId: c.accountId,
    mode: c.mode,
    to: copyAddresses(c.to),
    cc: copyAddresses(c.cc),
    bcc: copyAddresses(c.bcc),
    showCc: c.showCc === true || c.cc.length > 0,
    showBcc: c.showBcc === true || c.bcc.length > 0,
    subject: c.subject,
    html: c.html,
    attachments: c.attachments,
    inReplyTo: c.inReplyTo,
    references: c.references,
    draft: c.draft,
    source: c.source,
    importance: c.importance === 'high' || c.importance === 'low' || c.importance === 'normal' ? c.importance : 'normal',
    requestReadReceipt: c.requestReadReceipt === true,
    // A message taken over is never in the middle of a send here.
    sending: false,
    savedAt: typeof c.savedAt === 'number' ? c.savedAt : null,
    dirty: c.dirty === true,
  };
}
