import { readJson, writeItem, type KeyValueStore } from '../../shared/storage/local_store';

export const RECEIPTS_ANSWERED_KEY = 'pelora.receiptsAnswered.v1';
export const MAX_RECEIPTS_ANSWERED = 2000;

const entry = (address: string, messageId: string) => `${address.trim().toLowerCase()}\u0001${messageId.trim()}`;

function readList(store?: KeyValueStore | null): string[] {
  const value = readJson(RECEIPTS_ANSWERED_KEY, store);
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

export function isReceiptAnswered(address: string, messageId: string, store?: KeyValueStore | null): boolean {
  return readList(store).includes(entry(address, messageId));
}

/** Remembers the pair, oldest first, at most the last 2000. */
export function rememberReceiptAnswered(address: string, messageId: string, store?: KeyValueStore | null): void {
  const key = entry(address, messageId);
  const list = readList(store).filter((e) => e !== key);
  list.push(key);
  writeItem(RECEIPTS_ANSWERED_KEY, JSON.stringify(list.slice(-MAX_RECEIPTS_ANSWERED)), store);
}
