// Contacts as vCard: versions 2.1 to 4.0 read (folding, quoted-printable, base64, CHARSET), 3.0 written.
import { isValidEmail } from '../shared/address/email_syntax';
import { uniqueEmails, uniquePhones, type PersonFields } from './address_book';
import { personLabel, splitName } from './person';

/** Position of the first `ch` outside double quotes, or -1. */
function indexOutsideQuotes(text: string, ch: string): number {
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (c === ch && !quoted) return i;
  }
  return -1;
}

function splitOutsideQuotes(text: string, ch: string): string[] {
  const parts: string[] = [];
  let quoted = false;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (c === ch && !quoted) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts;
}

const CR = 13;
const LF = 10;

/**
 * The logical lines of a text, one at a time: lines end at CR LF, LF or CR; folded lines are joined, and
 * quoted-printable soft line breaks ("=" at the end) followed. Nothing is split ahead, so a large file does not
 * leave arrays of its lines for the collector to walk.
 */
class LogicalLines {
  private pos = 0;
  private cr = -1;
  private lf = -1;
  private peeked: string | undefined;

  constructor(private readonly text: string) {}

  private physical(): string | undefined {
    if (this.peeked !== undefined) {
      const line = this.peeked;
      this.peeked = undefined;
      return line;
    }
    const { text, pos } = this;
    if (pos > text.length) return undefined;
    if (this.cr !== -2 && this.cr < pos) this.cr = text.indexOf('\r', pos) < 0 ? -2 : text.indexOf('\r', pos);
    if (this.lf !== -2 && this.lf < pos) this.lf = text.indexOf('\n', pos) < 0 ? -2 : text.indexOf('\n', pos);
    const end = this.cr < 0 ? this.lf : this.lf < 0 ? this.cr : Math.min(this.cr, this.lf);
    if (end < 0) {
      this.pos = text.length + 1;
      return text.slice(pos);
    }
    this.pos = end + (text.charCodeAt(end) === CR && text.charCodeAt(end + 1) === LF ? 2 : 1);
    return text.slice(pos, end);
  }

  next(): string | undefined {
    let line = this.physical();
    if (line === undefined) return undefined;
    for (;;) {
      const next = this.physical();
      if (next === undefined) break;
      const lead = next.charCodeAt(0);
      if (lead === 32 || lead === 9) {
        line += next.slice(1);
      } else if (line.endsWith('=') && /quoted-printable/i.test(propertyPart(line))) {
        line = line.slice(0, -1) + next;
      } else {
        this.peeked = next;
        break;
      }
    }
    return line;
  }
}

function propertyPart(line: string): string {
  const at = indexOutsideQuotes(line, ':');
  return at < 0 ? line : line.slice(0, at);
}

const BARE_ENCODINGS = new Set(['QUOTED-PRINTABLE', 'BASE64', 'B', '8BIT', '7BIT']);
const NO_VALUES: readonly string[] = [];

function paramValues(text: string): string[] {
  if (text.indexOf('"') < 0) return text.split(',').map((v) => v.trim().toUpperCase());
  return splitOutsideQuotes(text, ',').map((v) => v.trim().replace(/^"(.*)"$/s, '$1').toUpperCase());
}

/** What decodes a value: the ENCODING and CHARSET among a property's parameters ("TYPE=x;CHARSET=y;QUOTED-PRINTABLE"). */
interface Decoding {
  encoding: readonly string[];
  charset: string | undefined;
}

const PLAIN: Decoding = { encoding: NO_VALUES, charset: undefined };

function decodingParams(text: string): Decoding {
  let encoding: string[] | undefined;
  let charset: string | undefined;
  for (const piece of text.indexOf('"') < 0 ? text.split(';') : splitOutsideQuotes(text, ';')) {
    const eq = piece.indexOf('=');
    if (eq >= 0) {
      const key = piece.slice(0, eq).trim().toUpperCase();
      if (key === 'ENCODING') (encoding ??= []).push(...paramValues(piece.slice(eq + 1)));
      else if (key === 'CHARSET' && charset === undefined) charset = paramValues(piece.slice(eq + 1))[0];
    } else {
      const values = paramValues(piece);
      if (values.every((v) => BARE_ENCODINGS.has(v))) (encoding ??= []).push(...values);
    }
  }
  return encoding === undefined && charset === undefined ? PLAIN : { encoding: encoding ?? NO_VALUES, charset };
}

