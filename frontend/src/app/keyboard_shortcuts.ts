// The main window's one key handler. It reads the store at each press; the first rule that applies wins.
import { useEffect } from 'react';
import { conversationViewActive, selectedRowIndex, visibleMessages, visibleRows } from '../mail/store/selectors';
import type { MailStore } from '../mail/store/mail_store';
import type { MailState, MessageRef } from '../mail/store/store_types';

export interface Shortcut {
  keys: string;
  key: string;
}

/** The table the ribbon's help tab shows. */
export const SHORTCUTS: readonly Shortcut[] = [
  { keys: 'Ctrl+N', key: 'scNew' },
  { keys: 'Ctrl+Enter', key: 'scSend' },
  { keys: 'Ctrl+R', key: 'scReply' },
  { keys: 'Ctrl+Shift+R', key: 'scReplyAll' },
  { keys: 'Ctrl+F', key: 'scForward' },
  { keys: 'Ctrl+P', key: 'scPrint' },
  { keys: 'Ctrl+Q', key: 'scRead' },
  { keys: 'Ctrl+U', key: 'scUnread' },
  { keys: 'Delete', key: 'scDelete' },
  { keys: 'Insert', key: 'scFlag' },
  { keys: '↑ / ↓', key: 'scNext' },
  { keys: '← / →', key: 'scThread' },
];

const EDITABLE = 'input, textarea, select, [contenteditable]:not([contenteditable="false"])';
const OVERLAY = '[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]';

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest(EDITABLE) !== null;
}

function openMessage(s: MailState): MessageRef | null {
  return s.openFolder !== null && s.openUid !== null ? { folder: s.openFolder, uid: s.openUid } : null;
}

function targets(s: MailState): MessageRef[] {
  if (s.selected.length > 0) return s.selected;
  const open = openMessage(s);
  return open ? [open] : [];
}

function textDirection(doc: Document, lang: string): 'rtl' | 'ltr' {
  const dir = doc.documentElement.dir || doc.dir;
  if (dir === 'rtl' || dir === 'ltr') return dir;
  return lang === 'ar' ? 'rtl' : 'ltr';
}

/** Applies the first rule that fits the key press; the caller passes the store state of that moment. */
export function handleShortcut(e: KeyboardEvent, s: MailState, doc: Document = document): void {
  const key = e.key.toLowerCase();
  const mod = e.ctrlKey || e.metaKey;
  if (mod && key === 'n') {
    e.preventDefault();
    void s.startCompose('new');
    return;
  }
  if (mod && key === 'enter' && s.compose) {
    e.preventDefault();
    void s.sendCompose();
    return;
  }
  // a key a view already took (a menu, the calendar, the list's own arrows) is not a shortcut
  if (e.defaultPrevented) return;
  if (isEditable(e.target) || s.compose) return;
  if (e.target instanceof Element && e.target.closest(OVERLAY)) return;
  const open = openMessage(s);
  if (mod && key === 'r') {
    e.preventDefault();
    if (open) void s.startCompose(e.shiftKey ? 'replyAll' : 'reply', open);
    return;
  }
  if (mod && key === 'f') {
    e.preventDefault();
    if (open) void s.startCompose('forward', open);
    return;
  }
  if (mod && key === 'p') {
    // with nothing printable the key stays the engine's
    if (s.printOpenMessage()) e.preventDefault();
    return;
  }
  if (mod && key === 'q') {
    e.preventDefault();
    void s.setFlags(targets(s), { seen: true });
    return;
  }
  if (mod && key === 'u') {
    e.preventDefault();
    void s.setFlags(targets(s), { seen: false });
    return;
  }
  if (key === 'delete' || (key === 'backspace' && e.metaKey)) {
    e.preventDefault();
    const list = targets(s);
    if (list.length > 0) void s.remove(list);
    return;
  }
  if (key === 'insert') {
    const list = targets(s);
    if (list.length === 0) return;
    const first = visibleMessages(s).find((m) => m.folder === list[0]!.folder && m.uid === list[0]!.uid);
    void s.setFlags(list, { flagged: !(first?.flags.flagged ?? false) });
    return;
  }
  if (key === 'arrowdown' || key === 'arrowup') {
    const step = key === 'arrowdown' ? 1 : -1;
    if (conversationViewActive(s)) {
      const rows = visibleRows(s);
      if (rows.length === 0) return;
      e.preventDefault();
      const at = selectedRowIndex(s, rows);
      const row = rows[at < 0 ? 0 : Math.min(rows.length - 1, Math.max(0, at + step))]!;
      if (row.kind === 'thread') s.selectThread(row.thread.id, 'single');
      else s.openMessage(row.message.uid, row.message.folder);
      return;
    }
    const list = visibleMessages(s);
    if (list.length === 0) return;
    e.preventDefault();
    const at = open ? list.findIndex((m) => m.folder === open.folder && m.uid === open.uid) : -1;
    const next = list[at < 0 ? 0 : Math.min(list.length - 1, Math.max(0, at + step))]!;
    s.openMessage(next.uid, next.folder);
    return;
  }
  if ((key === 'arrowleft' || key === 'arrowright') && !e.altKey && !mod && !e.shiftKey) {
    if (!conversationViewActive(s)) return;
    const from = e.target;
    const fromList = from instanceof Element && from.closest('[data-message-list]') !== null;
    if (from && from !== doc.body && from !== doc.documentElement && from !== doc && !fromList) return;
    const rtl = textDirection(doc, s.prefs.lang) === 'rtl';
    const expand = rtl ? key === 'arrowleft' : key === 'arrowright';
    const rows = visibleRows(s);
    const row = rows[selectedRowIndex(s, rows)];
    if (!row) return;
    if (row.kind === 'thread') {
      if (row.thread.count < 2) return;
      e.preventDefault();
      s.toggleThread(row.thread.id, expand);
    } else if (!expand) {
      e.preventDefault();
      s.toggleThread(row.thread.id, false);
      s.selectThread(row.thread.id, 'single');
    }
    return;
  }
  if (key === 'escape') s.clearSelection();
}

/** Installs the handler on the window for as long as the calling view is mounted. */
export function useGlobalShortcuts(store: MailStore): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => handleShortcut(e, store.getState());
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store]);
}
