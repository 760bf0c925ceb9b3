import { isValidEmail } from '../shared/address/email_syntax';
import {
  emailKey,
  phoneKey,
  uniqueEmails,
  uniquePhones,
  uniqueTextsOfBoth,
  type AddressBook,
  type Person,
  type PersonFields,
} from './address_book';

export function personLabel(person: { name: string; emails: readonly string[]; phones: readonly string[] }): string {
  return person.name.trim() || person.emails[0] || person.phones[0] || '';
}

export function findPersonByEmail(book: AddressBook, email: string): Person | undefined {
  const key = emailKey(email);
  if (key === '') return undefined;
  return book.people.find((p) => p.emails.some((e) => emailKey(e) === key));
}

export function findPersonWithAnyEmail(
  book: AddressBook,
  emails: readonly string[],
  excludedId?: string | null,
): Person | undefined {
  const keys = new Set(emails.map(emailKey).filter((k) => k !== ''));
  if (keys.size === 0) return undefined;
  return book.people.find((p) => p.id !== excludedId && p.emails.some((e) => keys.has(emailKey(e))));
}

/** Name, company or an e-mail contains the query, without regard to case. */
export function personMatches(person: Person, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === '') return true;
  return [person.name, person.company, ...person.emails].some((text) => text.toLowerCase().includes(q));
}

const lineBreaks = (text: string) => (text.indexOf('\r') < 0 ? text : text.replace(/\r\n?/g, '\n'));

/** The existing person completed by the incoming one; id and favourite stay the existing person's. */
export function mergePerson(existing: Person, incoming: PersonFields): Person {
  const or = (a: string, b: string) => (a.trim() !== '' ? a.trim() : b.trim());
  const added = incoming.notes.trim();
  const notes =
    added === '' || lineBreaks(existing.notes).includes(lineBreaks(added))
      ? existing.notes
      : existing.notes.trim() !== ''
        ? `${existing.notes.trim()}\n${added}`
        : added;
  return {
    id: existing.id,
    name: or(existing.name, incoming.name),
    emails: uniqueTextsOfBoth(existing.emails, incoming.emails, emailKey),
    phones: uniqueTextsOfBoth(existing.phones, incoming.phones, phoneKey),
    company: or(existing.company, incoming.company),
    jobTitle: or(existing.jobTitle, incoming.jobTitle),
    notes,
    favorite: existing.favorite,
  };
}

/** The last word is the family name; fewer than two words give only a given name. */
export function splitName(name: string): { family: string; given: string } {
  const words = name.trim().split(/\s+/u).filter((w) => w !== '');
  if (words.length < 2) return { family: '', given: words[0] ?? '' };
  return { family: words[words.length - 1]!, given: words.slice(0, -1).join(' ') };
}

export interface PersonFormCheck {
  empty: boolean;
  badEmails: number[];
  ok: boolean;
}

export function checkPersonForm(form: Pick<PersonFields, 'name' | 'emails'>): PersonFormCheck {
  const emails = form.emails.map((e) => e.trim());
  const badEmails = emails.flatMap((e, i) => (e !== '' && !isValidEmail(e) ? [i] : []));
  const empty = form.name.trim() === '' && emails.every((e) => e === '');
  return { empty, badEmails, ok: !empty && badEmails.length === 0 };
}

export function tidyPersonForm(form: PersonFields): PersonFields {
  return {
    name: form.name.trim().replace(/\s+/gu, ' '),
    emails: uniqueEmails(form.emails),
    phones: uniquePhones(form.phones),
    company: form.company.trim(),
    jobTitle: form.jobTitle.trim(),
    notes: form.notes.trim(),
  };
}