/** The decoded values a person is made of, each in the order of the card (of single ones the first). */
interface Card {
  email: string[];
  tel: string[];
  fn?: string;
  n?: string;
  org?: string;
  title?: string;
  note?: string;
}

const newCard = (): Card => ({ email: [], tel: [] });

/** Reads one content line into the card; lines without a colon and properties no person uses are passed over. */
function readProperty(card: Card, line: string): void {
  // The name ends at the first ";" or ":" outside double quotes; the value starts after the first such ":".
  let quoted = false;
  let semicolon = -1;
  let colon = -1;
  for (let i = 0; i < line.length; i++) {
    const c = line.charCodeAt(i);
    if (c === 34) quoted = !quoted;
    else if (!quoted) {
      if (c === 58) {
        colon = i;
        break;
      }
      if (c === 59 && semicolon < 0) semicolon = i;
    }
  }
  if (colon < 0) return;
  let name = line.slice(0, semicolon < 0 ? colon : semicolon).trim();
  const dot = name.lastIndexOf('.');
  if (dot >= 0) name = name.slice(dot + 1);
  if (name.length > 5) return;
  name = name.toUpperCase();
  const value = () => valueText(line.slice(colon + 1), semicolon < 0 ? PLAIN : decodingParams(line.slice(semicolon + 1, colon)));
  switch (name) {
    case 'EMAIL':
      card.email.push(value());
      break;
    case 'TEL':
      card.tel.push(value());
      break;
    case 'FN':
      card.fn ??= value();
      break;
    case 'N':
      card.n ??= value();
      break;
    case 'ORG':
      card.org ??= value();
      break;
    case 'TITLE':
      card.title ??= value();
      break;
    case 'NOTE':
      card.note ??= value();
      break;
  }
}

const utf8 = new TextEncoder();

function decodeBytes(bytes: Uint8Array, charset: string | undefined): string {
  for (const label of [charset, 'utf-8']) {
    if (!label) continue;
    try {
      return new TextDecoder(label, { fatal: true }).decode(bytes);
    } catch {
      // an unknown label or bytes that are not of it: the next one
    }
  }
  return '';
}

function quotedPrintableBytes(text: string): Uint8Array {
  const bytes: number[] = [];
  for (let i = 0; i < text.length; ) {
    if (text[i] === '=' && /^[0-9A-Fa-f]{2}$/.test(text.slice(i + 1, i + 3))) {
      bytes.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 3;
    } else {
      const cp = text.codePointAt(i)!;
      const ch = String.fromCodePoint(cp);
      bytes.push(...utf8.encode(ch));
      i += ch.length;
    }
  }
  return Uint8Array.from(bytes);
}

