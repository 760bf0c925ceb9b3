import type { Address } from '../../desktop/types';

const SEPARATORS = /[,;\n]/;

/** Raw recipient texts: split at ",", ";" and line breaks outside double quotes; empty pieces kept. */
export function splitAddressList(text: string): string[] {
  const pieces: string[] = [];
  let piece = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (quoted && ch === '\\' && i + 1 < text.length) {
      piece += ch + text[i + 1];
      i += 1;
    } else if (ch === '"') {
      quoted = !quoted;
      piece += ch;
    } else if (!quoted && SEPARATORS.test(ch)) {
      pieces.push(piece);
      piece = '';
    } else {
      piece += ch;
    }
  }
  // An unclosed quote would swallow the rest of the list: split it plainly instead.
  if (quoted) return text.split(/[,;\n]/);
  pieces.push(piece);
  return pieces;
}

const BRACKET_FORM = /^([\s\S]*)<([^<>]+)>$/;

function unquoteName(name: string): string {
  if (name.length >= 2 && name.startsWith('"') && name.endsWith('"')) {
    return name.slice(1, -1).replace(/\\([\s\S])/g, '$1').trim();
  }
  if (name.length >= 2 && name.startsWith("'") && name.endsWith("'")) return name.slice(1, -1).trim();
  return name;
}

/** One recipient: "Name <email>" (the name unquoted) or the text as the e-mail. */
export function parseAddress(text: string): Address {
  const m = BRACKET_FORM.exec(text);
  if (!m) return { name: null, email: text };
  const name = unquoteName(m[1]!.trim());
  return { name: name === '' ? null : name, email: m[2]!.trim() };
}

/** The recipients of what the user typed or pasted. */
export function parseAddressList(text: string): Address[] {
  return splitAddressList(text)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '')
    .map(parseAddress);
}
