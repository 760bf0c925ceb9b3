// The user's own people and groups, stored by the back end as an opaque document.
import { isValidEmail, validEmailKey } from '../shared/address/email_syntax';

export interface Person {
  id: string;
  name: string;
  emails: string[];
  phones: string[];
  company: string;
  jobTitle: string;
  notes: string;
  favorite: boolean;
}

export interface ContactGroup {
  id: string;
  name: string;
  /** Plain addresses; they need not belong to a saved person. */
  members: string[];
}

export type AddressBook = {
  people: Person[];
  groups: ContactGroup[];
};

/** What the contact form, an import or a merge brings in. */
export interface PersonFields {
  name: string;
  emails: readonly string[];
  phones: readonly string[];
  company: string;
  jobTitle: string;
  notes: string;
}

/** The largest book save_address_book is asked to store, in UTF-8 bytes of its JSON. */
export const ADDRESS_BOOK_MAX_BYTES = 5242880;

export function emptyAddressBook(): AddressBook {
  return { people: [], groups: [] };
}

/** prefix, "-" and 12 lower-case hexadecimal characters of a random UUID. */
export function newBookId(prefix: string, random: { randomUUID?: () => string } | undefined = globalThis.crypto): string {
  if (typeof random?.randomUUID === 'function') {
    const uuid = random.randomUUID();
    // the common form, eight characters and a dash, then four: its first 12 without a pattern
    if (uuid.indexOf('-') === 8 && uuid.indexOf('-', 9) >= 13) return `${prefix}-${uuid.slice(0, 8)}${uuid.slice(9, 13)}`;
    return `${prefix}-${uuid.replace(/-/g, '').slice(0, 12)}`;
  }
  return `${prefix}-${Math.random().toString(36).slice(2, 14)}`;
}

const HEX = Array.from({ length: 256 }, (_, b) => b.toString(16).padStart(2, '0'));
/** the character codes of the hexadecimal digits */
const DIGITS = Uint8Array.from('0123456789abcdef', (d) => d.charCodeAt(0));

/**
 * Ids of the form newBookId gives, for many people at once: the 12 hexadecimal digits (48 random bits, as the
 * start of a random UUID holds) are read from a block of random bytes drawn once for 256 ids.
 */
export function bookIdMaker(random: { getRandomValues?: (bytes: Uint8Array) => unknown } | undefined = globalThis.crypto): (prefix: string) => string {
  if (typeof random?.getRandomValues !== 'function') return newBookId;
  const draw = random.getRandomValues.bind(random);
  const bytes = new Uint8Array(6 * 256);
  let at = bytes.length;
  return (prefix) => {
    if (at === bytes.length) {
      draw(bytes);
      at = 0;
    }
    // made at once for the usual one-letter prefix, instead of a text for each pair of digits
    if (prefix.length === 1) {
      const b0 = bytes[at]!, b1 = bytes[at + 1]!, b2 = bytes[at + 2]!, b3 = bytes[at + 3]!, b4 = bytes[at + 4]!, b5 = bytes[at + 5]!;
      at += 6;
      return String.fromCharCode(
        prefix.charCodeAt(0), 45,
        DIGITS[b0 >> 4]!, DIGITS[b0 & 15]!, DIGITS[b1 >> 4]!, DIGITS[b1 & 15]!, DIGITS[b2 >> 4]!, DIGITS[b2 & 15]!,
        DIGITS[b3 >> 4]!, DIGITS[b3 & 15]!, DIGITS[b4 >> 4]!, DIGITS[b4 & 15]!, DIGITS[b5 >> 4]!, DIGITS[b5 & 15]!,
      );
    }
    let id = `${prefix}-`;
    for (const end = at + 6; at < end; at++) id += HEX[bytes[at]!];
    return id;
  };
}

const encoder = new TextEncoder();

export function jsonByteLength(value: unknown): number {
  return encoder.encode(JSON.stringify(value) ?? '').length;
}

export function cleanText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

/**
 * text.toLowerCase(); a text of ASCII without capitals is its own, which spares the engine's slow path for texts
 * stored two bytes a character (every value cut from a file with any Arabic in it).
 */
