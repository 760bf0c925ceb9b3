// Neutralises what in a style sheet or a style attribute would load from the network. Escapes are decoded
// first, so that "\75 rl(" is seen as the "url(" the engine will see.
import { isInlineUrl } from './inline_url';

const WORTH_A_LOOK = /url|image-set|@import|\\/i;
// CSS reads CR LF as one white space: an escape swallows both.
const ESCAPE = /\\(?:([0-9a-fA-F]{1,6})(?:\r\n|[ \t\r\n\f])?|(\r\n|[\r\n\f])|([\s\S]))/g;
const IMPORT = /@import\b[^;]*(?:;|$)/gi;
const IMAGE_SET = /(?:-webkit-)?image-set\s*\(((?:[^()]|\([^()]*\))*)\)/gi;
// An unclosed url( or string runs to the end of the text, as the engine reads it.
const URL_FN = /url\(\s*(?:"([^"]*)(?:"|$)|'([^']*)(?:'|$)|([^)]*?))\s*(?:\)|$)/gi;
const QUOTED = /"([^"]*)"|'([^']*)'/g;

function decodeEscapes(css: string): string {
  return css.replace(ESCAPE, (_all, hex: string | undefined, lineBreak: string | undefined, other: string | undefined) => {
    if (lineBreak !== undefined) return '';
    if (other !== undefined) return other;
    const code = parseInt(hex!, 16);
    if (code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return '\ufffd';
    return String.fromCodePoint(code);
  });
}

function urlArgument(double: string | undefined, single: string | undefined, bare: string | undefined): string {
  return (double ?? single ?? bare ?? '').trim();
}

function allInline(inside: string): boolean {
  for (const m of inside.matchAll(QUOTED)) if (!isInlineUrl(m[1] ?? m[2] ?? '')) return false;
  for (const m of inside.matchAll(URL_FN)) if (!isInlineUrl(urlArgument(m[1], m[2], m[3]))) return false;
  return true;
}

/** The rewritten text, or null when nothing in it loads from the network. */
export function neutraliseCss(css: string): string | null {
  if (!WORTH_A_LOOK.test(css)) return null;
  let changed = false;
  let text = decodeEscapes(css);
  text = text.replace(IMPORT, () => {
    changed = true;
    return '';
  });
  text = text.replace(IMAGE_SET, (all, inside: string) => {
    if (allInline(inside)) return all;
    changed = true;
    return 'none';
  });
  text = text.replace(URL_FN, (all, d?: string, s?: string, b?: string) => {
    if (isInlineUrl(urlArgument(d, s, b))) return all;
    changed = true;
    return 'none';
  });
  if (!changed) return null;
  // Decoding may have made markup out of escapes: keep a style element's text from closing it.
  return text.replace(/</g, '\\3c ');
}
