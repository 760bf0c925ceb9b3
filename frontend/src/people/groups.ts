import type { Address } from '../desktop/types';
import { emailKey, uniqueEmails, type AddressBook, type ContactGroup, type Person } from './address_book';
import { findPersonByEmail } from './person';

export function groupsOfPerson(book: AddressBook, person: Person): ContactGroup[] {
  const keys = new Set(person.emails.map(emailKey));
  return book.groups.filter((g) => g.members.some((m) => keys.has(emailKey(m))));
}

/** The members with the best name known for each: the saved person's, else the recent correspondent's. */
export function groupMemberList(
  group: ContactGroup,
  book: AddressBook,
  recentNames?: ReadonlyMap<string, string>,
): Address[] {
  return group.members.map((email) => {
    const saved = findPersonByEmail(book, email)?.name.trim();
    return { name: saved || recentNames?.get(emailKey(email)) || null, email };
  });
}

export function groupNameTaken(book: AddressBook, name: string, excludedId?: string | null): boolean {
  const wanted = name.trim().toLowerCase();
  return book.groups.some((g) => g.id !== excludedId && g.name.trim().toLowerCase() === wanted);
}

/** Groups follow a saved person's edited e-mails: an address replaced in place is replaced in every group. */
export function followEmailChanges(
  groups: readonly ContactGroup[],
  oldEmails: readonly string[],
  newEmails: readonly string[],
): readonly ContactGroup[] {
  const newKeys = new Set(newEmails.map(emailKey));
  const map = new Map<string, string>();
  newEmails.forEach((email, i) => {
    const old = oldEmails[i];
    if (email.trim() === '' || old === undefined) return;
    const oldKey = emailKey(old);
    if (!newKeys.has(oldKey) && oldKey !== emailKey(email)) map.set(oldKey, email.trim());
  });
  if (map.size === 0) return groups;
  return groups.map((g) => ({
    ...g,
    members: uniqueEmails(g.members.map((m) => map.get(emailKey(m)) ?? m)),
  }));
}
