import { bookIdMaker, emptyAddressBook, jsonByteLength, newBookId, phoneKey, uniqueEmails, uniquePhones, type AddressBook, type Person, type PersonFields } from './address_book';
import { followEmailChanges, groupMemberList, groupNameTaken, groupsOfPerson } from './groups';
import { parseVcards } from './contacts_vcard';
import { mergeContactsIntoBook } from './merge_contacts';
import { groupByInitial, initialOf, nameComparator } from './name_order';
import { normalizeAddressBook } from './normalize_book';
import { checkPersonForm, findPersonWithAnyEmail, mergePerson, personLabel, personMatches, splitName, tidyPersonForm } from './person';

const person = (fields: Partial<Person>): Person => ({
  id: 'p-x', name: '', emails: [], phones: [], company: '', jobTitle: '', notes: '', favorite: false, ...fields,
});
const fields = (f: Partial<PersonFields>): PersonFields => ({
  name: '', emails: [], phones: [], company: '', jobTitle: '', notes: '', ...f,
});
const ids = (() => {
  let n = 0;
  return (prefix: string) => `${prefix}-${++n}`;
})();

describe('normalizeAddressBook', () => {
  it.each([
    ['not an object', 'x', emptyAddressBook()],
    ['null', null, emptyAddressBook()],
    ['no lists', { people: {}, groups: 3 }, emptyAddressBook()],
  ])('%s gives the empty book', (_name, raw, book) => {
    expect(normalizeAddressBook(raw)).toEqual(book);
  });

  it('drops empty people and groups, gives clashing ids new ones and keeps order', () => {
    const book = normalizeAddressBook(
      {
        people: [
          { id: 'p-1', name: '  Sara ', emails: [' S@x.org ', 's@X.org', 7, ''], phones: ['+964 (770) 1', '+9647701', 'ext'], notes: ' a\nb ', favorite: 'yes' },
          { id: 'p-2', phones: ['1'] },
          { id: 'p-1', emails: ['o@x.org'], favorite: true },
          'junk',
        ],
        groups: [{ id: 'p-2', name: 'Team', members: ['O@x.org', 'o@x.org'] }, { id: 'g-9', name: '  ' }],
        extra: true,
      },
      ids,
    );
    expect(book.people.map((p) => [p.id, p.name, p.emails, p.phones, p.notes, p.favorite])).toEqual([
      ['p-1', 'Sara', ['S@x.org'], ['+964 (770) 1', 'ext'], 'a\nb', false],
      [expect.stringMatching(/^p-\d+$/), '', ['o@x.org'], [], '', true],
    ]);
    expect(book.people[1]!.id).not.toBe('p-1');
    // The dropped person still holds its id, so the group gets another one.
    expect(book.groups).toEqual([{ id: expect.not.stringMatching(/^p-2$/), name: 'Team', members: ['O@x.org'] }]);
    expect(Object.keys(book)).toEqual(['people', 'groups']);
  });

  it('keys e-mails by case and phones by digits', () => {
    expect(uniqueEmails([' A@x.org', 'a@X.ORG ', 'b@x.org'])).toEqual(['A@x.org', 'b@x.org']);
    expect(uniquePhones(['+1 (555) 010-0', '+155501 00', 'Ext', 'EXT', 'home'])).toEqual(['+1 (555) 010-0', 'Ext', 'home']);
  });

  it('measures JSON in UTF-8 bytes and makes ids of 12 hexadecimal digits', () => {
    expect(jsonByteLength({ n: 'ع' })).toBe(10);
    expect(newBookId('p')).toMatch(/^p-[0-9a-f]{12}$/);
    expect(newBookId('g', {})).toMatch(/^g-[0-9a-z]{1,12}$/);
    expect(newBookId('p', { randomUUID: () => '0123456789abcdef' })).toBe('p-0123456789ab');
  });

  it.each([
    ['+1 (555) 010-0', '+15550100'],
    ['+964770', '+964770'],
    ['ext 12', '12'],
    ['Home', 'home'],
    ['٠٧٧٠ 12', '12'],
    ['', ''],
  ])('keys the phone %j as %j', (phone, key) => {
    expect(phoneKey(phone)).toBe(key);
  });

  it('draws import ids in blocks, each of 12 hexadecimal digits, and falls back without random bytes', () => {
    const next = bookIdMaker();
    const ids = Array.from({ length: 600 }, () => next('p'));
    expect(ids.every((id) => /^p-[0-9a-f]{12}$/.test(id))).toBe(true);
    expect(new Set(ids).size).toBe(600);
    let draws = 0;
    const counted = bookIdMaker({ getRandomValues: (bytes: Uint8Array) => (draws++, bytes.fill(0xab)) });
    expect([counted('g'), ...Array.from({ length: 256 }, () => counted('g'))].slice(0, 2)).toEqual(['g-abababababab', 'g-abababababab']);
    expect(draws).toBe(2);
    const counting = bookIdMaker({ getRandomValues: (bytes: Uint8Array) => bytes.forEach((_, i) => (bytes[i] = i * 7)) });
    expect([counting('p'), counting('p'), counting('gr')]).toEqual(['p-00070e151c23', 'p-2a31383f464d', 'gr-545b62697077']);
    expect(bookIdMaker({})('p')).toMatch(/^p-[0-9a-f]{12}$|^p-[0-9a-z]{1,12}$/);
  });
});

