// The account's signatures: their stored form (with the older single text), their sanitising and their block.
import DOMPurify, { type Config } from 'dompurify';
import type { AccountView } from '../../desktop/types';
import { escapeHtml } from '../../mail/render/escape_html';
import { formatNumber } from '../../shared/format/format_number';
import type { Translate } from '../../i18n/translate';

export interface Signature {
  id: string;
  name: string;
  html: string;
}

export interface SignatureSet {
  items: Signature[];
  defaultNew: string | null;
  defaultReply: string | null;
}

export type SignatureKind = 'new' | 'reply';

export const LEGACY_SIGNATURE_ID = 'sig-legacy';
export const SIGNATURES_MAX_BYTES = 1433600;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function readSignatures(account: Pick<AccountView, 'signature' | 'signatures'> | null | undefined): SignatureSet {
  const value = account?.signatures;
  if (isObject(value) && Array.isArray(value.items)) {
    const items: Signature[] = [];
    for (const item of value.items) {
      if (!isObject(item) || typeof item.id !== 'string' || typeof item.html !== 'string') continue;
      items.push({ id: item.id, name: typeof item.name === 'string' ? item.name : '', html: item.html });
    }
    const known = (id: unknown) => (typeof id === 'string' && items.some((s) => s.id === id) ? id : null);
    return { items, defaultNew: known(value.defaultNew), defaultReply: known(value.defaultReply) };
  }
  const text = (account?.signature ?? '').trim();
  if (text === '') return { items: [], defaultNew: null, defaultReply: null };
  const html = `<p>${text.split(/\r?\n/).map(escapeHtml).join('<br>')}</p>`;
  return { items: [{ id: LEGACY_SIGNATURE_ID, name: '', html }], defaultNew: LEGACY_SIGNATURE_ID, defaultReply: LEGACY_SIGNATURE_ID };
}

export function defaultSignature(
  account: Pick<AccountView, 'signature' | 'signatures'> | null | undefined,
  kind: SignatureKind,
): Signature | null {
  const set = readSignatures(account);
  const id = kind === 'new' ? set.defaultNew : set.defaultReply;
  return set.items.find((s) => s.id === id) ?? null;
}

const FRAGMENT: Config = {
  FORBID_TAGS: ['script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'form', 'input', 'button', 'textarea', 'select', 'meta', 'link', 'base', 'svg', 'math', 'video', 'audio'],
  ADD_ATTR: ['target', 'bgcolor', 'align', 'valign', 'width', 'height', 'cellpadding', 'cellspacing', 'border'],
  FORBID_ATTR: ['id', 'class', 'srcset'],
  ALLOW_DATA_ATTR: false,
};

const PICTURE_SRC = /^(https?:\/\/|data:image\/(png|jpe?g|gif|webp|bmp);base64,)/i;

/** Signature and template HTML as it may sit in a message: no scripts or forms, pictures only from the web or inline data. */
export function sanitizeFragment(html: string): string {
  const afterAttributes = (node: Node) => {
    if (node.nodeType !== 1) return;
    const el = node as Element;
    const tag = el.localName.toLowerCase();
    if (tag === 'img' && !PICTURE_SRC.test((el.getAttribute('src') ?? '').trim())) el.removeAttribute('src');
    if (tag === 'a') el.setAttribute('target', '_blank');
  };
  // The hook belongs to this call only, and the call never yields.
  DOMPurify.addHook('afterSanitizeAttributes', afterAttributes);
  let clean: string;
  try {
    clean = DOMPurify.sanitize(html, FRAGMENT) as string;
  } finally {
    DOMPurify.removeHook('afterSanitizeAttributes', afterAttributes);
  }
  const box = new DOMParser().parseFromString(`<body>${clean}</body>`, 'text/html').body;
  for (const img of box.querySelectorAll('img:not([src])')) img.remove();
  return box.innerHTML.trim();
}

export function signatureBlock(signature: Signature | null): string {
  if (!signature) return '';
  return `<div data-signature="${escapeHtml(signature.id)}" dir="auto">${sanitizeFragment(signature.html)}</div>`;
}

export function signatureLabel(signature: Signature, position: number, t: Translate, lang?: string): string {
  const name = signature.name.trim();
  if (name !== '') return name;
  const language = lang ?? (typeof document !== 'undefined' && document.documentElement.lang === 'ar' ? 'ar' : 'en');
  return t('sigNumbered', { n: formatNumber(position + 1, language) });
}

export function isBlankHtml(html: string): boolean {
  if (/<img\b/i.test(html)) return false;
  const text = new DOMParser().parseFromString(html, 'text/html').body.textContent ?? '';
  return text.trim() === '';
}

const RTL_RANGES: ReadonlyArray<[number, number]> = [
  [0x0590, 0x08ff],
  [0xfb1d, 0xfdff],
  [0xfe70, 0xfeff],
  [0x10800, 0x10fff],
  [0x1e800, 0x1efff],
];

export function firstLetterDirection(html: string): 'rtl' | 'ltr' | null {
  const text = new DOMParser().parseFromString(html, 'text/html').body.textContent ?? '';
  const letter = /\p{L}/u.exec(text);
  if (!letter) return null;
  const code = letter[0].codePointAt(0)!;
  return RTL_RANGES.some(([from, to]) => code >= from && code <= to) ? 'rtl' : 'ltr';
}

const SIMPLE_TAGS = new Set(['p', 'br', 'b', 'strong', 'i', 'em', 'u', 's', 'strike', 'del', 'a', 'span', 'img', 'ul', 'ol', 'li']);
const SIMPLE_ATTRS: Record<string, readonly string[]> = { a: ['href', 'target', 'rel'], img: ['src', 'alt', 'title', 'width', 'height'] };
const SIMPLE_STYLES: Record<string, readonly string[]> = { p: ['text-align'], span: ['color', 'font-size'] };

/** Whether the HTML holds more than the visual editor can keep. */
export function hasCustomLayout(html: string): boolean {
  const body = new DOMParser().parseFromString(html, 'text/html').body;
  for (const el of body.querySelectorAll('*')) {
    const tag = el.localName.toLowerCase();
    if (!SIMPLE_TAGS.has(tag)) return true;
    for (const attr of el.getAttributeNames()) {
      if (attr === 'style') {
        const allowed = SIMPLE_STYLES[tag] ?? [];
        const style = (el as HTMLElement).style;
        for (let i = 0; i < style.length; i++) if (!allowed.includes(style.item(i))) return true;
      } else if (!(SIMPLE_ATTRS[tag] ?? []).includes(attr)) {
        return true;
      }
    }
  }
  return false;
}
