// What the address field does with typed text, apart from the view.
import type { Address, Contact } from '../../desktop/types';
import type { AddressBook } from '../../people/address_book';
import { personLabel } from '../../people/person';

export const SUGGESTIONS_MAX = 8;
const GROUPS_MAX = 3;

/** The text ends an entry: a trailing "," or ";" outside an open double-quoted part. */
export function endsEntry(text: string): boolean {
  if (!/[,;]\s*$/.test(text)) return false;
  let open = false;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '\\') i++;
    else if (text[i] === '"') open = !open;
  }
  return !open;
}

/** The list with the added addresses; an e-mail already in it (any case) is not added again. */
export function addAddresses(list: readonly Address[], added: readonly Address[]): Address[] {
  const out = [...list];
  for (const a of added) if (!out.some((x) => x.email.toLowerCase() === a.email.toLowerCase())) out.push(a);
  return out;
}

export type Suggestion =
  | { kind: 'group'; key: string; name: string; members: Address[]; count: number }
  | { kind: 'address'; key: string; address: Address };

export function suggestionsFor(query: string, book: AddressBook | null, recent: readonly Contact[]): Suggestion[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  const out: Suggestion[] = [];
  const listed = new Set<string>();
  if (book) {
    for (const g of book.groups.filter((g) => g.name.toLowerCase().includes(q)).slice(0, GROUPS_MAX)) {
      const members = g.members.map((email): Address => {
        const person = book.people.find((p) => p.emails.some((e) => e.toLowerCase() === email.toLowerCase()));
        const contact = recent.find((c) => c.email.toLowerCase() === email.toLowerCase());
        return { name: person ? personLabel(person) : (contact?.name ?? null), email };
      });
      out.push({ kind: 'group', key: `group:${g.id}`, name: g.name, members, count: members.length });
    }
    for (const p of book.people) {
      const byName = p.name.toLowerCase().includes(q) || (p.company ?? '').toLowerCase().includes(q);
      for (const email of p.emails) {
        const k = email.toLowerCase();
        if (listed.has(k) || !(byName || k.includes(q))) continue;
        listed.add(k);
        out.push({ kind: 'address', key: k, address: { name: personLabel(p), email } });
      }
    }
  }
  for (const c of recent) {
    const k = c.email.toLowerCase();
    if (listed.has(k)) continue;
    listed.add(k);
    out.push({ kind: 'address', key: k, address: { name: c.name, email: c.email } });
  }
  return out.slice(0, SUGGESTIONS_MAX);
}
