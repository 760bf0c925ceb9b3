// Contacts as vCard: versions 2.1 to 4.0 read (folding, quoted-printable, base64, CHARSET), 3.0 written.
import { uniquePhonesIn, validEmailsIn, type PersonFields } from './address_book';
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

/** White space as the engine's trim() sees it. */
function isSpace(c: number): boolean {
  if (c < 0x80) return c === 32 || (c >= 9 && c <= 13);
  return (
    c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  );
}

/**
 * The logical lines of a text, one at a time: lines end at CR LF, LF or CR; folded lines are joined, and
 * quoted-printable soft line breaks ("=" at the end) followed. A line is given as a text and the range of it the
 * line takes: one that is neither folded nor continued is its range of the file itself, so most lines are read
 * without a copy, and nothing is split ahead. A folded line is given as its first physical line and the ranges
 * of the file that continue it, joined only when a reader asks: most readers need the name from the first one,
 * and the value's pieces are copied once, into what is kept.
 */
class LogicalLines {
  private pos: number;
  private cr = -1;
  private lf = -1;
  /** The current line: text.slice(start, end), followed by `folds` ranges of the file in `pieces`. */
  text: string;
  start = 0;
  end = 0;
  folds = 0;
  /** start and end of each further piece */
  readonly pieces: number[] = [];
  /** the first backslash at or after backslashFrom, or -1 */
  private backslashFrom = 0;
  private backslashAt = -2;

  constructor(private readonly file: string, from: number) {
    this.text = file;
    this.pos = from;
  }

  /** The end of the physical line at pos, with pos moved past its break; -1 after the last line. */
  private physicalEnd(): number {
    const { file, pos } = this;
    if (pos > file.length) return -1;
    // The next CR and the next LF are each searched for once; -2 once there are none left.
    if (this.cr !== -2 && this.cr < pos) {
      const at = file.indexOf('\r', pos);
      this.cr = at < 0 ? -2 : at;
    }
    if (this.lf !== -2 && this.lf < pos) {
      const at = file.indexOf('\n', pos);
      this.lf = at < 0 ? -2 : at;
    }
    const end = this.cr < 0 ? this.lf : this.lf < 0 ? this.cr : Math.min(this.cr, this.lf);
    if (end < 0) {
      this.pos = file.length + 1;
      return file.length;
    }
    this.pos = end + (file.charCodeAt(end) === CR && file.charCodeAt(end + 1) === LF ? 2 : 1);
    return end;
  }

  next(): boolean {
    const start = this.pos;
    const end = this.physicalEnd();
    if (end < 0) return false;
    const { file, pieces } = this;
    this.text = file;
    this.start = start;
    this.end = end;
    this.folds = 0;
    // Most lines stand alone: the next does not start with a space or a tab, and this one does not end in "=".
    let at = this.pos;
    const lead = file.charCodeAt(at);
    if (at > file.length || (lead !== 32 && lead !== 9 && (end === start || file.charCodeAt(end - 1) !== 61))) {
      return true;
    }
    // Folds are noted as ranges while the line so far does not end in "=", which may be a soft break.
    let last = end > start ? end : -1;
    let n = 0;
    for (; at <= file.length; at = this.pos) {
      if (last > 0 && file.charCodeAt(last - 1) === 61) {
        this.folds = n;
        return this.joinFrom(this.join(), at);
      }
      const c = file.charCodeAt(at);
      if (c !== 32 && c !== 9) break;
      const pieceEnd = this.physicalEnd();
      pieces[2 * n] = at + 1;
      pieces[2 * n + 1] = pieceEnd;
      n++;
      if (pieceEnd > at + 1) last = pieceEnd;
    }
    this.folds = n;
    return true;
  }

  /** The rest of a logical line from the physical line at `at` on, after the joined line so far. */
  private joinFrom(line: string, at: number): boolean {
    const { file } = this;
    for (; at <= file.length; at = this.pos) {
      const c = file.charCodeAt(at);
      if (c === 32 || c === 9) {
        line += file.slice(at + 1, this.physicalEnd());
      } else if (line.endsWith('=') && /quoted-printable/i.test(propertyPart(line))) {
        line = line.slice(0, -1) + file.slice(at, this.physicalEnd());
      } else {
        break;
      }
    }
    this.text = line;
    this.start = 0;
    this.end = line.length;
    return true;
  }

  /** The current line as one text, which it becomes; the line's range of it is then all of it. */
  join(): string {
    const line = this.valueFrom(this.start);
    this.text = line;
    this.start = 0;
    this.end = line.length;
    this.folds = 0;
    return line;
  }

  /** The line from position `from` of its first piece on. */
  valueFrom(from: number): string {
    const { text, pieces } = this;
    let value = text.slice(from, this.end);
    for (let k = 0; k < 2 * this.folds; k += 2) value += text.slice(pieces[k], pieces[k + 1]);
    return value;
  }

