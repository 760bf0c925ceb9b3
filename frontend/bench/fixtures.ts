import type { MessageSummary } from '../src/desktop/types';
import { ADDRESS_BOOK_MAX_BYTES } from '../src/people/address_book';

const HOUR = 3600000;
const START = Date.UTC(2026, 0, 1);

/** n summaries as a page of the list brings them: a fifth share one subject and carry no reply headers. */
export function summaries(n: number): MessageSummary[] {
  const list: MessageSummary[] = [];
  for (let i = 0; i < n; i++) {
    const sameSubject = i % 5 === 0;
    const thread = Math.floor(i / 4);
    const first = i % 4 === 0;
    list.push({
      folder: 'INBOX',
      uid: i + 1,
      messageId: `<m${i}@example.org>`,
      subject: sameSubject ? 'Weekly report' : first ? `Topic ${thread}` : `RE: Topic ${thread}`,
      from: { name: `Person ${i % 37}`, email: `p${i % 37}@example.org` },
      to: [{ name: null, email: `p${(i + 1) % 37}@example.org` }],
      cc: [],
      date: new Date(START + i * HOUR).toISOString(),
      preview: 'A line of preview text that the list shows under the subject.',
      flags: { seen: i % 3 !== 0, flagged: false, answered: false, draft: false, forwarded: false, mdnSent: false, keywords: [] },
      hasAttachments: i % 7 === 0,
      size: 2048 + i,
      isBulk: false,
      sendAt: null,
      importance: 'normal',
      inReplyTo: sameSubject || first ? null : `<m${i - 1}@example.org>`,
      references: sameSubject || first ? [] : [`<m${thread * 4}@example.org>`, `<m${i - 1}@example.org>`],
      smime: null,
    });
  }
  return list;
}

const encoder = new TextEncoder();

/** The JSON text of an address book just under the save limit. */
export function addressBookText(): string {
  const people: unknown[] = [];
  const groups: unknown[] = [];
  let size = 0;
  for (let i = 0; size < ADDRESS_BOOK_MAX_BYTES - 4096; i++) {
    const p = {
      id: `p-${i.toString(16).padStart(12, '0')}`,
      name: i % 2 ? `سارة علي ${i}` : `Person Number ${i}`,
      emails: [`person${i}@example.org`, `P${i}@Work.Example.org`],
      phones: ['+964 770 123 4567'],
      company: 'Example Company',
      jobTitle: 'Engineer',
      notes: i % 10 ? '' : 'Met at the conference.\nCall back in May.',
      favorite: i % 13 === 0,
    };
    people.push(p);
    size += encoder.encode(JSON.stringify(p)).length + 1;
    if (i % 50 === 0) groups.push({ id: `g-${i}`, name: `Group ${i}`, members: [`person${i}@example.org`] });
  }
  return JSON.stringify({ people, groups });
}
