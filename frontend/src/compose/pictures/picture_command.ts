// The picture command: pictures chosen in the native dialog go in at the selection, all of them or none.
import type { Editor } from '@tiptap/core';
import type { MailStore } from '../../mail/store/mail_store';
import { insertPictures, showPictureError } from '../views/dropped_files';

export async function runPictureCommand(store: MailStore, editor: Editor | null): Promise<void> {
  const api = store.getState().api;
  if (!api || !editor || editor.isDestroyed) return;
  try {
    insertPictures(editor, await api.pickImages());
  } catch (err) {
    showPictureError(store, err);
  }
}
