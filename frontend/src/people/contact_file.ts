// A chosen contacts file: its text encoding, its format, and the file we write for an export.
import type { PersonFields } from './address_book';
import { contactsToCsv, parseContactsCsv } from './contacts_csv';
import { contactsToVcard, parseVcards } from './contacts_vcard';

export interface ParsedContacts {
  format: 'vcard' | 'csv';
  people: PersonFields[];
  skipped: number;
}

export interface ContactsFile {
  name: string;
  content: string;
  mimeType: string;
}

/** UTF-16 by its byte-order mark, else UTF-8 when the bytes are valid, else the Arabic Windows code page. */
export function decodeContactFile(bytes: Uint8Array): string {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder('utf-16le', { ignoreBOM: true }).decode(bytes.subarray(2));
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder('utf-16be', { ignoreBOM: true }).decode(bytes.subarray(2));
  try {
    const text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
    return text.startsWith('\uFEFF') ? text.slice(1) : text;
  } catch {
    return new TextDecoder('windows-1256').decode(bytes);
  }
}

export function parseContactFile(input: string): ParsedContacts | null {
  const text = input.startsWith('\uFEFF') ? input.slice(1) : input;
  if (/^[^\S\r\n]*BEGIN:VCARD/im.test(text.slice(0, 4096))) return { format: 'vcard', ...parseVcards(text) };
  const csv = parseContactsCsv(text);
  return csv.recognized ? { format: 'csv', people: csv.people, skipped: csv.skipped } : null;
}

export function buildContactsFile(format: string, people: readonly PersonFields[]): ContactsFile {
  if (format === 'vcard') return { name: 'contacts.vcf', content: contactsToVcard(people), mimeType: 'text/vcard;charset=utf-8' };
  return { name: 'contacts.csv', content: contactsToCsv(people), mimeType: 'text/csv;charset=utf-8' };
}
