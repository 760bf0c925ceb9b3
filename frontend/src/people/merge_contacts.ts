import { isValidEmail } from '../shared/address/email_syntax';
import {
  emailKey,
  nameKey,
  newBookId,
  uniqueEmails,
  uniquePhones,
  type AddressBook,
  type Person,
  type PersonFields,
} from './address_book';
import { mergePerson } from './person';

export interface MergeResult {
  book: AddressBook;
  added: number;
  merged: number;
}

/**
 * Imported people into the book: each joins the saved person of its first known e-mail (or, without e-mails,
 * a saved person without e-mails of the same name), or is added. Every address ends up in one person.
 */
export function mergeContactsIntoBook(
  book: AddressBook,
  incoming: readonly PersonFields[],
  makeId: (prefix: string) => string = newBookId,
): MergeResult {
  const arriving: PersonFields[] = incoming.map((raw) => ({
    ...raw,
    emails: uniqueEmails(raw.emails.filter((e) => isValidEmail(e))),
    phones: uniquePhones(raw.phones),
  }));
  // Removed people leave a hole, so the positions in the indexes stay valid until the end.
  const people: Array<Person | null> = [...book.people];
  const byEmail = new Map<string, number>();
  const byName = new Map<string, number>();
  const index = (at: number) => {
    const person = people[at];
    if (!person) return;
    for (const e of person.emails) byEmail.set(emailKey(e), at);
    if (person.emails.length === 0 && person.name.trim() !== '') byName.set(nameKey(person.name), at);
  };
  // Of the saved book only what an arriving person can be looked up by is indexed: a large book would
  // otherwise cost a map entry per address for a small import.
  const keys = arriving.map((person) => person.emails.map(emailKey));
  const wanted = new Set<string>(keys.flat());
  people.forEach((person, at) => {
    for (const e of person!.emails) {
      const key = emailKey(e);
      if (wanted.has(key)) byEmail.set(key, at);
    }
    if (person!.emails.length === 0 && person!.name.trim() !== '') byName.set(nameKey(person!.name), at);
  });

  let added = 0;
  let merged = 0;
  arriving.forEach((person, arrival) => {
    const matches: number[] = [];
    for (const key of keys[arrival]!) {
      const at = byEmail.get(key);
      if (at !== undefined && people[at] && !matches.includes(at)) matches.push(at);
    }
    let target = matches[0];
    if (target === undefined && person.emails.length === 0 && person.name.trim() !== '') {
      const at = byName.get(nameKey(person.name));
      if (at !== undefined && people[at] && people[at].emails.length === 0) target = at;
    }

    if (target !== undefined) {
      let kept = mergePerson(people[target]!, person);
      const held = new Set(kept.emails.map(emailKey));
      for (const at of matches.slice(1)) {
        const other = people[at]!;
        const rest = other.emails.filter((e) => !held.has(emailKey(e)));
        if (rest.length === 0 && other.name.trim() === '') {
          // Left with neither name nor e-mail it would be dropped at the next load, with its phones and
          // notes: it becomes part of the person that now holds its addresses.
          kept = mergePerson(kept, other);
          people[at] = null;
        } else {
          people[at] = { ...other, emails: rest };
          index(at);
        }
      }
      people[target] = kept;
      index(target);
      merged += 1;
    } else {
      people.push({
        id: makeId('p'),
        name: person.name,
        emails: [...person.emails],
        phones: [...person.phones],
        company: person.company,
        jobTitle: person.jobTitle,
        notes: person.notes,
        favorite: false,
      });
      index(people.length - 1);
      added += 1;
    }
  });
  return { book: { people: people.filter((p): p is Person => p !== null), groups: book.groups }, added, merged };
}
