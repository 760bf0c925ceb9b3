// What the people view's middle list shows for each view, and which recent correspondents count as frequent.
import type { Contact } from '../desktop/types';
import { emailKey, type AddressBook, type ContactGroup } from './address_book';
import { groupByInitial, nameComparator } from './name_order';
import { findPersonByEmail, personLabel, personMatches } from './person';

export type PeopleSelection = { personId: string } | { email: string };

export type PeopleViewKind = { kind: 'all' } | { kind: 'favorites' } | { kind: 'frequent' } | { kind: 'group'; id: string };

export interface PeopleEntry {
  key: string;
  label: string;
  sub: string;
  seed: string;
  favorite: boolean;
  select: PeopleSelection;
  removeEmail?: string;
}

export interface PeopleSection {
  letter: string | null;
  entries: PeopleEntry[];
}

export function selectionKey(selection: PeopleSelection): string {
  return 'personId' in selection ? `p:${selection.personId}` : `e:${emailKey(selection.email)}`;
}

/** Mail robots: no-reply, do-not-reply and mailer-daemon senders in any spelling. */
export function isAutomatedAddress(email: string): boolean {
  const at = email.indexOf('@');
  const local = (at >= 0 ? email.slice(0, at) : email).replace(/[^\p{L}\p{N}]/gu, '').toLowerCase();
  return local.includes('noreply') || local.includes('donotreply') || local === 'mailerdaemon';
}

export function recentNames(contacts: readonly Contact[]): Map<string, string> {
  const names = new Map<string, string>();
  for (const c of contacts) if (c.name?.trim()) names.set(emailKey(c.email), c.name.trim());
  return names;
}

function addressEntry(book: AddressBook, email: string, names: ReadonlyMap<string, string>, removable: boolean): PeopleEntry {
  const person = findPersonByEmail(book, email);
  const removeEmail = removable ? email : undefined;
  if (person) {
    const named = person.name.trim() !== '';
    return {
      key: `p:${person.id}|${emailKey(email)}`,
      label: personLabel(person),
      sub: named ? email : '',
      seed: email,
      favorite: person.favorite,
      select: { personId: person.id },
      removeEmail,
    };
  }
  const name = names.get(emailKey(email));
  return {
    key: `e:${emailKey(email)}`,
    label: name ?? email,
    sub: name ? email : '',
    seed: email,
    favorite: false,
    select: { email },
    removeEmail,
  };
}

export interface EntryInputs {
  book: AddressBook;
  view: PeopleViewKind;
  frequent: readonly Contact[] | null;
  contacts: readonly Contact[];
  search: string;
  lang: string;
}

export function openGroup(book: AddressBook, view: PeopleViewKind): ContactGroup | undefined {
  return view.kind === 'group' ? book.groups.find((g) => g.id === view.id) : undefined;
}

/** The list in sections: by initial for all people and favourites, one unlettered section otherwise. */
export function peopleSections({ book, view, frequent, contacts, search, lang }: EntryInputs): PeopleSection[] {
  const q = search.trim().toLowerCase();
  if (view.kind === 'all' || view.kind === 'favorites') {
    const people = book.people.filter((p) => personMatches(p, search) && (view.kind === 'all' || p.favorite));
    return groupByInitial(people, personLabel, lang).map((s) => ({
      letter: s.letter,
      entries: s.items.map((p) => {
        const sub = [p.jobTitle, p.company].filter((x) => x !== '').join(' · ') || p.emails[0] || p.phones[0] || '';
        return {
          key: `p:${p.id}`,
          label: personLabel(p),
          sub,
          seed: p.emails[0] ?? p.name,
          favorite: p.favorite,
          select: { personId: p.id },
        };
      }),
    }));
  }
  const names = recentNames(contacts);
  let entries: PeopleEntry[];
  if (view.kind === 'frequent') {
    entries = (frequent ?? []).map((c) => addressEntry(book, c.email, names, false));
  } else {
    const group = openGroup(book, view);
    const compare = nameComparator(lang);
    entries = (group?.members ?? []).map((m) => addressEntry(book, m, names, true)).sort((a, b) => compare(a.label, b.label));
  }
  if (q !== '') entries = entries.filter((e) => e.label.toLowerCase().includes(q) || e.seed.toLowerCase().includes(q));
  return entries.length === 0 ? [] : [{ letter: null, entries }];
}
