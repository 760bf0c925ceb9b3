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

function propertyPart(line: string): string {
  const at = indexOutsideQuotes(line, ':');
  return at < 0 ? line : line.slice(0, at);
}

/** Logical lines: folded lines joined, and quoted-printable soft line breaks ("=" at the end) followed. */
function logicalLines(text: string): string[] {
  const lines = text.split(/\r\n|\n|\r/);
  const out: string[] = [];
  let i = 0;
  while (i < lines.length) {
    let line = lines[i++]!;
    for (;;) {
      const next = lines[i];
      if (next === undefined) break;
      if (next.startsWith(' ') || next.startsWith('\t')) {
        line += next.slice(1);
        i++;
      } else if (line.endsWith('=') && /quoted-printable/i.test(propertyPart(line))) {
        line = line.slice(0, -1) + next;
        i++;
      } else break;
    }
    out.push(line);
  }
  return out;
}

interface Property {
  name: string;
  params: Map<string, string[]>;
  value: string;
}

const BARE_ENCODINGS = new Set(['QUOTED-PRINTABLE', 'BASE64', 'B', '8BIT', '7BIT']);

function paramValues(text: string): string[] {
  return splitOutsideQuotes(text, ',').map((v) => v.trim().replace(/^"(.*)"$/s, '$1').toUpperCase());
}

function parseProperty(line: string): Property | null {
  const colon = indexOutsideQuotes(line, ':');
  if (colon < 0) return null;
  const [head, ...rest] = splitOutsideQuotes(line.slice(0, colon), ';');
  let name = head!.trim();
  const dot = name.lastIndexOf('.');
  if (dot >= 0) name = name.slice(dot + 1);
  name = name.toUpperCase();
  if (!/^[A-Z][A-Z0-9-]*$/.test(name)) return null;
  const params = new Map<string, string[]>();
  const add = (key: string, values: string[]) => params.set(key, [...(params.get(key) ?? []), ...values]);
  for (const piece of rest) {
    const eq = piece.indexOf('=');
    if (eq >= 0) {
      add(piece.slice(0, eq).trim().toUpperCase(), paramValues(piece.slice(eq + 1)));
    } else {
      const values = paramValues(piece);
      add(values.every((v) => BARE_ENCODINGS.has(v)) ? 'ENCODING' : 'TYPE', values);
    }
  }
  return { name, params, value: line.slice(colon + 1) };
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

function valueText(p: Property): string {
  const encoding = p.params.get('ENCODING') ?? [];
  const charset = p.params.get('CHARSET')?.[0];
  if (encoding.includes('QUOTED-PRINTABLE')) return decodeBytes(quotedPrintableBytes(p.value), charset);
  if (encoding.includes('BASE64') || encoding.includes('B')) {
    const bytes = base64Bytes(p.value);
    return bytes ? decodeBytes(bytes, charset) : '';
  }
  return p.value;
}

function unescapeValue(text: string): string {
  return text.replace(/\\([nN,;\\])/g, (_m, c: string) => (c === 'n' || c === 'N' ? '\n' : c));
}

/** Parts of a structured value, split at semicolons that no backslash escapes. */
function structured(text: string): string[] {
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

const simple = (p: Property) => unescapeValue(valueText(p)).trim();
const collapse = (text: string) => text.replace(/\s+/gu, ' ').trim();

export interface VcardContacts {
  people: PersonFields[];
  skipped: number;
}

export function parseVcards(input: string): VcardContacts {
  const text = input.startsWith('\uFEFF') ? input.slice(1) : input;
  const people: PersonFields[] = [];
  let skipped = 0;
  let card: Property[] | null = null;

  const finish = (props: Property[]) => {
    const all = (name: string) => props.filter((p) => p.name === name);
    const first = (name: string) => all(name)[0];
    const emails = uniqueEmails(
      all('EMAIL')
        .map((p) => simple(p).replace(/^mailto:/i, '').trim())
        .filter((e) => isValidEmail(e)),
    );
    const phones = uniquePhones(all('TEL').map((p) => simple(p).replace(/^tel:/i, '').trim()));
    const fn = first('FN');
    let name = fn ? collapse(simple(fn)) : '';
    const n = first('N');
    if (name === '' && n) {
      const [family = '', given = '', additional = '', prefix = '', suffix = ''] = structured(valueText(n));
      name = collapse([prefix, given, additional, family, suffix].filter((x) => x !== '').join(' '));
    }
    if (emails.length === 1 && name.toLowerCase() === emails[0]!.toLowerCase()) name = '';
    if (name === '' && emails.length === 0) {
      skipped += 1;
      return;
    }
    const org = first('ORG');
    const title = first('TITLE');
    const note = first('NOTE');
    people.push({
      name,
      emails,
      phones,
      company: org ? (structured(valueText(org)).find((x) => x !== '') ?? '') : '',
      jobTitle: title ? simple(title) : '',
      notes: note ? simple(note) : '',
    });
  };

  for (const line of logicalLines(text)) {
    const trimmed = line.trim();
    const upper = trimmed.toUpperCase();
    if (upper === 'BEGIN:VCARD') {
      if (card) finish(card);
      card = [];
    } else if (upper === 'END:VCARD') {
      if (card) finish(card);
      card = null;
    } else if (card && trimmed !== '') {
      const property = parseProperty(line);
      if (property) card.push(property);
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