function lowerCase(text: string): string {
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 65 && (c <= 90 || c >= 128)) return text.toLowerCase();
  }
  return text;
}

export function emailKey(email: string): string {
  return lowerCase(email.trim());
}

/** The digits and "+" signs of a phone, taken in runs; without any, the phone in small letters. */
export function phoneKey(phone: string): string {
  let digits = '';
  let run = -1;
  for (let i = 0; i < phone.length; i++) {
    const c = phone.charCodeAt(i);
    if ((c >= 48 && c <= 57) || c === 43) {
      if (run < 0) run = i;
    } else if (run >= 0) {
      digits += phone.slice(run, i);
      run = -1;
    }
  }
  if (run === 0) return phone;
  if (run > 0) digits += phone.slice(run);
  return digits !== '' ? digits : phone.toLowerCase();
}

export function nameKey(name: string): string {
  return name.trim().replace(/\s+/gu, ' ').toLowerCase();
}

/**
 * Short lists are gathered here and then copied out at their exact size: a list grown by push keeps room for
 * 17 entries, and an import keeps ten thousand of them alive until it ends.
 */
const gathered: string[] = [];
const gatheredKeys: string[] = [];

/**
 * The first n gathered texts as a list of their own; the scratch lets go of the texts and keys it was given
 * (they may hold a whole file).
 */
function takeGathered(n: number, used: number, keysUsed: number): string[] {
  const out = gathered.slice(0, n);
  forget(gathered, used);
  forget(gatheredKeys, keysUsed);
  return out;
}

function forget(list: string[], used: number): void {
  for (let i = 0; i < used; i++) list[i] = '';
}

