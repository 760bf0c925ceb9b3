import {
  bookIdMaker,
  emailKey,
  nameKey,
  uniquePhonesOf,
  validEmailsOf,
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
  makeId: (prefix: string) => string = bookIdMaker(),
): MergeResult {
  // Each address is keyed once here; the keys are what every lookup below uses. An arriving person's keys are
  // keys[keysFrom[i]] up to keys[keysFrom[i + 1]], beside its valid, unique e-mails in the same order and its
  // unique phones; those two lists may be the arriving person's own, and are copied before a new person keeps them.
  const count = incoming.length;
  const emailsOf: Array<readonly string[]> = new Array(count);
  const phonesOf: Array<readonly string[]> = new Array(count);
  const keys: string[] = [];
  const keysFrom = new Int32Array(count + 1);
  let most = 0;
  for (let i = 0; i < count; i++) most += incoming[i]!.emails.length;
  // each key's hash is taken while the key was just read, not from memory gone cold in a second pass
  const hashes = new Int32Array(most);
  for (let i = 0; i < count; i++) {
    const raw = incoming[i]!;
    const from = keys.length;
    keysFrom[i] = from;
    emailsOf[i] = validEmailsOf(raw.emails, keys);
    phonesOf[i] = uniquePhonesOf(raw.phones);
    for (let k = from; k < keys.length; k++) hashes[k] = foldedHash(keys[k]!);
  }
  keysFrom[count] = keys.length;
  const arrivals: Arrivals = { incoming, emailsOf, phonesOf, keys, hashes, keysFrom };
  return mergeDistinct(book, arrivals, makeId) ?? mergeIndexed(book, arrivals, makeId);
}

/** The arriving people with their valid e-mails, keys and phones, as mergeContactsIntoBook reads them. */
interface Arrivals {
  incoming: readonly PersonFields[];
  emailsOf: Array<readonly string[]>;
  phonesOf: Array<readonly string[]>;
  keys: string[];
  /** foldedHash of each key */
  hashes: Int32Array;
  keysFrom: Int32Array;
}

/**
 * The other saved people holding addresses the kept person now has lose them; one left with neither name nor
 * e-mail would be dropped at the next load, with its phones and notes, so it becomes part of the kept person.
 * Each person changed is given to `reindex` at its position; a removed one leaves a hole.
 */
function takeFromOthers(
  people: Array<Person | null>,
  kept: Person,
  others: readonly number[],
  reindex: (person: Person, at: number) => void,
): { kept: Person; removed: number } {
  const held = new Set(kept.emails.map(emailKey));
  let removed = 0;
  for (const other of others) {
    const was = people[other]!;
    const rest = was.emails.filter((e) => !held.has(emailKey(e)));
    if (rest.length === 0 && was.name.trim() === '') {
      kept = mergePerson(kept, was);
      people[other] = null;
      removed += 1;
    } else {
      const left = { ...was, emails: rest };
      people[other] = left;
      reindex(left, other);
    }
  }
  return { kept, removed };
}

/** The arriving person into the saved one: its own lists, or the fields with its valid e-mails and phones. */
function mergeInto(saved: Person, person: PersonFields, emails: readonly string[], phones: readonly string[]): Person {
  const { name, company, jobTitle, notes } = person;
  const own = emails === person.emails && phones === person.phones;
  return mergePerson(saved, own ? person : { name, emails, phones, company, jobTitle, notes });
}

function newPerson(person: PersonFields, emails: readonly string[], phones: readonly string[], makeId: (prefix: string) => string): Person {
  return {
    id: makeId('p'),
    name: person.name,
    emails: emails === person.emails ? emails.slice() : (emails as string[]),
    phones: phones === person.phones ? phones.slice() : (phones as string[]),
    company: person.company,
    jobTitle: person.jobTitle,
    notes: person.notes,
    favorite: false,
  };
}

/** A hash of text, capitals of ASCII taken as small letters. */
function foldedHash(text: string): number {
  let h = 0x811c9dc5 | 0;
  for (let i = 0; i < text.length; i++) {
    let c = text.charCodeAt(i);
    if (c >= 65 && c <= 90) c += 32;
    h = Math.imul(h ^ c, 0x01000193);
  }
  return h;
}

/**
 * The arriving keys, found from a saved address without making its key first: most saved addresses are not
 * among them, and each one's key in small letters would be a new text for the engine to hash.
 */
class KeyTable {
  private readonly slots: Int32Array;
  private readonly mask: number;
  /** false when a key is there twice */
  readonly filled: boolean;

