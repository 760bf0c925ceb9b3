// A message body as one standalone, sanitised document. Remote references are moved aside (and counted) unless
// the user allowed them; the document's own policy blocks loads on its own as well.
import DOMPurify, { type Config } from 'dompurify';
import { isInlineUrl } from './inline_url';
import { neutraliseCss } from './neutralise_css';
import { plainTextToHtml } from './plain_text_to_html';

export interface RenderedBody {
  doc: string;
  /** How many references were neutralised. */
  blocked: number;
}

export const bodyBaseStyle =
  "html,body{margin:0;padding:0;background:transparent}" +
  "body{font-family:'Segoe UI','Segoe UI Web (West European)',-apple-system,BlinkMacSystemFont,Roboto,'Helvetica Neue',sans-serif;" +
  'font-size:14.5px;line-height:1.5;color:#242424;overflow-wrap:anywhere;word-break:break-word;padding:2px 2px 12px}' +
  'img{max-width:100%;height:auto}table{max-width:100%}a{color:#0F6CBD}pre{white-space:pre-wrap}' +
  'blockquote{margin:0;margin-inline-start:.8ex;border-inline-start:1px solid #ccc;padding-inline-start:1ex}' +
  '.kavrin-text{white-space:pre-wrap;font:inherit;margin:0}';

export const POLICY_BLOCKED = "default-src 'none'; img-src data: blob:; style-src 'unsafe-inline'; font-src data:";
export const POLICY_ALLOWED =
  "default-src 'none'; img-src * data: blob:; style-src 'unsafe-inline' *; font-src * data:; media-src * data:";

const ALWAYS_BLOCKED = ['src', 'background', 'poster'];
const LINKING_ELEMENTS = new Set(['image', 'feimage', 'use']);
const LINK_ATTRS = ['href', 'xlink:href'];
// SVG presentation attributes read CSS values, url() included.
const PAINT_ATTRS = ['fill', 'stroke', 'filter', 'mask', 'clip-path', 'marker-start', 'marker-mid', 'marker-end', 'cursor'];

const SETTINGS: Config = {
  WHOLE_DOCUMENT: true,
  ADD_TAGS: ['style'],
  ADD_ATTR: ['target', 'bgcolor', 'background', 'align', 'valign', 'width', 'height', 'cellpadding', 'cellspacing', 'border'],
  FORBID_TAGS: ['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'form', 'input', 'button', 'textarea', 'select', 'meta', 'link', 'base'],
  ALLOW_DATA_ATTR: true,
};

const movedName = (attr: string) => `data-kavrin-${attr.replace(':', '-')}`;

function moveAside(el: Element, attr: string) {
  const value = el.getAttribute(attr)!;
  el.removeAttribute(attr);
  el.setAttribute(movedName(attr), value);
}

// An element of automatic direction looks for its direction again at every child the parser gives it, which made a
// long letter take time growing with its square: such directions are parsed as marks and given back afterwards, in
// place, so the markup stays as it was.
const DIR_MARK = 'x-kavrin-dir-';

/** Swaps the automatic directions (and anything that reads as a mark) in el for numbered marks. */
export function holdDirection(el: Element, held: string[]): void {
  const dir = el.getAttribute('dir');
  if (dir === null) return;
  const value = dir.trim().toLowerCase();
  if (value !== 'auto' && !value.startsWith(DIR_MARK)) return;
  el.setAttribute('dir', `${DIR_MARK}${held.length}`);
  held.push(dir);
}

export function restoreDirections(doc: Document, held: readonly string[]): void {
  if (held.length === 0) return;
  for (const el of doc.querySelectorAll(`[dir^="${DIR_MARK}"]`)) {
    const value = held[Number(el.getAttribute('dir')!.slice(DIR_MARK.length))];
    if (value !== undefined) el.setAttribute('dir', value);
  }
}

function sanitise(html: string, allowRemote: boolean, held: string[]): { clean: string; blocked: number } {
  let blocked = 0;
  const afterAttributes = (node: Node) => {
    if (node.nodeType !== 1) return;
    const el = node as Element;
    holdDirection(el, held);
    const tag = el.localName.toLowerCase();
    if (tag === 'a' || tag === 'area') {
      el.setAttribute('target', '_blank');
      el.setAttribute('rel', 'noopener noreferrer');
    }
    if (allowRemote) return;
    const names = LINKING_ELEMENTS.has(tag) ? [...ALWAYS_BLOCKED, ...LINK_ATTRS] : ALWAYS_BLOCKED;
    for (const attr of names) {
      const value = el.getAttribute(attr);
      if (value !== null && !isInlineUrl(value)) {
        moveAside(el, attr);
        blocked++;
      }
    }
    const srcset = el.getAttribute('srcset');
    if (srcset !== null && srcset !== '') {
      moveAside(el, 'srcset');
      blocked++;
    }
    for (const attr of ['style', ...PAINT_ATTRS]) {
      const value = el.getAttribute(attr);
      const next = value === null ? null : neutraliseCss(value);
      if (next !== null) {
        el.setAttribute(attr, next);
        blocked++;
      }
    }
  };
  const beforeElement = (node: Node) => {
    if (allowRemote || node.nodeType !== 1 || (node as Element).localName.toLowerCase() !== 'style') return;
    const css = node.textContent ?? '';
    if (css === '') return;
    const next = neutraliseCss(css);
    if (next !== null) {
      node.textContent = next;
      blocked++;
    }
  };
  // One shared instance: these hooks belong to this call only, and the call never yields.
  DOMPurify.addHook('afterSanitizeAttributes', afterAttributes);
  DOMPurify.addHook('uponSanitizeElement', beforeElement);
  try {
    return { clean: DOMPurify.sanitize(html, SETTINGS) as string, blocked };
  } finally {
    DOMPurify.removeHook('afterSanitizeAttributes', afterAttributes);
    DOMPurify.removeHook('uponSanitizeElement', beforeElement);
  }
}

/** The sanitised message as a parsed document, for callers that go on working on it (printing). */
export function renderMessageDocument(
  message: { html: string | null; text: string | null },
  allowRemote: boolean,
): { document: Document; blocked: number } {
  const source = message.html !== null ? message.html : plainTextToHtml(message.text ?? '');
  const held: string[] = [];
  const { clean, blocked } = sanitise(source, allowRemote, held);
  const doc = new DOMParser().parseFromString(clean, 'text/html');
  restoreDirections(doc, held);
  if (!doc.body.hasAttribute('dir')) doc.body.setAttribute('dir', 'auto');
  const style = doc.createElement('style');
  style.textContent = bodyBaseStyle;
  doc.head.prepend(style);
  const policy = doc.createElement('meta');
  policy.setAttribute('http-equiv', 'Content-Security-Policy');
  policy.setAttribute('content', allowRemote ? POLICY_ALLOWED : POLICY_BLOCKED);
  doc.head.prepend(policy);
  return { document: doc, blocked };
}

export function renderMessageBody(message: { html: string | null; text: string | null }, allowRemote: boolean): RenderedBody {
  const { document, blocked } = renderMessageDocument(message, allowRemote);
  return { doc: `<!doctype html>${document.documentElement.outerHTML}`, blocked };
}