/** The text entries of a list, trimmed, without empty ones and later duplicates by key; others skipped. */
export function uniqueTexts(list: unknown, key: (s: string) => string): string[] {
  if (!Array.isArray(list)) return [];
  // Most people have one entry or two: keys are only made when there is something to compare, and a few are
  // compared by walking them.
  if (list.length <= 8) return uniqueGathered(gatherTexts(list, 0), key);
  const out: string[] = [];
  for (const entry of list) {
    if (typeof entry !== 'string') continue;
    const text = entry.trim();
    if (text !== '') out.push(text);
  }
  const seen = new Set<string>();
  return out.filter((text) => {
    const k = key(text);
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

/** uniqueTexts of the entries of a and then of b, without a list of both made first. */
export function uniqueTextsOfBoth(a: readonly unknown[], b: readonly unknown[], key: (s: string) => string): string[] {
  if (a.length + b.length > 8) return uniqueTexts([...a, ...b], key);
  return uniqueGathered(gatherTexts(b, gatherTexts(a, 0)), key);
}

/**
 * The string entries of list up to count, trimmed and not empty, gathered from position n on; the count gathered
 * then.
 */
function gatherTexts(list: readonly unknown[], n: number, count = list.length): number {
  for (let i = 0; i < count; i++) {
    const entry = list[i];
    if (typeof entry !== 'string') continue;
    const text = entry.trim();
    if (text !== '') gathered[n++] = text;
  }
  return n;
}

/** The first n gathered texts without later duplicates by key, as a list of their own. */
function uniqueGathered(n: number, key: (s: string) => string): string[] {
  if (n < 2) return takeGathered(n, n, 0);
  // A text equal to one kept has its key: the keys are only made when no kept text is equal, then once each,
  // so a list of one text repeated (a phone saved and imported again) makes none.
  let kept = 0;
  let keyed = 0;
  for (let i = 0; i < n; i++) {
    const text = gathered[i]!;
    if (includes(gathered, kept, text)) continue;
    if (kept > 0) {
      for (; keyed < kept; keyed++) gatheredKeys[keyed] = key(gathered[keyed]!);
      const k = key(text);
      if (includes(gatheredKeys, kept, k)) continue;
      gatheredKeys[kept] = k;
      keyed = kept + 1;
    }
    gathered[kept++] = text;
  }
  return takeGathered(kept, n, keyed);
}

function includes(list: readonly string[], length: number, text: string, from = 0): boolean {
  for (let i = from; i < length; i++) if (list[i] === text) return true;
  return false;
}

/** Trimmed, without empty entries and later duplicates (compared without case). */
export function uniqueEmails(list: readonly string[]): string[] {
  return uniqueTexts(list, emailKey);
}

/** Trimmed, without empty entries and later duplicates (compared by digits and "+"). */
export function uniquePhones(list: readonly string[]): string[] {
  return uniqueTexts(list, phoneKey);
}

/**
 * uniquePhones of the first count entries of a list, which a reader fills again for every person: emptying a
 * list lets go of its room, and each list grown afresh takes room for 17.
 */
export function uniquePhonesIn(list: readonly string[], count: number): string[] {
  if (count > 8) return uniquePhones(list.slice(0, count));
  return uniqueGathered(gatherTexts(list, 0, count), phoneKey);
}

/**
 * The valid e-mails of a list, trimmed, without later duplicates (compared without case), each with its key.
 * A person has an address or two: below a few the duplicates are found by walking the keys taken so far.
 */
export function validEmailsWithKeys(list: readonly string[]): { emails: string[]; keys: string[] } {
  const keys: string[] = [];
  return { emails: validEmailsInto(list, keys), keys };
}

/** The valid e-mails of a list as validEmailsWithKeys gives them, their keys put in keys (emptied first). */
export function validEmailsInto(list: readonly string[], keys: string[]): string[] {
  keys.length = 0;
  return validEmailsAfter(list, list.length, keys, 0);
}

/** validEmailsInto of the first count entries of a list, their keys put in keys from position `from` on. */
function validEmailsAfter(list: readonly string[], count: number, keys: string[], from: number): string[] {
  if (count > 8) {
    const emails = uniqueEmails(list.slice(0, count).filter((e) => isValidEmail(e)));
    for (let i = 0; i < emails.length; i++) keys[from + i] = emailKey(emails[i]!);
    return emails;
  }
  let n = 0;
  for (let i = 0; i < count; i++) {
    const raw = list[i]!;
    let email = raw;
    let key = validEmailKey(raw);
    if (key === null) {
      if (!isValidEmail(raw)) continue;
      email = raw.trim();
      key = lowerCase(email);
    }
    if (includes(keys, from + n, key, from)) continue;
    gathered[n] = email;
    keys[from + n++] = key;
  }
  return takeGathered(n, n, 0);
}

/** validEmailsInto of the first count entries of a list that a reader fills again for every person. */
export function validEmailsIn(list: readonly string[], count: number): string[] {
  const emails = validEmailsAfter(list, count, gatheredKeys, 0);
  forget(gatheredKeys, emails.length);
  return emails;
}

/**
 * validEmailsInto, answering the list itself when it already is that result (every entry valid, trimmed and
 * unique), as the lists a contact file's reader gives are: a caller that keeps it must copy it. The keys are
 * added at the end of keys, which is not emptied: a list emptied for every person lets go of its room each time.
 */
export function validEmailsOf(list: readonly string[], keys: string[]): readonly string[] {
  const from = keys.length;
  if (list.length <= 8) {
    let k = from;
    for (; k - from < list.length; k++) {
      const key = validEmailKey(list[k - from]!);
      if (key === null || includes(keys, k, key, from)) break;
      keys[k] = key;
    }
    if (k - from === list.length) return list;
    keys.length = from;
  }
  return validEmailsAfter(list, list.length, keys, from);
}

/** uniquePhones, answering the list itself when it already is that result: a caller that keeps it must copy it. */
export function uniquePhonesOf(list: readonly string[]): readonly string[] {
  if (list.length > 8) return uniquePhones(list);
  for (let i = 0; i < list.length; i++) {
    const phone = list[i];
    if (typeof phone !== 'string' || phone === '' || phone.trim() !== phone) return uniquePhones(list);
    if (list.length > 1) {
      const k = phoneKey(phone);
      if (includes(gatheredKeys, i, k)) {
        forget(gatheredKeys, i);
        return uniquePhones(list);
      }
      gatheredKeys[i] = k;
    }
  }
  forget(gatheredKeys, list.length > 1 ? list.length : 0);
  return list;
}
