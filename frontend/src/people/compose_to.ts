// Starts a new message from the people view: the mail view, a new record, and its To filled without making it
// a change the user would be asked to keep.
import type { Address } from '../desktop/types';
import type { MailStore } from '../mail/store/mail_store';

interface ComposeActions {
  startCompose?: (mode: 'new') => unknown;
  updateCompose?: (patch: { to: Address[]; dirty: boolean }) => void;
}

export async function composeTo(store: MailStore, to: Address[]): Promise<boolean> {
  store.getState().setView('mail');
  // The composer lands separately; until then there is nothing to open.
  const actions = store.getState() as unknown as ComposeActions;
  if (typeof actions.startCompose !== 'function') return false;
  await actions.startCompose('new');
  if (!store.getState().compose) return false;
  (store.getState() as unknown as ComposeActions).updateCompose?.({ to, dirty: false });
  return true;
}
