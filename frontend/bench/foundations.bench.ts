// Each group compares the front end's own work with a baseline measured in the same run:
// threadMessages at most 5x JSON.parse plus a date sort of the same summaries (and no more than 6x that
// from 1,000 to 5,000 summaries), normalizeAddressBook at most 2x JSON.parse of the same 5 MiB book.
import { bench, describe } from 'vitest';
import { normalizeAddressBook } from '../src/people/normalize_book';
import { ThreadIdCache } from '../src/mail/threads/thread_id_cache';
import { threadMessages } from '../src/mail/threads/thread_messages';
import { addressBookText, summaries } from './fixtures';

for (const n of [1000, 5000]) {
  const list = summaries(n);
  const text = JSON.stringify(list);
  const cache = new ThreadIdCache();
  describe(`${n} summaries`, () => {
    bench('baseline: JSON.parse and a date sort', () => {
      const parsed = JSON.parse(text) as typeof list;
      parsed.sort((a, b) => Date.parse(b.date!) - Date.parse(a.date!));
    });
    bench('threadMessages', () => {
      threadMessages(list, cache);
    });
  });
}

describe('address book of 5 MiB', () => {
  const text = addressBookText();
  const raw = JSON.parse(text) as unknown;
  bench('baseline: JSON.parse', () => {
    JSON.parse(text);
  });
  bench('normalizeAddressBook', () => {
    normalizeAddressBook(raw);
  });
});