describe('people', () => {
  it('labels, searches and splits names', () => {
    expect([personLabel(person({ name: ' ', emails: ['e@x'] })), personLabel(person({ phones: ['1'] })), personLabel(person({}))]).toEqual(['e@x', '1', '']);
    const p = person({ name: 'Sara Ali', company: 'Acme', emails: ['s@x.org'], notes: 'secret', phones: ['555'] });
    expect(['', 'ali', 'ACME', 'S@X', 'secret', '555'].map((q) => personMatches(p, q))).toEqual([true, true, true, true, false, false]);
    expect([splitName('  Sara  Al Ali '), splitName('Sara'), splitName(' ')]).toEqual([
      { family: 'Ali', given: 'Sara Al' },
      { family: '', given: 'Sara' },
      { family: '', given: '' },
    ]);
  });

  it('merges a person: names and fields kept, lists joined, notes added once', () => {
    const existing = person({ id: 'p-1', name: 'Sara', emails: ['s@x.org'], notes: 'line one\r\nline two', favorite: true });
    const merged = mergePerson(existing, fields({ name: 'S. Ali', emails: ['S@x.org', 't@x.org'], company: 'Acme', notes: 'line one\nline two' }));
    expect(merged).toEqual({ ...existing, emails: ['s@x.org', 't@x.org'], company: 'Acme' });
    expect(mergePerson(existing, fields({ notes: ' new ' })).notes).toBe('line one\r\nline two\nnew');
    expect(mergePerson(person({}), fields({ notes: 'only' })).notes).toBe('only');
  });

  it('checks and tidies the contact form', () => {
    expect(checkPersonForm({ name: ' ', emails: [' ', 'bad', 'ok@x.org'] })).toEqual({ empty: false, badEmails: [1], ok: false });
    expect(checkPersonForm({ name: ' ', emails: [' '] })).toEqual({ empty: true, badEmails: [], ok: false });
    expect(tidyPersonForm(fields({ name: ' Sara   Ali ', emails: ['a@x.org', 'A@x.org'], notes: ' n ' }))).toMatchObject({ name: 'Sara Ali', emails: ['a@x.org'], notes: 'n' });
  });
});

describe('name order', () => {
  it.each([
    ['  مُحَمَّد', 'م'],
    ['ádam', 'A'],
    ['9 Lives', '#'],
    ['@home', '#'],
    ['', '#'],
  ])('initialOf(%j)', (text, initial) => {
    expect(initialOf(text)).toBe(initial);
  });

  it.each([
    ['ar', ['سارة', 'أحمد', 'zed', 'Adam', '10 x', '2 x'], ['أحمد', 'سارة', 'Adam', 'zed', '2 x', '10 x']],
    ['en', ['سارة', 'zed', 'Adam', '#tag'], ['Adam', 'zed', 'سارة', '#tag']],
  ])('sorts in %s with the own script first', (lang, labels, sorted) => {
    expect([...labels].sort(nameComparator(lang))).toEqual(sorted);
  });

  it('groups by initial, sections in the same order', () => {
    const sections = groupByInitial(['bob', 'Ben', 'علي', '1x', 'ahmad'], (s) => s, 'en');
    expect(sections.map((s) => [s.letter, s.items])).toEqual([
      ['A', ['ahmad']],
      ['B', ['Ben', 'bob']],
      ['ع', ['علي']],
      ['#', ['1x']],
    ]);
  });
});

