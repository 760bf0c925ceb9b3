// @vitest-environment node
// Reading a 5 MiB vCard file into a 10,000-person book, against JSON.parse of a 5 MiB book in the same run
// (goal: at most 3 times the baseline, and linear from 1,000 to 10,000 contacts).
import { bench, describe } from 'vitest';
import { normalizeAddressBook } from '../src/people/normalize_book';
import { mergeContactsIntoBook } from '../src/people/merge_contacts';
import { parseVcards } from '../src/people/contacts_vcard';
import { addressBookText } from './fixtures';

/**
 * n cards of about 520 bytes of UTF-8 each (10,000 make 5 MiB): half of them share an address with the book; the
 * notes are folded, and an address is one of the properties no person uses.
 */
function vcardFile(n: number): string {
  const cards: string[] = [];
  for (let i = 0; i < n; i++) {
    const notes = `NOTE:${i % 3 === 0 ? 'ملاحظة طويلة عن هذا الشخص '.repeat(6) : 'Met at the conference\\nCall back in May\\, about the offer. '.repeat(3)}`;
    cards.push(
      [
        'BEGIN:VCARD',
        'VERSION:3.0',
        `N:Family${i};Given${i};;;`,
        `FN:Given${i} Family${i}`,
        `EMAIL;TYPE=INTERNET:${i % 2 ? `person${i}@example.org` : `new${i}@example.net`}`,
        `EMAIL;TYPE=INTERNET:other${i}@example.com`,
        'TEL;TYPE=CELL:+964 770 123 4567',
        `ADR;TYPE=WORK:;;${(i % 900) + 1} Example Street;Baghdad;;10001;Iraq`,
        `ORG:Company ${i % 100}`,
        'TITLE:Engineer',
        notes.match(/.{1,60}/gu)!.join('\r\n '),
        'END:VCARD',
      ].join('\r\n'),
    );
  }
  return `${cards.join('\r\n')}\r\n`;
}

const utf8 = new TextEncoder();
const mib = (text: string) => (utf8.encode(text).length / 1048576).toFixed(2);
const bookText = addressBookText();
const whole = normalizeAddressBook(JSON.parse(bookText));
const book = { people: whole.people.slice(0, 10000), groups: whole.groups };

for (const n of [1000, 10000]) {
  const file = vcardFile(n);
  describe(`${n} contacts (${mib(file)} MiB of vCard) into a ${book.people.length}-person book`, () => {
    bench(`baseline: JSON.parse of a ${mib(bookText)} MiB book`, () => {
      JSON.parse(bookText);
    });
    bench('parseVcards + mergeContactsIntoBook', () => {
      mergeContactsIntoBook(book, parseVcards(file).people);
    });
  });
}
