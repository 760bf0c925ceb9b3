// One standalone, script-free document for the print window: a small header above the sanitised body. Mail
// texts go in as text of built elements only, and the body keeps the policy meta that blocks remote loads.
import type { Address, MessageDetail } from '../../desktop/types';
import { translatorFor } from '../../i18n/translate';
import { displaySubject } from '../../shared/address/subject';
import { formatFullDate } from '../../shared/format/format_date';
import { formatSize } from '../../shared/format/format_number';
import { bodyBaseStyle, renderMessageDocument } from '../render/render_message_body';

export interface PrintDocument {
  html: string;
  title: string;
}

export const printStyle =
  '@page{size:A4;margin:18mm 16mm}' +
  'html,body{background:#fff}' +
  "body{margin:0;padding:0;color:#000;font-family:'Segoe UI','Tahoma','Geeza Pro','Noto Naskh Arabic','Noto Sans Arabic','Arial',sans-serif;" +
  'font-size:11pt;line-height:1.45;overflow-wrap:anywhere}' +
  '.zp-app{font-size:9pt;color:#616161;margin:0 0 6pt}' +
  '.zp-subject{font-size:20pt;line-height:1.25;font-weight:600;margin:0 0 12pt;color:#000}' +
  '.zp-meta{border-collapse:collapse;width:100%;margin:0 0 10pt;font-size:10pt}' +
  '.zp-meta th{text-align:start;font-weight:600;white-space:nowrap;vertical-align:top;padding:2pt 0;padding-inline-end:12pt;width:1%}' +
  '.zp-meta td{vertical-align:top;padding:2pt 0}' +
  '.zp-rule{border:0;border-top:1px solid #8a8a8a;margin:0 0 14pt;height:0}' +
  '.zp-body{font-size:11pt;position:relative;contain:paint;overflow:clip}' +
  '.zp-body img{max-width:100%;height:auto}' +
  '.zp-body table{max-width:100%}' +
  '@media screen{body{max-width:820px;margin:0 auto;padding:24px 32px}}' +
  '@media print{.zp-meta,.zp-body img,.zp-body tr{break-inside:avoid}}';

function scopingAvailable(): boolean {
  const g = globalThis as { CSSScopeRule?: unknown; CSSStyleSheet?: typeof CSSStyleSheet };
  return (
    typeof g.CSSScopeRule === 'function' &&
    typeof g.CSSStyleSheet === 'function' &&
    typeof g.CSSStyleSheet.prototype.replaceSync === 'function'
  );
}

const KEPT_RULES = ['CSSStyleRule', 'CSSMediaRule', 'CSSSupportsRule'] as const;

function isKept(rule: CSSRule): boolean {
  return KEPT_RULES.some((name) => {
    const type = (globalThis as unknown as Record<string, unknown>)[name];
    return typeof type === 'function' && rule instanceof (type as new () => CSSRule);
  });
}

/**
 * The message's own styles confined to the body area, as the engine re-serialises them (so no text of the
 * message can close the block early), or nothing when the engine cannot scope rules.
 */
export function scopeMessageCss(css: string): string {
  if (!scopingAvailable()) return '';
  let rules: CSSRuleList;
  try {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(css);
    rules = sheet.cssRules;
  } catch {
    return '';
  }
  const kept = [...rules].filter(isKept).map((r) => r.cssText);
  if (kept.length === 0) return '';
  // The text goes into a style element written out raw: "<" (only in strings and escaped names) as its
  // CSS escape, so "</style>" inside a value cannot end the element.
  return `@scope (.zp-body){\n${kept.join('').replace(/</g, '\\3c ')}\n}\n`;
}

const STAYING = new Set(['', 'static', 'relative']);

/** Puts every element positioned by its own style attribute back into the flow. */
export function flattenPositions(root: Element): void {
  for (const el of root.querySelectorAll<HTMLElement>('[style]')) {
    const position = el.style?.getPropertyValue('position').trim().toLowerCase() ?? '';
    if (!STAYING.has(position)) el.style.setProperty('position', 'static');
  }
}

function bdi(doc: Document, text: string, dir?: string): HTMLElement {
  const el = doc.createElement('bdi');
  if (dir) el.setAttribute('dir', dir);
  el.textContent = text;
  return el;
}

