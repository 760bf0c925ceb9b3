import { isPlainObject } from '../shared/storage/local_store';
import {
  cleanText,
  emptyAddressBook,
  newBookId,
  emailKey,
  phoneKey,
  uniqueTexts,
  type AddressBook,
  type ContactGroup,
  type Person,
} from './address_book';

/** A clean book from any stored document: unique ids across people and groups, nothing empty kept. */
export function normalizeAddressBook(raw: unknown, makeId: (prefix: string) => string = newBookId): AddressBook {
  if (!isPlainObject(raw)) return emptyAddressBook();
  const used = new Set<string>();
  const takeId = (record: Record<string, unknown>, prefix: string) => {
    let id = cleanText(record.id);
    while (id === '' || used.has(id)) id = makeId(prefix);
    used.add(id);
    return id;
  };

  const people: Person[] = [];
  for (const entry of Array.isArray(raw.people) ? raw.people : []) {
    if (!isPlainObject(entry)) continue;
    // Taken even when the person is dropped, as the stored document had it.
    const id = takeId(entry, 'p');
    const person: Person = {
      id,
      name: cleanText(entry.name),
      emails: uniqueTexts(entry.emails, emailKey),
      phones: uniqueTexts(entry.phones, phoneKey),
      company: cleanText(entry.company),
      jobTitle: cleanText(entry.jobTitle),
      notes: cleanText(entry.notes),
      favorite: entry.favorite === true,
    };
    if (person.name !== '' || person.emails.length > 0) people.push(person);
  }

  const groups: ContactGroup[] = [];
  for (const entry of Array.isArray(raw.groups) ? raw.groups : []) {
    if (!isPlainObject(entry)) continue;
    const name = cleanText(entry.name);
    if (name === '') continue;
    groups.push({ id: takeId(entry, 'g'), name, members: uniqueTexts(entry.members, emailKey) });
  }
  return { people, groups };
}
