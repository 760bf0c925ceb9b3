// Anything but white space, "@", "<", ">", "(", ")", "[", "]", ",", ";", ":" and the double quote; a domain
// label excludes "." as well. Letters of every script pass.
//
// The check walks the characters once instead of running a regular expression: a value cut from a file with any
// Arabic in it is stored two bytes a character, and the engine's expressions are several times slower on those.

/** The characters below 128 that no part of an address holds. */
const BARRED = new Uint8Array(128);
for (const ch of ' \t\n\v\f\r"(),:;<>@[]') BARRED[ch.charCodeAt(0)] = 1;

/** White space as trim() and "\s" see it, beyond the characters below 128. */
function isWideSpace(c: number): boolean {
  return (
    c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  );
}

const isSpace = (c: number) => (c < 0x80 ? c === 32 || (c >= 9 && c <= 13) : isWideSpace(c));
const isBarred = (c: number) => (c < 0x80 ? BARRED[c] === 1 : isWideSpace(c));

/**
 * A plausible address: a check of form only, before anything is sent. Trimmed, it is a local part, "@" and at
 * least two dot-separated labels, none empty, the last of two characters or more (a pair of surrogates is one).
 */
export function isValidEmail(text: string): boolean {
  let start = 0;
  let end = text.length;
  while (start < end && isSpace(text.charCodeAt(start))) start++;
  while (end > start && isSpace(text.charCodeAt(end - 1))) end--;
  return addressForm(text, start, end) !== INVALID;
}

/**
 * The address in small letters when it is valid and has no white space around it (as an address already tidied
 * is), else null: isValidEmail, trim and toLowerCase in one walk.
 */
export function validEmailKey(text: string): string | null {
  const end = text.length;
  if (end === 0 || isSpace(text.charCodeAt(0)) || isSpace(text.charCodeAt(end - 1))) return null;
  const form = addressForm(text, 0, end);
  return form === INVALID ? null : form === SMALL ? text : text.toLowerCase();
}

const INVALID = 0;
/** valid, with no capital letter of ASCII and nothing beyond it */
const SMALL = 1;
const OTHER = 2;

/** Whether text.slice(start, end), already trimmed, is an address, and whether toLowerCase could change it. */
function addressForm(text: string, start: number, end: number): number {
  let other = false;
  let at = start;
  for (; at < end; at++) {
    const c = text.charCodeAt(at);
    if (c === 64) break;
    if (isBarred(c)) return INVALID;
    if (c >= 65 && (c <= 90 || c >= 128)) other = true;
  }
  if (at === start || at === end) return INVALID;
  let label = at + 1;
  let dots = 0;
  for (let i = label; i < end; i++) {
    const c = text.charCodeAt(i);
    if (c === 46) {
      if (i === label) return INVALID;
      dots++;
      label = i + 1;
    } else if (isBarred(c)) return INVALID;
    else if (c >= 65 && (c <= 90 || c >= 128)) other = true;
  }
  const last = end - label;
  if (dots === 0 || last < 2) return INVALID;
  if (last === 2) {
    const hi = text.charCodeAt(label);
    const lo = text.charCodeAt(label + 1);
    if (hi >= 0xd800 && hi <= 0xdbff && lo >= 0xdc00 && lo <= 0xdfff) return INVALID;
  }
  return other ? OTHER : SMALL;
}