  /** hashes[k] is foldedHash(keys[k]) */
  constructor(
    private readonly keys: readonly string[],
    private readonly hashes: Int32Array,
  ) {
    let size = 16;
    while (size < keys.length * 2) size *= 2;
    this.slots = new Int32Array(size).fill(-1);
    this.mask = size - 1;
    this.filled = this.fill();
  }

  private fill(): boolean {
    const { keys, slots, hashes, mask } = this;
    for (let k = 0; k < keys.length; k++) {
      const key = keys[k]!;
      const h = hashes[k]!;
      let i = h & mask;
      for (let at = slots[i]!; at >= 0; at = slots[i]!) {
        if (hashes[at] === h && keys[at] === key) return false;
        i = (i + 1) & mask;
      }
      slots[i] = k;
    }
    return true;
  }

  /** The position of emailKey(email) among the keys, or -1. */
  find(email: string): number {
    const n = email.length;
    // Text of ASCII with no white space at either end is its key once its capitals are small letters.
    const first = email.charCodeAt(0);
    const last = email.charCodeAt(n - 1);
    let h = 0x811c9dc5 | 0;
    let plain = n > 0 && first > 32 && first < 128 && last > 32 && last < 128;
    for (let i = 0; plain && i < n; i++) {
      let c = email.charCodeAt(i);
      if (c >= 128) plain = false;
      if (c >= 65 && c <= 90) c += 32;
      h = Math.imul(h ^ c, 0x01000193);
    }
    const key = plain ? email : emailKey(email);
    if (!plain) h = foldedHash(key);
    const { keys, slots, hashes, mask } = this;
    for (let i = h & mask, at = slots[i]!; at >= 0; i = (i + 1) & mask, at = slots[i]!) {
      if (hashes[at] === h && (plain ? sameFolded(keys[at]!, email) : keys[at] === key)) return at;
    }
    return -1;
  }
}

/** Whether key is text with its capitals of ASCII as small letters. */
function sameFolded(key: string, text: string): boolean {
  if (key.length !== text.length) return false;
  for (let i = 0; i < key.length; i++) {
    let c = text.charCodeAt(i);
    if (c >= 65 && c <= 90) c += 32;
    if (c !== key.charCodeAt(i)) return false;
  }
  return true;
}

/**
 * The merge when no address arrives twice and none of the arriving ones is held twice in the book (else null,
 * before anything is changed): each arriving address then leads to the one saved person holding it, found once,
 * and no later arrival can look for an address an earlier one moved, so the arriving keys are indexed instead
 * of the book, and nothing is indexed again as people change.
 */
function mergeDistinct(book: AddressBook, arrivals: Arrivals, makeId: (prefix: string) => string): MergeResult | null {
  const { incoming, emailsOf, phonesOf, keys, keysFrom } = arrivals;
  const table = new KeyTable(keys, arrivals.hashes);
  if (!table.filled) return null;
  const saved = book.people;
  // the position in the book of the person holding each arriving key, or -1
  const holder = new Int32Array(keys.length).fill(-1);
  const byName = new Map<string, number>();
  for (let at = 0; at < saved.length; at++) {
    const person = saved[at]!;
    for (const e of person.emails) {
      const slot = table.find(e);
      if (slot < 0) continue;
      if (holder[slot] !== -1) return null;
      holder[slot] = at;
    }
    if (person.emails.length === 0 && person.name.trim() !== '') byName.set(nameKey(person.name), at);
  }

  // Removed people leave a hole, so the positions stay valid until the end.
  const people: Array<Person | null> = saved.slice();
  const indexName = (person: Person, at: number) => {
    if (person.emails.length === 0 && person.name.trim() !== '') byName.set(nameKey(person.name), at);
  };
  let added = 0;
  let merged = 0;
  let removed = 0;
  for (let i = 0; i < incoming.length; i++) {
    const person = incoming[i]!;
    const emails = emailsOf[i]!;
    const phones = phonesOf[i]!;
    let target: number | undefined;
    let others: number[] | undefined;
    for (let k = keysFrom[i]!, end = keysFrom[i + 1]!; k < end; k++) {
      const at = holder[k]!;
      if (at < 0 || !people[at]) continue;
      if (target === undefined) target = at;
      else if (at !== target && !others?.includes(at)) (others ??= []).push(at);
    }
    if (target === undefined && emails.length === 0 && person.name.trim() !== '') {
      const at = byName.get(nameKey(person.name));
      if (at !== undefined && people[at] && people[at].emails.length === 0) target = at;
    }
    if (target === undefined) {
      const fresh = newPerson(person, emails, phones, makeId);
      indexName(fresh, people.push(fresh) - 1);
      added += 1;
      continue;
    }
    let kept = mergeInto(people[target]!, person, emails, phones);
    if (others) {
      const taken = takeFromOthers(people, kept, others, indexName);
      kept = taken.kept;
      removed += taken.removed;
    }
    people[target] = kept;
    indexName(kept, target);
    merged += 1;
  }
  // the list is this call's own copy: without holes it is the book's list as it is
  const kept = removed === 0 ? (people as Person[]) : people.filter((p): p is Person => p !== null);
  return { book: { people: kept, groups: book.groups }, added, merged };
}