function base64Bytes(text: string): Uint8Array | null {
  try {
    const binary = atob(text.replace(/\s+/g, ''));
    return Uint8Array.from(binary, (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

function valueText(value: string, { encoding, charset }: Decoding): string {
  if (encoding.length === 0) return value;
  if (encoding.includes('QUOTED-PRINTABLE')) return decodeBytes(quotedPrintableBytes(value), charset);
  if (encoding.includes('BASE64') || encoding.includes('B')) {
    const bytes = base64Bytes(value);
    return bytes ? decodeBytes(bytes, charset) : '';
  }
  return value;
}

function unescapeValue(text: string): string {
  if (text.indexOf('\\') < 0) return text;
  return text.replace(/\\([nN,;\\])/g, (_m, c: string) => (c === 'n' || c === 'N' ? '\n' : c));
}

/** Parts of a structured value, split at semicolons that no backslash escapes. */
function structured(text: string): string[] {
  if (text.indexOf('\\') < 0) return text.split(';').map((part) => part.trim());
  const parts: string[] = [];
  let current = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (c === '\\' && i + 1 < text.length) {
      current += c + text[i + 1];
      i++;
    } else if (c === ';') {
      parts.push(current);
      current = '';
    } else current += c;
  }
  parts.push(current);
  return parts.map((part) => unescapeValue(part).trim());
}

const simple = (value: string) => unescapeValue(value).trim();
const collapse = (text: string) => text.replace(/\s+/gu, ' ').trim();

export interface VcardContacts {
  people: PersonFields[];
  skipped: number;
}

export function parseVcards(input: string): VcardContacts {
  const text = input.startsWith('\uFEFF') ? input.slice(1) : input;
  const people: PersonFields[] = [];
  let skipped = 0;
  let card: Card | null = null;

  const finish = (props: Card) => {
    const emails = uniqueEmails(
      props.email.map((p) => simple(p).replace(/^mailto:/i, '').trim()).filter((e) => isValidEmail(e)),
    );
    const phones = uniquePhones(props.tel.map((p) => simple(p).replace(/^tel:/i, '').trim()));
    const { fn, n } = props;
    let name = fn ? collapse(simple(fn)) : '';
    if (name === '' && n) {
      const [family = '', given = '', additional = '', prefix = '', suffix = ''] = structured(n);
      name = collapse([prefix, given, additional, family, suffix].filter((x) => x !== '').join(' '));
    }
    if (emails.length === 1 && name.toLowerCase() === emails[0]!.toLowerCase()) name = '';
    if (name === '' && emails.length === 0) {
      skipped += 1;
      return;
    }
    const { org, title, note } = props;
    people.push({
      name,
      emails,
      phones,
      company: org ? (structured(org).find((x) => x !== '') ?? '') : '',
      jobTitle: title ? simple(title) : '',
      notes: note ? simple(note) : '',
    });
  };

  const lines = new LogicalLines(text);
  for (let line = lines.next(); line !== undefined; line = lines.next()) {
    const trimmed = line.trim();
    // Only short lines starting with B or E can be BEGIN or END; upper-casing every line would copy the file.
    const lead = trimmed.charCodeAt(0) | 0x20;
    const upper = trimmed.length <= 33 && (lead === 0x62 || lead === 0x65) ? trimmed.toUpperCase() : '';
    if (upper === 'BEGIN:VCARD') {
      if (card) finish(card);
      card = newCard();
    } else if (upper === 'END:VCARD') {
      if (card) finish(card);
      card = null;
    } else if (card && trimmed !== '') {
      readProperty(card, line);
    }
  }
  if (card) finish(card);
  return { people, skipped };
}

function escapeValue(text: string): string {
  return text.replace(/\\/g, '\\\\').replace(/;/g, '\\;').replace(/,/g, '\\,').replace(/\r\n|\r|\n/g, '\\n');
}

/** A line in pieces of at most 75 bytes of UTF-8 (74 after the leading space of a continuation), whole characters. */
export function foldLine(line: string): string {
  const pieces: string[] = [];
  let piece = '';
  let bytes = 0;
  let limit = 75;
  for (const ch of line) {
    const size = utf8.encode(ch).length;
    if (bytes + size > limit) {
      pieces.push(piece);
      piece = '';
      bytes = 0;
      limit = 74;
    }
    piece += ch;
    bytes += size;
  }
  pieces.push(piece);
  return pieces.join('\r\n ');
}

export function contactsToVcard(people: readonly PersonFields[]): string {
  const lines: string[] = [];
  for (const p of people) {
    const { family, given } = splitName(p.name);
    lines.push('BEGIN:VCARD', 'VERSION:3.0', `N:${escapeValue(family)};${escapeValue(given)};;;`);
    lines.push(`FN:${escapeValue(personLabel(p))}`);
    if (p.company.trim() !== '') lines.push(`ORG:${escapeValue(p.company.trim())}`);
    if (p.jobTitle.trim() !== '') lines.push(`TITLE:${escapeValue(p.jobTitle.trim())}`);
    for (const e of p.emails) lines.push(`EMAIL;TYPE=INTERNET:${escapeValue(e)}`);
    for (const t of p.phones) lines.push(`TEL:${escapeValue(t)}`);
    if (p.notes.trim() !== '') lines.push(`NOTE:${escapeValue(p.notes.trim())}`);
    lines.push('END:VCARD');
  }
  return lines.length === 0 ? '' : `${lines.map(foldLine).join('\r\n')}\r\n`;
}
