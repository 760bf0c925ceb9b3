// The fields of a new message, a reply, a reply to all, a forward or a reopened draft. Pure: nothing here fails.
import type { AccountView, Address, MessageDetail } from '../desktop/types';
import type { Translate } from '../i18n/translate';
import { escapeHtml } from '../mail/render/escape_html';
import { plainTextToHtml } from '../mail/render/plain_text_to_html';
import { holdDirection, renderMessageDocument, restoreDirections } from '../mail/render/render_message_body';
import { formatAddress } from '../shared/address/address_text';
import { formatFullDate } from '../shared/format/format_date';
import type { ComposeAttachment, ComposeMode } from './compose_state';
import { defaultSignature, signatureBlock, type SignatureKind } from './signatures/signatures';

export interface ComposeFields {
  to: Address[];
  cc: Address[];
  bcc: Address[];
  subject: string;
  html: string;
  attachments: ComposeAttachment[];
  inReplyTo: string | null;
  references: string[];
}

export function sameAddress(a: Address, b: Address): boolean {
  return a.email.toLowerCase() === b.email.toLowerCase();
}

export function uniqueAddresses(list: readonly Address[], exclude: readonly Address[]): Address[] {
  const out: Address[] = [];
  for (const a of list) {
    if (exclude.some((x) => sameAddress(x, a)) || out.some((x) => sameAddress(x, a))) continue;
    out.push(a);
  }
  return out;
}

// One or more leading markers, each with its colon and the blanks around it.
export const REPLY_PATTERN = /^(?:\s*(?:re|رد)\s*:\s*)+/iu;
export const FORWARD_PATTERN = /^(?:\s*(?:fwd|fw|إعادة توجيه)\s*:\s*)+/iu;

export function prefixSubject(prefix: string, pattern: RegExp, subject: string | null | undefined): string {
  return prefix + (subject ?? '').trim().replace(pattern, '');
}

function signatureBlockOf(account: AccountView | null | undefined, kind: SignatureKind): string {
  const block = signatureBlock(defaultSignature(account, kind));
  return block === '' ? '' : `<p></p>${block}`;
}

const list = <T>(v: readonly T[] | null | undefined): T[] => (Array.isArray(v) ? [...v] : []);

function storedParts(detail: MessageDetail): ComposeAttachment[] {
  return list(detail.attachments).map((a) => ({
    filename: a.filename ?? '',
    mimeType: a.mimeType,
    size: a.size,
    imapPart: { folder: detail.folder, uid: detail.uid, partId: a.id },
  }));
}

export function buildQuote(detail: MessageDetail, t: Translate, lang: string): string {
  const lines: Array<[string, string]> = [
    [t('quoteFrom'), detail.from ? formatAddress(detail.from) : ''],
    [t('quoteSent'), detail.date ? formatFullDate(detail.date, lang) : ''],
    [t('quoteTo'), list(detail.to).map(formatAddress).join('; ')],
    [t('quoteCc'), list(detail.cc).map(formatAddress).join('; ')],
    [t('quoteSubject'), detail.subject ?? ''],
  ];
  const header = lines
    .filter(([, value]) => value !== '')
    .map(([label, value]) => `<b>${escapeHtml(label)}:</b> ${escapeHtml(value)}<br>`)
    .join('');
  // parsed again from its text with its automatic directions held as marks, as the renderer does
  const { document: rendered } = renderMessageDocument({ html: detail.html, text: detail.text }, false);
  const held: string[] = [];
  for (const el of [rendered.body, ...rendered.body.querySelectorAll('[dir]')]) holdDirection(el, held);
  const doc = new DOMParser().parseFromString(`<!doctype html>${rendered.documentElement.outerHTML}`, 'text/html');
  restoreDirections(doc, held);
  // a signature inside the quoted message must never become the reply's own
  for (const el of doc.body.querySelectorAll('[data-signature]')) el.removeAttribute('data-signature');
  // blocked remote references stay behind
  for (const el of doc.body.querySelectorAll('*')) {
    for (const name of el.getAttributeNames()) if (name.startsWith('data-kavrin-')) el.removeAttribute(name);
  }
  for (const img of doc.body.querySelectorAll('img:not([src])')) img.remove();
  let quoted = doc.body.innerHTML.trim();
  if (quoted === '') quoted = plainTextToHtml(detail.text ?? '');
  return (
    '<hr style="border:none;border-top:1px solid #E1E1E1;margin:16px 0 8px">' +
    `<div style="font-size:13px;color:#242424">${header}</div>` +
    `<br><div>${quoted}</div>`
  );
}

export function buildComposeFrom(
  mode: ComposeMode,
  detail: MessageDetail | null,
  account: AccountView | null | undefined,
  t: Translate,
  lang: string,
): ComposeFields {
  const empty: ComposeFields = {
    to: [],
    cc: [],
    bcc: [],
    subject: '',
    html: `<p></p>${signatureBlockOf(account, 'new')}`,
    attachments: [],
    inReplyTo: null,
    references: [],
  };
  if (!detail || mode === 'new') return empty;
  if (mode === 'draft') {
    return {
      to: list(detail.to),
      cc: list(detail.cc),
      bcc: list(detail.bcc),
      subject: detail.subject ?? '',
      html: detail.html !== null && detail.html !== undefined ? detail.html : plainTextToHtml(detail.text ?? ''),
      attachments: storedParts(detail),
      inReplyTo: detail.inReplyTo ?? null,
      references: list(detail.references),
    };
  }
  const me: Address = { name: null, email: account?.email ?? '' };
  const references = list(detail.references);
  if (references.length === 0 && detail.inReplyTo) references.push(detail.inReplyTo);
  if (detail.messageId && !references.includes(detail.messageId)) references.push(detail.messageId);
  const body = `<p></p>${signatureBlockOf(account, 'reply')}${buildQuote(detail, t, lang)}`;
  if (mode === 'forward') {
    return {
      ...empty,
      subject: prefixSubject(t('forwardPrefix'), FORWARD_PATTERN, detail.subject),
      html: body,
      attachments: storedParts(detail),
      references,
    };
  }
  const replyTo = list(detail.replyTo);
  const answerTo = replyTo.length > 0 ? replyTo : detail.from ? [detail.from] : [];
  const fromMe = !!detail.from && sameAddress(detail.from, me);
  const base = fromMe ? list(detail.to) : answerTo;
  let to: Address[];
  let cc: Address[] = [];
  if (mode === 'replyAll') {
    to = uniqueAddresses([...base, ...(fromMe ? [] : list(detail.to))], [me]);
    if (to.length === 0) to = uniqueAddresses(base, []);
    cc = uniqueAddresses(list(detail.cc), [me, ...to]);
  } else {
    to = uniqueAddresses(base, fromMe ? [] : [me]);
  }
  return {
    ...empty,
    to,
    cc,
    subject: prefixSubject(t('replyPrefix'), REPLY_PATTERN, detail.subject),
    html: body,
    inReplyTo: detail.messageId ?? null,
    references,
  };
}
