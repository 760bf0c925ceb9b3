// The notices the account service publishes; the bell counts those the user has not dismissed.
import { useCallback, useEffect, useMemo, useState } from 'react';
import type { MailApi } from '../desktop/mail_api';
import type { Announcement } from '../desktop/types';
import { readMigratedItem, writeItem, type KeyValueStore } from '../shared/storage/local_store';

export const DISMISSED_KEY = 'pelora.dismissedAnnouncements';
export const OLD_DISMISSED_KEY = 'ornik.dismissedAnnouncements';

/** The service's answer as items: anything but a list is empty, and elements without text id, title and body go. */
export function announcementItems(answer: unknown): Announcement[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((a) =>
    a && typeof a === 'object' && typeof a.id === 'string' && typeof a.title === 'string' && typeof a.body === 'string'
      ? [{ id: a.id, title: a.title, body: a.body }]
      : [],
  );
}

/** The stored dismissed ids; anything but JSON holding a list of texts reads as none. */
export function readDismissed(store?: KeyValueStore | null): string[] {
  const text = readMigratedItem(DISMISSED_KEY, OLD_DISMISSED_KEY, store);
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) && value.every((v) => typeof v === 'string') ? value : [];
  } catch {
    return [];
  }
}

export function unseenCount(items: readonly Announcement[], dismissed: readonly string[]): number {
  const gone = new Set(dismissed);
  return items.filter((a) => !gone.has(a.id)).length;
}

export function useAnnouncements(api: MailApi | null, lang: string, store?: KeyValueStore | null) {
  const [items, setItems] = useState<Announcement[]>([]);
  const [dismissed, setDismissed] = useState<string[]>(() => readDismissed(store));
  useEffect(() => {
    if (!api) return;
    let live = true;
    api.announcements(lang).then(
      (answer) => live && setItems(announcementItems(answer)),
      () => live && setItems([]),
    );
    return () => {
      live = false;
    };
  }, [api, lang]);
  const dismissAll = useCallback(() => {
    const ids = items.map((a) => a.id);
    setDismissed(ids);
    // a refused write only lasts until the page loads again
    writeItem(DISMISSED_KEY, JSON.stringify(ids), store);
  }, [items, store]);
  const unseen = useMemo(() => unseenCount(items, dismissed), [items, dismissed]);
  return { items, unseen, dismissAll };
}
