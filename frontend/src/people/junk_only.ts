// Senders seen only in Junk are not "frequent". The checks run one after another: each search holds one of an
// account's two IMAP sessions, and the mail view must keep the other.
import type { MailApi } from '../desktop/mail_api';
import type { Contact, MessageSummary } from '../desktop/types';
import { emailKey } from './address_book';

export const JUNK_MESSAGES_PER_ACCOUNT = 100;
export const JUNK_ADDRESSES_SEARCHED = 30;

export interface JunkAccount {
  id: string;
  /** The folder with the junk role, or null when the account has none. */
  junk: string | null;
}

const involves = (m: MessageSummary, key: string) =>
  emailKey(m.from?.email ?? '') === key || [...m.to, ...m.cc].some((a) => emailKey(a.email) === key);

/** The keys of candidates that appear as senders in a junk folder and nowhere else. */
export async function findJunkOnlySenders(
  api: Pick<MailApi, 'listMessages' | 'search'>,
  accounts: readonly JunkAccount[],
  candidates: readonly Contact[],
  stale: () => boolean = () => false,
): Promise<Set<string>> {
  const wanted = new Map(candidates.map((c) => [emailKey(c.email), c.email]));
  const seen: string[] = [];
  for (const account of accounts) {
    if (!account.junk) continue;
    let list: MessageSummary[] = [];
    try {
      list = await api.listMessages(account.id, account.junk, { limit: JUNK_MESSAGES_PER_ACCOUNT });
    } catch {
      // a junk folder that cannot be listed hides nobody
    }
    if (stale()) return new Set();
    for (const m of list) {
      const key = emailKey(m.from?.email ?? '');
      if (wanted.has(key) && !seen.includes(key)) seen.push(key);
    }
  }

  const junkOnly = new Set<string>();
  for (const key of seen.slice(0, JUNK_ADDRESSES_SEARCHED)) {
    let keep = false;
    for (const account of accounts) {
      try {
        const hits = await api.search(account.id, wanted.get(key)!, null);
        if (hits.some((m) => m.folder !== account.junk && involves(m, key))) keep = true;
      } catch {
        keep = true;
      }
      if (stale()) return new Set();
      if (keep) break;
    }
    if (!keep) junkOnly.add(key);
  }
  return junkOnly;
}
