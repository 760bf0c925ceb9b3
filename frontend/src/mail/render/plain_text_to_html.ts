import { escapeHtml } from './escape_html';

const URL_CANDIDATE = /https?:\/\/[^\s<>"]+/gi;
const TRAILING = /[.,;:!?'"\u060C\u061B\u061F\u06D4\u2026]+$/;
const OPENING: Record<string, string> = { ')': '(', ']': '[', '}': '{' };

const count = (text: string, ch: string) => text.split(ch).length - 1;

/** Drops what ends a sentence rather than the address: punctuation, and a closing bracket it never opened. */
function trimUrl(candidate: string): string {
  let url = candidate;
  for (;;) {
    const before = url;
    url = url.replace(TRAILING, '');
    const last = url[url.length - 1];
    const open = last ? OPENING[last] : undefined;
    if (open && count(url, open) < count(url, last!)) url = url.slice(0, -1);
    if (url === before) return url;
  }
}

/** A plain-text body as escaped HTML with its web addresses linked; the base style keeps its line breaks. */
export function plainTextToHtml(text: string): string {
  let out = '';
  let from = 0;
  for (const match of text.matchAll(URL_CANDIDATE)) {
    const url = trimUrl(match[0]);
    if (url.length <= url.indexOf('//') + 2) continue;
    const at = match.index;
    out += escapeHtml(text.slice(from, at));
    const safe = escapeHtml(url);
    out += `<a href="${safe}">${safe}</a>`;
    from = at + url.length;
  }
  out += escapeHtml(text.slice(from));
  return `<div class="kavrin-text" dir="auto">${out}</div>`;
}
