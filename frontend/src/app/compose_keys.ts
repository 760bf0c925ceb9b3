// The main window's composing keys: Mod+N anywhere, Mod+Enter while composing, Mod+R / Mod+Shift+R / Mod+F on the open message.
import type { MailStore } from '../mail/store/mail_store';

function editable(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return false;
  return el.isContentEditable || !!el.closest('input, textarea, select, [contenteditable="true"]');
}

export function composeKeyHandler(store: MailStore): (e: KeyboardEvent) => void {
  return (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
    const s = store.getState();
    const key = e.key.toLowerCase();
    if (key === 'n' && !e.shiftKey) {
      e.preventDefault();
      void s.startCompose('new');
      return;
    }
    if (e.key === 'Enter' && s.compose) {
      e.preventDefault();
      void s.sendCompose();
      return;
    }
    if (editable(e.target) || s.compose) return;
    if (key !== 'r' && key !== 'f') return;
    e.preventDefault();
    if (s.openUid === null || s.openFolder === null) return;
    const ref = { folder: s.openFolder, uid: s.openUid };
    if (key === 'f') void s.startCompose('forward', ref);
    else void s.startCompose(e.shiftKey ? 'replyAll' : 'reply', ref);
  };
}