describe('groups', () => {
  const book: AddressBook = {
    people: [person({ id: 'p-1', name: 'Sara', emails: ['s@x.org'] }), person({ id: 'p-2', name: ' ', emails: ['o@x.org'] })],
    groups: [
      { id: 'g-1', name: 'Team ', members: ['S@x.org', 'o@x.org', 'r@x.org'] },
      { id: 'g-2', name: 'Other', members: ['z@x.org'] },
    ],
  };

  it('finds a person’s groups, names members and checks group names', () => {
    expect(groupsOfPerson(book, book.people[0]!).map((g) => g.id)).toEqual(['g-1']);
    expect(groupMemberList(book.groups[0]!, book, new Map([['o@x.org', 'Omar'], ['r@x.org', 'Rana']]))).toEqual([
      { name: 'Sara', email: 'S@x.org' },
      { name: 'Omar', email: 'o@x.org' },
      { name: 'Rana', email: 'r@x.org' },
    ]);
    expect([groupNameTaken(book, ' team', null), groupNameTaken(book, 'Team', 'g-1')]).toEqual([true, false]);
    expect(findPersonWithAnyEmail(book, ['O@X.org'], 'p-1')?.id).toBe('p-2');
    expect(findPersonWithAnyEmail(book, [' '], null)).toBeUndefined();
  });

  it('follows e-mails replaced in place, and leaves groups alone otherwise', () => {
    const next = followEmailChanges(book.groups, ['s@x.org', 'o@x.org'], ['sara@x.org', 'o@x.org']);
    expect(next[0]!.members).toEqual(['sara@x.org', 'o@x.org', 'r@x.org']);
    expect(followEmailChanges(book.groups, ['s@x.org'], ['S@X.org'])).toBe(book.groups);
    expect(followEmailChanges(book.groups, ['s@x.org', 'o@x.org'], ['o@x.org', 's@x.org'])).toBe(book.groups);
    expect(followEmailChanges(book.groups, ['s@x.org'], [])).toBe(book.groups);
    const merged = followEmailChanges([{ id: 'g', name: 'n', members: ['s@x.org', 'sara@x.org'] }], ['s@x.org'], ['sara@x.org']);
    expect(merged[0]!.members).toEqual(['sara@x.org']);
  });
});

