import { createContext, useContext, type ReactNode } from 'react';
import { useStore } from 'zustand';
import type { MailStore } from './mail_store';
import type { MailState } from './store_types';

const MailStoreContext = createContext<MailStore | null>(null);

export function MailStoreProvider({ store, children }: { store: MailStore; children: ReactNode }) {
  return <MailStoreContext.Provider value={store}>{children}</MailStoreContext.Provider>;
}

export function useMailStore(): MailStore {
  const store = useContext(MailStoreContext);
  if (!store) throw new Error('no MailStore above this view');
  return store;
}

/** A part of the window's store state; lists must come from the memoised selectors. */
export function useMail<T>(selector: (state: MailState) => T): T {
  return useStore(useMailStore(), selector);
}
