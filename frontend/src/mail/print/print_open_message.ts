// Printing and saving the open message: the reading pane's menu, the ribbon and Ctrl+P come here.
import type { MessageDetail } from '../../desktop/types';
import { describeError } from '../../i18n/describe_error';
import { focusReadingPaneIfLost } from '../../shared/ui/focus';
import { activeAccount } from '../store/store_helpers';
import { detailKey, type MailState } from '../store/store_types';
import { buildPrintDocument } from './print_document';

/** The open message with its loaded detail, when no composer is open. */
export function openMessageOf(s: MailState): { accountId: string; msg: MessageDetail } | null {
  if (s.compose || s.openUid === null || s.openFolder === null) return null;
  const accountId = activeAccount(s);
  if (!accountId) return null;
  const msg = s.details[detailKey(accountId, s.openFolder, s.openUid)];
  return msg ? { accountId, msg } : null;
}

export async function printOpenMessage(s: MailState, accountId: string, msg: MessageDetail): Promise<void> {
  const allow = s.allowRemote[detailKey(accountId, msg.folder, msg.uid)] === true || !s.prefs.blockExternalImages;
  try {
    const doc = buildPrintDocument(msg, s.prefs.lang, allow);
    if (!s.api) return;
    await s.api.printMessage(doc.html, doc.title);
  } catch (err) {
    s.notify({ title: describeError(err, s.t), intent: 'error' });
  } finally {
    // The print window or the menu may have taken the focus with it.
    setTimeout(() => focusReadingPaneIfLost(), 0);
  }
}

export async function saveOpenMessageAs(s: MailState, accountId: string, msg: MessageDetail): Promise<void> {
  try {
    await s.api?.saveMessageAs(accountId, msg.folder, msg.uid);
  } catch (err) {
    s.notify({ title: describeError(err, s.t), intent: 'error' });
  }
}

/** Ctrl+P and the ribbon: prints the open message; false when there is none (the key stays the engine's). */
export function printCurrentMessage(s: MailState): boolean {
  const open = openMessageOf(s);
  if (!open) return false;
  void printOpenMessage(s, open.accountId, open.msg);
  return true;
}

/** The ribbon's Save as: false when no message is open with its detail loaded. */
export function saveCurrentMessage(s: MailState): boolean {
  const open = openMessageOf(s);
  if (!open) return false;
  void saveOpenMessageAs(s, open.accountId, open.msg);
  return true;
}