describe('mergeContactsIntoBook', () => {
  it('merges into the person of the first e-mail and takes the second address from the other person', () => {
    const book: AddressBook = {
      people: [
        person({ id: 'p-a', name: 'Ali', emails: ['a@x.org'] }),
        person({ id: 'p-b', name: 'Bilal', emails: ['b@x.org', 'b2@x.org'] }),
      ],
      groups: [],
    };
    const result = mergeContactsIntoBook(book, [fields({ name: 'Ali Imported', emails: ['a@x.org', 'B@x.org', 'not an address'] })], ids);
    expect(result.book.people.map((p) => [p.id, p.name, p.emails])).toEqual([
      ['p-a', 'Ali', ['a@x.org', 'B@x.org']],
      ['p-b', 'Bilal', ['b2@x.org']],
    ]);
    expect([result.added, result.merged]).toEqual([0, 1]);
  });

  it('folds a matched person without a name into the target instead of leaving it empty', () => {
    const book: AddressBook = {
      people: [
        person({ id: 'p-a', name: 'Ali', emails: ['a@x.org'] }),
        person({ id: 'p-b', emails: ['b@x.org'], phones: ['+964 770'], company: 'Acme', notes: 'met at the fair' }),
      ],
      groups: [{ id: 'g-1', name: 'G', members: ['b@x.org'] }],
    };
    const result = mergeContactsIntoBook(book, [fields({ emails: ['a@x.org', 'b@x.org'] })], ids);
    expect(result.book.people).toEqual([
      person({ id: 'p-a', name: 'Ali', emails: ['a@x.org', 'b@x.org'], phones: ['+964 770'], company: 'Acme', notes: 'met at the fair' }),
    ]);
    expect([result.added, result.merged]).toEqual([0, 1]);
    // Nothing the next load would drop, and nothing lost.
    expect(normalizeAddressBook(result.book)).toEqual(result.book);
    expect(result.book.groups).toBe(book.groups);
  });

  it('keeps a matched person that still has a name, without the moved address', () => {
    const book: AddressBook = {
      people: [person({ id: 'p-a', name: 'Ali', emails: ['a@x.org'] }), person({ id: 'p-b', name: 'Bilal', emails: ['b@x.org'] })],
      groups: [],
    };
    const result = mergeContactsIntoBook(book, [fields({ emails: ['a@x.org', 'b@x.org'] })], ids);
    expect(result.book.people.map((p) => [p.name, p.emails])).toEqual([
      ['Ali', ['a@x.org', 'b@x.org']],
      ['Bilal', []],
    ]);
  });

  it('matches by name only a saved person without e-mails', () => {
    const book: AddressBook = {
      people: [person({ id: 'p-n', name: 'Sara  Ali' }), person({ id: 'p-e', name: 'Omar', emails: ['o@x.org'] })],
      groups: [],
    };
    const result = mergeContactsIntoBook(book, [fields({ name: 'sara ali', phones: ['1'] }), fields({ name: 'Omar', phones: ['2'] })], () => 'p-new');
    expect(result.book.people.map((p) => [p.id, p.phones])).toEqual([
      ['p-n', ['1']],
      ['p-e', []],
      ['p-new', ['2']],
    ]);
    expect([result.added, result.merged]).toEqual([1, 1]);
  });

  it('in a book with an address in two people, follows the person that got an address last', () => {
    const book: AddressBook = {
      people: [person({ id: 'p-0', name: 'Zero', emails: ['x@x.org', 'y@x.org'] }), person({ id: 'p-1', name: 'One', emails: ['y@x.org'] })],
      groups: [],
    };
    const arriving = [fields({ emails: ['y@x.org'], phones: ['1'] }), fields({ emails: ['x@x.org'], phones: ['2'] }), fields({ emails: ['Y@x.org'], phones: ['3'] })];
    const result = mergeContactsIntoBook(book, arriving, ids);
    // y@ is the later person's until the merge of x@ gives it to Zero again
    expect(result.book.people.map((p) => [p.id, p.phones])).toEqual([
      ['p-0', ['2', '3']],
      ['p-1', ['1']],
    ]);
  });

  it('takes the valid addresses of a long list once each', () => {
    const emails = ['a@x.org', 'bad', ...Array.from({ length: 8 }, (_, i) => `p${i}@x.org`), ' A@X.org ', 'p7@X.org'];
    const result = mergeContactsIntoBook(emptyAddressBook(), [fields({ name: 'Many', emails })], ids);
    expect(result.book.people[0]!.emails).toEqual(['a@x.org', ...Array.from({ length: 8 }, (_, i) => `p${i}@x.org`)]);
  });

  it.each([
    ['lists already clean', ['a@x.org', 'b@x.org'], ['+1 555', '9'], ['a@x.org', 'b@x.org'], ['+1 555', '9']],
    ['lists to tidy', [' a@x.org', 'A@x.org', 'bad', 'b@x.org '], ['+1 555', ' +1-555 ', '', '9'], ['a@x.org', 'b@x.org'], ['+1 555', '9']],
  ])('gives an added person lists of its own, the import left as it was (%s)', (_, emails, phones, keptEmails, keptPhones) => {
    const incoming = fields({ name: 'A', emails: [...emails], phones: [...phones] });
    const [added] = mergeContactsIntoBook(emptyAddressBook(), [incoming], ids).book.people;
    expect([added!.emails, added!.phones]).toEqual([keptEmails, keptPhones]);
    expect(added!.emails).not.toBe(incoming.emails);
    expect(added!.phones).not.toBe(incoming.phones);
    added!.emails.push('c@x.org');
    expect([incoming.emails, incoming.phones]).toEqual([emails, phones]);
  });

  it.each([
    ['in capitals', 'A@X.Org', 'a@x.org', 1],
    ['with white space around it', ' a@x.org\t', 'a@x.org', 1],
    ['with white space beyond ASCII around it', '\u00a0a@x.org\u2028', 'a@x.org', 1],
    ['with capitals beyond ASCII', 'aÉ@X.org', 'aé@x.org', 1],
    ['with a capital whose small letter is two characters', 'aİ@x.org', 'ai\u0307@x.org', 1],
    ['with a control character at its end', 'a@x.org\u0001', 'a@x.org', 0],
    ['with a longer domain', 'a@x.org.iq', 'a@x.org', 0],
  ])('finds a saved address written %s by its key', (_, saved, arriving, merged) => {
    const book: AddressBook = { people: [person({ id: 'p-a', name: 'Saved', emails: [saved] })], groups: [] };
    const result = mergeContactsIntoBook(book, [fields({ name: 'New', emails: [arriving], phones: ['1'] })], ids);
    expect([result.merged, result.added, result.book.people[0]!.phones]).toEqual([merged, 1 - merged, merged ? ['1'] : []]);
  });

  it('checks again the lists of people changed after they were read from a file', () => {
    const read = parseVcards('BEGIN:VCARD\nFN:A\nEMAIL:a@x.org\nTEL:1\nEND:VCARD\nBEGIN:VCARD\nFN:B\nEMAIL:b@x.org\nEND:VCARD\n').people;
    (read[0]!.emails as string[]).push('bad', ' A@x.org', 'c@x.org ');
    (read[0]!.phones as string[]).push(' 1', '2');
    (read[1]!.emails as string[])[0] = 'not an address';
    const people = mergeContactsIntoBook(emptyAddressBook(), read, ids).book.people;
    expect(people.map((p) => [p.name, p.emails, p.phones])).toEqual([
      ['A', ['a@x.org', 'c@x.org'], ['1', '2']],
      ['B', [], []],
    ]);
  });

  it('indexes added people, so a later duplicate in the same import merges', () => {
    const result = mergeContactsIntoBook(emptyAddressBook(), [fields({ name: 'A', emails: ['a@x.org'] }), fields({ emails: ['A@x.org'], phones: ['9'] })], () => 'p-1');
    expect(result.book.people).toEqual([person({ id: 'p-1', name: 'A', emails: ['a@x.org'], phones: ['9'] })]);
    expect([result.added, result.merged]).toEqual([1, 1]);
  });
});