  /** The first backslash of the file at or after `from`, or -1; positions asked for only grow. */
  private backslash(from: number): number {
    if (this.backslashAt === -2 || from < this.backslashFrom || (this.backslashAt >= 0 && from > this.backslashAt)) {
      this.backslashFrom = from;
      this.backslashAt = this.file.indexOf('\\', from);
    }
    return this.backslashAt;
  }

  /**
   * simple() of valueFrom(from) on a folded line, read from the file's pieces: its escapes, which a fold may cut
   * in two, are undone as unescapeValue does, so the value is copied once, by the trim.
   */
  simpleFrom(from: number): string {
    const { file, pieces } = this;
    let out = '';
    // the last piece ended in a backslash not yet given out
    let pending = false;
    for (let k = -2; k < 2 * this.folds; k += 2) {
      const s = k < 0 ? from : pieces[k]!;
      const e = k < 0 ? this.end : pieces[k + 1]!;
      if (s >= e) continue;
      let start = s;
      if (pending) {
        pending = false;
        const undone = unescaped(file.charCodeAt(s));
        if (undone !== null) {
          out += undone;
          start = s + 1;
        } else {
          out += '\\';
        }
      }
      for (let at = this.backslash(start); at >= 0 && at < e; ) {
        if (at + 1 === e) {
          out += file.slice(start, at);
          start = e;
          pending = true;
          break;
        }
        const undone = unescaped(file.charCodeAt(at + 1));
        if (undone !== null) {
          out += file.slice(start, at) + undone;
          start = at + 2;
          at = this.backslash(start);
        } else {
          at = this.backslash(at + 1);
        }
      }
      if (start < e) out += file.slice(start, e);
    }
    if (pending) out += '\\';
    return out.trim();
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

/** The decoding of the parameters text.slice(start, stop); quoted tells whether they hold a double quote. */
function decodingParams(text: string, start0: number, stop: number, quoted: boolean): Decoding {
  let encoding: string[] | undefined;
  let charset: string | undefined;
  const pieces = quoted ? splitOutsideQuotes(text.slice(start0, stop), ';') : null;
  // Without quotes the pieces are walked in place: most are TYPE=..., passed over without a copy.
  for (let k = 0, from = start0; pieces ? k < pieces.length : from <= stop; k++) {
    let piece = text;
    let start = from;
    let end: number;
    if (pieces) {
      piece = pieces[k]!;
      start = 0;
      end = piece.length;
    } else {
      end = from;
      while (end < stop && text.charCodeAt(end) !== 59) end++;
      from = end + 1;
    }
    let eq = start;
    while (eq < end && piece.charCodeAt(eq) !== 61) eq++;
    if (eq < end) {
      let keyStart = start;
      let keyEnd = eq;
      while (keyStart < keyEnd && isSpace(piece.charCodeAt(keyStart))) keyStart++;
      while (keyEnd > keyStart && isSpace(piece.charCodeAt(keyEnd - 1))) keyEnd--;
      if (capitalsAre(piece, keyStart, keyEnd, 'ENCODING')) (encoding ??= []).push(...paramValues(piece.slice(eq + 1, end)));
      else if (charset === undefined && capitalsAre(piece, keyStart, keyEnd, 'CHARSET')) charset = paramValues(piece.slice(eq + 1, end))[0];
    } else {
      const values = paramValues(piece.slice(start, end));
      if (values.every((v) => BARE_ENCODINGS.has(v))) (encoding ??= []).push(...values);
    }
  }
  return encoding === undefined && charset === undefined ? PLAIN : { encoding: encoding ?? NO_VALUES, charset };
}

/** The decoded values a person is made of, each in the order of the card (of single ones the first). */
interface Card {
  /** the first `emails` are the card's; the lists are filled again for each card, never emptied */
  email: string[];
  emails: number;
  tel: string[];
  tels: number;
  fn?: string;
  n?: string;
  org?: string;
  title?: string;
  note?: string;
  /** the note is simple() of its value already */
  noteIsSimple?: boolean;
}

/** An empty card; one is used for every card of a file, emptied at each BEGIN. */
function emptyCard(card: Card): Card {
  card.emails = card.tels = 0;
  card.fn = card.n = card.org = card.title = card.note = undefined;
  card.noteIsSimple = false;
  return card;
}

/**
 * Whether text.slice(start, end) in capitals is word (itself in capitals). Letters of ASCII are compared as they
 * are; a text with any other character is upper-cased by the engine, whose capital of a dotless i is a plain I.
 */
function capitalsAre(text: string, start: number, end: number, word: string): boolean {
  if (end - start !== word.length) return false;
  let i = 0;
  for (; i < word.length; i++) {
    let c = text.charCodeAt(start + i);
    if (c >= 97 && c <= 122) c -= 32;
    if (c !== word.charCodeAt(i)) break;
  }
  if (i === word.length) return true;
  for (let j = start; j < end; j++) if (text.charCodeAt(j) >= 0x80) return text.slice(start, end).toUpperCase() === word;
  return false;
}

/** The properties a person is made of, by the length of their names. */
const NAMES_BY_LENGTH: readonly (readonly string[])[] = [[], ['N'], ['FN'], ['TEL', 'ORG'], ['NOTE'], ['EMAIL', 'TITLE']];

/** The name text.slice(start, end) in capitals when it is one a person uses, else the empty text. */
function personProperty(text: string, start: number, end: number): string {
  for (const name of NAMES_BY_LENGTH[end - start] ?? []) if (capitalsAre(text, start, end, name)) return name;
  return '';
}

/**
 * readProperty of the current line when it starts with a letter: a name of letters and digits followed by its
 * value or by parameters without double quotes is read here in place; any other line is given to readProperty.
 * Of a folded line the name and parameters are read from its first piece when they end there, else it is joined.
 */
function readPlainProperty(card: Card, lines: LogicalLines): void {
  const { text, start, end } = lines;
  let i = start + 1;
  let c = 0;
  for (; i < end; i++) {
    c = text.charCodeAt(i);
    if (c === 58 || c === 59) break;
    if (c === 34 || c === 46 || isSpace(c)) {
      if (lines.folds > 0) lines.join();
      return readProperty(card, lines.text, lines.start, lines.end);
    }
  }
  if (i === end && lines.folds > 0) {
    lines.join();
    return readPlainProperty(card, lines);
  }
  if (i === end || i - start > 5) return;
  const name = personProperty(text, start, i);
  if (name === '') return;
  let decoding = PLAIN;
  let colon = i;
  if (c === 59) {
    colon = text.indexOf(':', i);
    let quoted = false;
    for (let q = i + 1; q < (colon < 0 || colon >= end ? end : colon) && !quoted; q++) quoted = text.charCodeAt(q) === 34;
    if ((colon < 0 || colon >= end || quoted) && lines.folds > 0) {
      lines.join();
      return readPlainProperty(card, lines);
    }
    if (colon < 0 || colon >= end) return;
    if (quoted) return readProperty(card, text, start, end);
    decoding = decodingParams(text, i + 1, colon, false);
  }
  if (lines.folds === 0) keep(card, name, valueText(text.slice(colon + 1, end), decoding));
  else if (name !== 'NOTE' || decoding !== PLAIN) keep(card, name, valueText(lines.valueFrom(colon + 1), decoding));
  else if (card.note === undefined) {
    card.note = lines.simpleFrom(colon + 1);
    card.noteIsSimple = true;
  }
}

/** A property's value into the card: every e-mail and phone, the first of the others. */
function keep(card: Card, name: string, value: string): void {
  switch (name) {
    case 'EMAIL':
      card.email[card.emails++] = value;
      break;
    case 'TEL':
      card.tel[card.tels++] = value;
      break;
    case 'FN':
      card.fn ??= value;
      break;
    case 'N':
      card.n ??= value;
      break;
    case 'ORG':
      card.org ??= value;
      break;
    case 'TITLE':
      card.title ??= value;
      break;
    case 'NOTE':
      card.note ??= value;
      break;
  }
}

/**
 * Reads the content line text.slice(start, end) into the card; lines without a colon and properties no person
 * uses are passed over.
 */
function readProperty(card: Card, text: string, start: number, end: number): void {
  // The name ends at the first ";" or ":" outside double quotes; the value starts after the first such ":".
  // The last "." of the name is noted on the way, for its group prefix ("item1.").
  let quoted = false;
  let quotedParams = false;
  let semicolon = -1;
  let colon = -1;
  let dot = -1;
  for (let i = start; i < end; i++) {
    const c = text.charCodeAt(i);
    if (c === 34) {
      quoted = !quoted;
      if (semicolon >= 0) quotedParams = true;
    } else if (c === 46) {
      if (semicolon < 0) dot = i;
    } else if (!quoted) {
      if (c === 58) {
        colon = i;
        break;
      }
      if (c === 59 && semicolon < 0) semicolon = i;
    }
  }
  if (colon < 0) return;
  // The name trimmed (white space is never a "."), then without its group prefix.
  let from = start;
  let to = semicolon < 0 ? colon : semicolon;
  while (from < to && isSpace(text.charCodeAt(from))) from++;
  while (to > from && isSpace(text.charCodeAt(to - 1))) to--;
  if (dot >= from) from = dot + 1;
  if (to - from > 5) return;
  const name = personProperty(text, from, to);
  if (name === '') return;
  const decoding = semicolon < 0 ? PLAIN : decodingParams(text, semicolon + 1, colon, quotedParams);
  keep(card, name, valueText(text.slice(colon + 1, end), decoding));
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

/** What the character after a backslash stands for: a line break for n or N, itself for , ; and \\, else null. */
function unescaped(c: number): string | null {
  if (c === 110 || c === 78) return '\n';
  if (c === 44) return ',';
  if (c === 59) return ';';
  if (c === 92) return '\\';
  return null;
}

/** A backslash before n or N is a line break; before a comma, a semicolon or a backslash, that character. */
function unescapeValue(text: string): string {
  let at = text.indexOf('\\');
  if (at < 0) return text;
  let out = '';
  let from = 0;
  while (at >= 0 && at + 1 < text.length) {
    const undone = unescaped(text.charCodeAt(at + 1));
    if (undone !== null) {
      out += text.slice(from, at) + undone;
      from = at + 2;
      at = text.indexOf('\\', from);
    } else {
      at = text.indexOf('\\', at + 1);
    }
  }
  return out + text.slice(from);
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

/** The value without its "mailto:" or "tel:", trimmed; only a value starting with the scheme's letter is tried. */
function withoutScheme(value: string, scheme: RegExp): string {
  const lead = value.charCodeAt(0) | 0x20;
  return lead === 0x6d || lead === 0x74 ? value.replace(scheme, '').trim() : value;
}

/** Runs of white space as one space, trimmed; a text whose only white space is single spaces is only trimmed. */
function collapse(text: string): string {
  let after = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (!isSpace(c)) after = false;
    else if (c !== 32 || after) return text.replace(/\s+/gu, ' ').trim();
    else after = true;
  }
  return text.trim();
}

const MAILTO = /^mailto:/i;
const TEL = /^tel:/i;

export interface VcardContacts {
  people: PersonFields[];
  skipped: number;
}

export function parseVcards(input: string): VcardContacts {
  const people: PersonFields[] = [];
  let skipped = 0;
  let card: Card | null = null;
  const reused: Card = { email: [], emails: 0, tel: [], tels: 0 };

  const finish = (props: Card) => {
    // the card's lists are taken over by their values: both are filled again for the next card
    const { email, tel } = props;
    for (let i = 0; i < props.emails; i++) email[i] = withoutScheme(simple(email[i]!), MAILTO);
    for (let i = 0; i < props.tels; i++) tel[i] = withoutScheme(simple(tel[i]!), TEL);
    const emails = validEmailsIn(email, props.emails);
    const phones = uniquePhonesIn(tel, props.tels);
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
      company: !org ? '' : org.indexOf(';') < 0 && org.indexOf('\\') < 0 ? org.trim() : (structured(org).find((x) => x !== '') ?? ''),
      jobTitle: title ? simple(title) : '',
      notes: note ? (props.noteIsSimple ? note : simple(note)) : '',
    });
  };

  const lines = new LogicalLines(input, input.startsWith('\uFEFF') ? 1 : 0);
  while (lines.next()) {
    // A line that starts with a letter has no white space before it, and only one that starts with B or E can
    // be BEGIN or END in any case. Other folded lines are read joined.
    let lead = lines.text.charCodeAt(lines.start) | 0x20;
    if (lines.folds > 0 && (lead < 97 || lead > 122 || lead === 98 || lead === 101)) {
      lines.join();
      lead = lines.text.charCodeAt(lines.start) | 0x20;
    }
    const { text, start, end } = lines;
    if (lead >= 97 && lead <= 122) {
      if (lead === 98 || lead === 101) {
        let to = end;
        while (to > start && isSpace(text.charCodeAt(to - 1))) to--;
        if (capitalsAre(text, start, to, 'BEGIN:VCARD')) {
          if (card) finish(card);
          card = emptyCard(reused);
          continue;
        }
        if (capitalsAre(text, start, to, 'END:VCARD')) {
          if (card) finish(card);
          card = null;
          continue;
        }
      }
      if (card) readPlainProperty(card, lines);
      continue;
    }
    // The line trimmed, as positions.
    let from = start;
    let to = end;
    while (from < to && isSpace(text.charCodeAt(from))) from++;
    while (to > from && isSpace(text.charCodeAt(to - 1))) to--;
    // No character whose capital is two letters can give BEGIN or END, so the length tells first.
    const length = to - from;
    if (capitalsAre(text, from, to, 'BEGIN:VCARD')) {
      if (card) finish(card);
      card = emptyCard(reused);
    } else if (capitalsAre(text, from, to, 'END:VCARD')) {
      if (card) finish(card);
      card = null;
    } else if (card && length > 0) {
      readProperty(card, text, start, end);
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
