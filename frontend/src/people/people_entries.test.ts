import type { Contact, MessageSummary } from '../desktop/types';
import { createFakeMailApi } from '../testing/fake_mail_api';
import { summary } from '../testing/messages';
import { flush } from '../testing/store_harness';
import type { AddressBook, Person } from './address_book';
import { findJunkOnlySenders } from './junk_only';
import { isAutomatedAddress, peopleSections } from './people_entries';

const person = (id: string, fields: Partial<Person>): Person => ({
  id, name: '', emails: [], phones: [], company: '', jobTitle: '', notes: '', favorite: false, ...fields,
});
const contact = (email: string, name: string | null = null): Contact => ({ email, name, count: 1, lastUsed: '' });

describe('isAutomatedAddress', () => {
  it.each([
    ['no-reply@x.org', true],
    ['No_Reply.Team@x.org', true],
    ['do-not-reply@x.org', true],
    ['DoNotReply@x.org', true],
    ['MAILER-DAEMON@x.org', true],
    ['mailer-daemon-archive@x.org', false],
    ['reply@x.org', false],
    ['sara@noreply.org', false],
  ])('%s → %s', (email, automated) => {
    expect(isAutomatedAddress(email)).toBe(automated);
  });
});

describe('peopleSections', () => {
  const book: AddressBook = {
    people: [
      person('p-1', { name: 'Zaid', emails: ['z@x.org'], company: 'Acme', jobTitle: 'Lead', favorite: true }),
      person('p-2', { name: 'سارة', emails: ['s@x.org'] }),
      person('p-3', { name: '', emails: ['nameless@x.org'] }),
    ],
    groups: [{ id: 'g-1', name: 'Team', members: ['s@x.org', 'Other@x.org', 'nameless@x.org'] }],
  };
  const base = { book, frequent: null, contacts: [contact('other@x.org', 'Omar')], search: '', lang: 'ar' };

  it('letters the people, the interface script first, with job and company as the second line', () => {
    const sections = peopleSections({ ...base, view: { kind: 'all' } });
    expect(sections.map((s) => s.letter)).toEqual(['س', 'N', 'Z']);
    expect(sections[2]!.entries[0]).toMatchObject({ label: 'Zaid', sub: 'Lead · Acme', favorite: true, select: { personId: 'p-1' } });
  });

  it('lists group members by the saved person, else the recent name, and marks them removable', () => {
    const [section] = peopleSections({ ...base, view: { kind: 'group', id: 'g-1' } });
    expect(section!.entries.map((e) => [e.label, e.sub, e.removeEmail])).toEqual([
      ['سارة', 's@x.org', 's@x.org'],
      ['nameless@x.org', '', 'nameless@x.org'],
      ['Omar', 'Other@x.org', 'Other@x.org'],
    ]);
  });

  it.each([
    ['by the label', 'oma', ['Omar']],
    ['by the address', 'NAMELESS', ['nameless@x.org']],
    ['with nothing left', 'nobody', []],
  ])('filters a group %s', (_name, search, labels) => {
    const sections = peopleSections({ ...base, search, view: { kind: 'group', id: 'g-1' } });
    expect(sections.flatMap((s) => s.entries.map((e) => e.label))).toEqual(labels);
  });
});

describe('findJunkOnlySenders', () => {
  const hit = (folder: string, from: string, to: string[] = []): MessageSummary =>
    summary({ folder, uid: 1, from: { name: null, email: from }, to: to.map((email) => ({ name: null, email })) });

  it('checks one address at a time and keeps those seen outside Junk or whose search failed', async () => {
    const api = createFakeMailApi();
    const accounts = [
      { id: 'a', junk: 'Junk' },
      { id: 'b', junk: null },
    ];
    const candidates = [contact('spam@x.org'), contact('friend@x.org'), contact('broken@x.org'), contact('quiet@x.org')];
    const done = findJunkOnlySenders(api, accounts, candidates);
    await flush();
    expect(api.calls.map((c) => c.method)).toEqual(['listMessages']);
    expect(api.calls[0]!.args).toEqual(['a', 'Junk', { limit: 100 }]);
    api.pending('listMessages').answer.resolve([hit('Junk', 'SPAM@x.org'), hit('Junk', 'friend@x.org'), hit('Junk', 'broken@x.org'), hit('Junk', 'stranger@x.org')]);

    const answers: Record<string, Array<MessageSummary[] | Error>> = {
      'spam@x.org': [[hit('Junk', 'spam@x.org')], []],
      'friend@x.org': [[], [hit('INBOX', 'me@x.org', ['friend@x.org'])]],
      'broken@x.org': [new Error('offline')],
    };
    for (let step = 0; step < 5; step++) {
      await flush();
      const open = api.calls.filter((c) => !c.answer.settled);
      expect(open).toHaveLength(1);
      const call = api.pending('search');
      const next = answers[call.args[1] as string]!.shift()!;
      if (next instanceof Error) call.answer.reject(next);
      else call.answer.resolve(next);
    }
    expect([...(await done)]).toEqual(['spam@x.org']);
    expect(api.calls.filter((c) => c.method === 'search').map((c) => `${c.args[0]} ${c.args[1]}`)).toEqual([
      'a spam@x.org', 'b spam@x.org', 'a friend@x.org', 'b friend@x.org', 'a broken@x.org',
    ]);
  });

  it('stops asking once its answers are no longer wanted', async () => {
    const api = createFakeMailApi();
    let stale = false;
    const done = findJunkOnlySenders(api, [{ id: 'a', junk: 'Junk' }], [contact('spam@x.org')], () => stale);
    await flush();
    api.pending('listMessages').answer.resolve([hit('Junk', 'spam@x.org')]);
    await flush();
    stale = true;
    api.pending('search').answer.resolve([]);
    expect((await done).size).toBe(0);
    expect(api.calls).toHaveLength(2);
  });
});
