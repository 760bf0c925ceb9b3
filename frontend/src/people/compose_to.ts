// Starts a new message from the people view: the mail view, a new record, and its To filled without making it
// a change the user would be asked to keep.
import type { Address } from '../desktop/types';
import type { MailStore } from '../mail/store/mail_store';

export async function composeTo(store: MailStore, to: Address[]): Promise<boolean> {
  store.getState().setView('mail');
  await store.getState().startCompose('new');
  if (!store.getState().compose) return false;
  store.getState().updateCompose({ to, dirty: false });
  return true;
}
