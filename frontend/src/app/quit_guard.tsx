// The main window goes only after its own composer is saved, every compose window has closed and every message
// still in its undo-send delay has been sent.
import { useEffect, useRef } from 'react';
import type { MailApi } from '../desktop/mail_api';
import type { Confirm } from '../desktop/wait_with_confirm';
import type { MailStore } from '../mail/store/mail_store';
import { useMailStore } from '../mail/store/store_context';
import { useConfirm } from '../shared/ui/dialogs';
import { useT } from '../shared/ui/use_t';

/** The close work of the main window; false keeps the window because the open message could not be saved. */
export async function quitWork(store: MailStore, api: MailApi): Promise<boolean> {
  const s = store.getState();
  const open = s.compose;
  if (open && open.dirty && !open.sending) {
    const saved = await s.saveDraftNow();
    const now = store.getState().compose;
    if (!saved && now?.id === open.id && now.dirty) {
      const t = store.getState().t;
      store.getState().notify({ title: t('draftSaveFailedTitle'), body: t('draftSaveFailedBody'), intent: 'error' });
      return false;
    }
  }
  await api.popOut.closeAll();
  await store.getState().flushPendingSends();
  return true;
}

export function useQuitConfirm(): { ask: Confirm; dialog: ReturnType<typeof useConfirm>['confirmDialog'] } {
  const t = useT();
  const { confirm, confirmDialog } = useConfirm();
  const ref = useRef(confirm);
  ref.current = confirm;
  const ask: Confirm = () =>
    ref.current({ title: t('quitSendingTitle'), body: t('quitSendingBody'), confirmLabel: t('quitAnyway'), cancelLabel: t('keepWaiting') });
  return { ask, dialog: confirmDialog };
}

export function QuitGuard({ api }: { api: MailApi }) {
  const store = useMailStore();
  const { ask, dialog } = useQuitConfirm();
  const askRef = useRef(ask);
  askRef.current = ask;
  useEffect(() => api.beforeClose(() => quitWork(store, api), (signal) => askRef.current(signal)), [api, store]);
  return dialog;
}
