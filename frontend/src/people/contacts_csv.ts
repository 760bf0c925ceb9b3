// Contacts as CSV: what the common address-book programs write, read by their column names, and what we write.
import { isValidEmail } from '../shared/address/email_syntax';
import { uniqueEmails, uniquePhones, type PersonFields } from './address_book';
import { splitName } from './person';

const BOM = '\uFEFF';

function firstLineDelimiter(text: string): string {
  const counts: Record<string, number> = { ',': 0, ';': 0, '\t': 0 };
  let quoted = false;
  for (const ch of text) {
    if (ch === '"') quoted = !quoted;
    else if (!quoted && (ch === '\r' || ch === '\n')) break;
    else if (!quoted && ch in counts) counts[ch]! += 1;
  }
  let best = ',';
  for (const d of [';', '\t']) if (counts[d]! > counts[best]!) best = d;
  return best;
}

/** Rows of cells; the delimiter from a "sep=" line, else the most frequent of comma, semicolon and tab. */
export function parseCsv(input: string): string[][] {
  let text = input.startsWith(BOM) ? input.slice(1) : input;
  let delimiter: string;
  const sep = /^sep=(.)(\r?\n)/i.exec(text);
  if (sep) {
    delimiter = sep[1]!;
    text = text.slice(sep[0].length);
  } else {
    delimiter = firstLineDelimiter(text);
  }

  const rows: string[][] = [];
  let row: string[] = [];
  let cell = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (quoted) {
      if (ch !== '"') cell += ch;
      else if (text[i + 1] === '"') {
        cell += '"';
        i++;
      } else quoted = false;
    } else if (ch === '"' && cell === '') {
      quoted = true;
    } else if (ch === delimiter) {
      row.push(cell);
      cell = '';
    } else if (ch === '\r' || ch === '\n') {
      if (ch === '\r' && text[i + 1] === '\n') i++;
      row.push(cell);
      rows.push(row);
      row = [];
      cell = '';
    } else {
      cell += ch;
    }
  }
  if (cell !== '' || row.length > 0) {
    row.push(cell);
    rows.push(row);
  }
  return rows;
}

type Field = 'display' | 'first' | 'middle' | 'last' | 'email' | 'phone' | 'company' | 'jobTitle' | 'notes';

const PHONE_NOT = ['type', 'label', 'fax', 'pager', 'tty', 'tdd', 'telex', 'isdn', 'server', 'yomi', 'phonetic'];

function fieldOf(header: string): Field | null {
  const h = header.trim().toLowerCase().replace(/\s+/gu, ' ');
  if (['name', 'display name', 'full name'].includes(h)) return 'display';
  if (['first name', 'given name'].includes(h)) return 'first';
  if (['middle name', 'additional name'].includes(h)) return 'middle';
  if (['last name', 'family name', 'surname'].includes(h)) return 'last';
  if (/^e-?mail ?\d*( address| - value| value)?$/.test(h)) return 'email';
  if ((h.includes('phone') || h.includes('mobile')) && !PHONE_NOT.some((w) => h.includes(w))) return 'phone';
  if (['company', 'company name', 'organization', 'organization name', 'organization 1 - name'].includes(h)) return 'company';
  if (['job title', 'organization title', 'organization 1 - title'].includes(h)) return 'jobTitle';
  if (h === 'note' || h === 'notes') return 'notes';
  return null;
}

/** A cell as read: without the apostrophe our export puts before a formula-like start, with LF line breaks. */
function cleanPiece(piece: string): string {
  let text = piece.trim();
  if (/^'[=+\-@\t\r]/.test(text)) text = text.slice(1);
  return text.replace(/\r\n?/g, '\n').trim();
}

export interface CsvContacts {
  people: PersonFields[];
  skipped: number;
  recognized: boolean;
}

export function parseContactsCsv(text: string): CsvContacts {
  const rows = parseCsv(text);
  const columns = new Map<Field, number[]>();
  (rows[0] ?? []).forEach((header, at) => {
    const field = fieldOf(header);
    if (field) columns.set(field, [...(columns.get(field) ?? []), at]);
  });
  if (!['display', 'first', 'last', 'email'].some((f) => columns.has(f as Field))) {
    return { people: [], skipped: 0, recognized: false };
  }

  const people: PersonFields[] = [];
  let skipped = 0;
  for (const row of rows.slice(1)) {
    if (!row.some((c) => c.trim() !== '')) continue;
    const values = (field: Field) =>
      (columns.get(field) ?? []).flatMap((at) => (row[at] ?? '').split(' ::: ').map(cleanPiece).filter((v) => v !== ''));
    const emails = uniqueEmails(values('email').filter((e) => isValidEmail(e)));
    let name =
      values('display')[0] ??
      [values('first')[0], values('middle')[0], values('last')[0]].filter((v) => v !== undefined).join(' ');
    name = name.replace(/\s+/gu, ' ').trim();
    if (emails.length === 1 && name.toLowerCase() === emails[0]!.toLowerCase()) name = '';
    if (name === '' && emails.length === 0) {
      skipped += 1;
      continue;
    }
    const notesAt = columns.get('notes')?.[0];
    people.push({
      name,
      emails,
      phones: uniquePhones(values('phone')),
      company: values('company')[0] ?? '',
      jobTitle: values('jobTitle')[0] ?? '',
      notes: notesAt === undefined ? '' : cleanPiece(row[notesAt] ?? ''),
    });
  }
  return { people, skipped, recognized: true };
}

// A spreadsheet runs a cell that starts like a formula; a phone number such as "+964 (770) 123-4567" is left be.
function protect(cell: string): string {
  if (/^[=@\t\r]/.test(cell)) return `'${cell}`;
  if (/^[+-]/.test(cell) && !/^[+-][0-9 ().-]*[0-9][0-9 ().-]*$/.test(cell)) return `'${cell}`;
  return cell;
}

function quote(cell: string): string {
  return /["\r\n,]|^\s|\s$/.test(cell) ? `"${cell.replace(/"/g, '""')}"` : cell;
}

const PHONE_HEADERS = ['Primary Phone', 'Mobile Phone', 'Home Phone', 'Business Phone', 'Other Phone'];

export function contactsToCsv(people: readonly PersonFields[]): string {
  const emailColumns = Math.max(3, ...people.map((p) => p.emails.length));
  const phoneColumns = Math.max(5, ...people.map((p) => p.phones.length));
  const header = ['First Name', 'Middle Name', 'Last Name'];
  for (let n = 1; n <= emailColumns; n++) header.push(n === 1 ? 'E-mail Address' : `E-mail ${n} Address`);
  for (let n = 1; n <= phoneColumns; n++) header.push(PHONE_HEADERS[n - 1] ?? `Phone ${n}`);
  header.push('Company', 'Job Title', 'Notes');

  const rows = [header];
  for (const p of people) {
    const { family, given } = splitName(p.name);
    const row = [given, '', family];
    for (let n = 0; n < emailColumns; n++) row.push(p.emails[n] ?? '');
    for (let n = 0; n < phoneColumns; n++) row.push(p.phones[n] ?? '');
    row.push(p.company, p.jobTitle, p.notes);
    rows.push(row);
  }
  return `${BOM}${rows.map((r) => r.map((c) => quote(protect(c))).join(',')).join('\r\n')}\r\n`;
}