/**
 * The merge for any arrivals: every key looked up in an index of the book that follows each change.
 */
function mergeIndexed(book: AddressBook, arrivals: Arrivals, makeId: (prefix: string) => string): MergeResult {
  const { incoming, emailsOf, phonesOf, keys, keysFrom } = arrivals;
  const count = incoming.length;
  const arrivingKeys = keys.length;

  // Removed people leave a hole, so the positions in the indexes stay valid until the end.
  const people: Array<Person | null> = book.people.slice();
  const byEmail = new Map<string, number>();
  const byName = new Map<string, number>();
  const indexName = (person: Person, at: number) => {
    if (person.emails.length === 0 && person.name.trim() !== '') byName.set(nameKey(person.name), at);
  };
  const index = (person: Person, at: number) => {
    for (const e of person.emails) byEmail.set(emailKey(e), at);
    indexName(person, at);
  };
  // While every address is in one person only, each key already leads to the person holding it, and a merge
  // has only the arriving keys to point at its target. A book with an address in two people (or twice in one)
  // has the people indexed afresh after each change, so the last person to get an address is the one found.
  // Of a book much larger than the import only the addresses it can meet are indexed; an address looked up is
  // one of those, so the others never count.
  let wanted: Set<string> | null = null;
  if (arrivingKeys < people.length) {
    wanted = new Set(keys);
  }
  let shared = false;
  for (let at = 0; at < people.length; at++) {
    const person = people[at]!;
    for (const e of person.emails) {
      const key = emailKey(e);
      if (wanted && !wanted.has(key)) continue;
      const size = byEmail.size;
      byEmail.set(key, at);
      if (byEmail.size === size) shared = true;
    }
    indexName(person, at);
  }

  let added = 0;
  let merged = 0;
  let removed = 0;
  // the positions in keys of the arriving keys that do not already lead to the target
  const unpointed: number[] = [];
  for (let i = 0; i < count; i++) {
    const person = incoming[i]!;
    const emails = emailsOf[i]!;
    const phones = phonesOf[i]!;
    let target: number | undefined;
    let others: number[] | undefined;
    unpointed.length = 0;
    for (let k = keysFrom[i]!, end = keysFrom[i + 1]!; k < end; k++) {
      const at = byEmail.get(keys[k]!);
      if (at !== target || target === undefined) unpointed.push(k);
      if (at === undefined || !people[at]) continue;
      if (target === undefined) {
        target = at;
        unpointed.pop();
      } else if (at !== target && !others?.includes(at)) (others ??= []).push(at);
    }
    if (target === undefined && emails.length === 0 && person.name.trim() !== '') {
      const at = byName.get(nameKey(person.name));
      if (at !== undefined && people[at] && people[at].emails.length === 0) target = at;
    }

    let at: number;
    if (target !== undefined) {
      let kept = mergeInto(people[target]!, person, emails, phones);
      if (others) {
        const taken = takeFromOthers(people, kept, others, shared ? index : indexName);
        kept = taken.kept;
        removed += taken.removed;
      }
      people[target] = kept;
      at = target;
      if (shared) index(kept, at);
      else indexName(kept, at);
      merged += 1;
    } else {
      const fresh = newPerson(person, emails, phones, makeId);
      at = people.push(fresh) - 1;
      indexName(fresh, at);
      added += 1;
    }
    if (!shared || target === undefined) for (const k of unpointed) byEmail.set(keys[k]!, at);
  }
  // the list is this call's own copy: without holes it is the book's list as it is
  const kept = removed === 0 ? (people as Person[]) : people.filter((p): p is Person => p !== null);
  return { book: { people: kept, groups: book.groups }, added, merged };
}