function addressNode(doc: Document, a: Address): DocumentFragment {
  const frag = doc.createDocumentFragment();
  const name = a.name?.trim() ?? '';
  if (name !== '') {
    frag.append(bdi(doc, name), ' ', bdi(doc, `<${a.email}>`, 'ltr'));
  } else {
    frag.append(bdi(doc, a.email, 'ltr'));
  }
  return frag;
}

function addressesNode(doc: Document, list: readonly Address[], lang: string): DocumentFragment | null {
  if (list.length === 0) return null;
  const frag = doc.createDocumentFragment();
  const separator = lang === 'ar' ? '؛ ' : '; ';
  list.forEach((a, i) => {
    if (i > 0) frag.append(separator);
    frag.append(addressNode(doc, a));
  });
  return frag;
}

export function buildPrintDocument(message: MessageDetail, lang: string, allowRemote: boolean): PrintDocument {
  const t = translatorFor(lang);
  const title = displaySubject(message, t);
  // the rendered document itself: a second parse of a large body would cost as much as the sanitising
  const { document: doc } = renderMessageDocument(message, allowRemote);
  const html = doc.documentElement;
  const head = doc.head;
  const body = doc.body;

  for (const attr of [...html.attributes]) html.removeAttribute(attr.name);
  html.setAttribute('lang', lang);
  html.setAttribute('dir', lang === 'ar' ? 'rtl' : 'ltr');
  head.querySelectorAll('title, meta[charset], meta[name="referrer" i]').forEach((el) => el.remove());

  let scoped = '';
  for (const style of [...doc.querySelectorAll('style')]) {
    const text = style.textContent ?? '';
    if (text === bodyBaseStyle) continue;
    style.remove();
    scoped += scopeMessageCss(text);
  }

  const charset = doc.createElement('meta');
  charset.setAttribute('charset', 'utf-8');
  head.prepend(charset);
  const referrer = doc.createElement('meta');
  referrer.setAttribute('name', 'referrer');
  referrer.setAttribute('content', 'no-referrer');
  const titleEl = doc.createElement('title');
  titleEl.textContent = title;
  head.append(referrer, titleEl);
  if (scoped !== '') {
    const el = doc.createElement('style');
    el.textContent = scoped;
    head.append(el);
  }
  const printEl = doc.createElement('style');
  printEl.textContent = printStyle;
  head.append(printEl);

  // An element of automatic direction finds its direction again at every child moved out of it or into it:
  // the body's attributes go first, and the area takes its direction once it holds the message.
  const dir = body.getAttribute('dir') || 'auto';
  for (const attr of [...body.attributes]) body.removeAttribute(attr.name);
  const content = doc.createElement('div');
  content.className = 'zp-body';
  content.append(...body.childNodes);
  content.setAttribute('dir', dir);
  flattenPositions(content);

  const app = doc.createElement('div');
  app.className = 'zp-app';
  app.textContent = t('appName');
  const heading = doc.createElement('h1');
  heading.className = 'zp-subject';
  heading.setAttribute('dir', 'auto');
  heading.textContent = title;

  const table = doc.createElement('table');
  table.className = 'zp-meta';
  table.setAttribute('role', 'presentation');
  const tbody = doc.createElement('tbody');
  const row = (key: string, value: Node | string | null) => {
    if (value === null || value === '') return;
    const tr = doc.createElement('tr');
    const th = doc.createElement('th');
    th.textContent = `${t(key)}:`;
    const td = doc.createElement('td');
    td.append(value);
    tr.append(th, td);
    tbody.append(tr);
  };
  row('quoteFrom', message.from ? addressNode(doc, message.from) : null);
  row('quoteSent', message.date ? formatFullDate(message.date, lang) : null);
  row('quoteTo', addressesNode(doc, message.to, lang));
  row('quoteCc', addressesNode(doc, message.cc, lang));
  const files = message.attachments.filter((a) => !a.inline);
  if (files.length > 0) {
    const list = doc.createDocumentFragment();
    for (const a of files) {
      const div = doc.createElement('div');
      div.append(bdi(doc, a.filename?.trim() || t('attachFile')), ` (${formatSize(a.size, lang)})`);
      list.append(div);
    }
    row('printAttachments', list);
  }
  table.append(tbody);

  const rule = doc.createElement('hr');
  rule.className = 'zp-rule';
  body.append(app, heading, table, rule, content);
  return { html: `<!doctype html>${html.outerHTML}`, title };
}
