// Files dropped on or pasted into the composer: pictures go into the body, everything else is attached.
import type { Editor } from '@tiptap/core';
import type { ComposeAttachment } from '../compose_state';
import type { MailStore } from '../../mail/store/mail_store';
import { formatSize } from '../../shared/format/format_number';
import { EditorStore } from '../editor/editor_store';
import { FileTooLargeError, PictureTooLargeError, preparePicture, type PreparedPicture } from '../pictures/prepare_picture';

const PICTURE_TYPE = /^image\/(png|jpeg|jpg|gif|webp|bmp|svg\+xml)$/i;
const PICTURE_NAME = /\.(png|jpe?g|gif|webp|bmp|svg)$/i;
export const ATTACHMENT_MAX = 104857600;
const INSERTED_MAX_WIDTH = 400;

export function isPictureFile(file: { type: string; name: string }): boolean {
  return file.type ? PICTURE_TYPE.test(file.type) : PICTURE_NAME.test(file.name);
}

export function mayHoldPictures(data: DataTransfer | null): boolean {
  const items = data ? [...data.items].filter((i) => i.kind === 'file') : [];
  return items.length === 0 || items.some((i) => !i.type || PICTURE_TYPE.test(i.type));
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });
}

export async function readAttachmentFile(file: File): Promise<ComposeAttachment> {
  if (file.size > ATTACHMENT_MAX) throw new FileTooLargeError(ATTACHMENT_MAX);
  const url = await readAsDataUrl(file);
  return { filename: file.name, mimeType: file.type || 'application/octet-stream', size: file.size, dataBase64: url.slice(url.indexOf(',') + 1) };
}

export function insertPictures(editor: Editor | null, pictures: readonly PreparedPicture[], position?: number): void {
  if (!editor || editor.isDestroyed || pictures.length === 0) return;
  const nodes = pictures.map((p) => {
    const attrs: Record<string, unknown> = { src: p.src };
    if (p.width && p.height) {
      const width = Math.min(p.width, INSERTED_MAX_WIDTH);
      attrs.width = width;
      attrs.height = Math.round((p.height * width) / p.width);
    } else if (p.width) {
      attrs.width = Math.min(p.width, INSERTED_MAX_WIDTH);
    }
    return { type: 'image', attrs };
  });
  const chain = editor.chain().focus();
  if (position !== undefined) {
    chain.insertContentAt(Math.max(0, Math.min(position, editor.state.doc.content.size)), nodes).run();
    return;
  }
  const sel = editor.state.selection as { node?: { type: { name: string } }; from: number };
  if (sel.node?.type.name === 'signature') chain.insertContentAt(sel.from, { type: 'paragraph', content: nodes }).run();
  else chain.insertContent(nodes).run();
}

export function showPictureError(store: MailStore, error: unknown): void {
  const s = store.getState();
  const lang = s.prefs.lang;
  let max: number | null = null;
  if (error instanceof PictureTooLargeError) max = error.max;
  else if ((error as { code?: unknown } | null)?.code === 'tooLarge') max = 8388608;
  const title = max !== null ? s.t('sigPictureTooLarge', { max: formatSize(max, lang) }) : s.t('sigPictureFailed');
  s.notify({ title, intent: 'error' });
}

export async function insertPictureFiles(store: MailStore, editor: Editor | null, files: readonly File[], position?: number): Promise<void> {
  const done: PreparedPicture[] = [];
  let failure: unknown = null;
  for (const file of files) {
    try {
      done.push(await preparePicture(file));
    } catch (err) {
      failure ??= err;
    }
  }
  insertPictures(editor, done, position);
  if (failure !== null) showPictureError(store, failure);
}

/** Appends to the open compose record in one change. */
export function addAttachments(store: MailStore, list: readonly ComposeAttachment[]): void {
  const now = store.getState().compose;
  if (now && list.length > 0) store.getState().updateCompose({ attachments: [...now.attachments, ...list] });
}

/** The native file chooser; the chosen paths are attached, read by the back end when the message goes. */
export async function pickAndAttach(store: MailStore): Promise<void> {
  const api = store.getState().api;
  if (!api) return;
  try {
    const picked = await api.pickAttachments();
    addAttachments(store, picked.map((p) => ({ filename: p.filename, mimeType: p.mimeType, size: p.size, path: p.path })));
  } catch (err) {
    store.getState().notify({ title: String((err as { message?: unknown })?.message ?? err), intent: 'error' });
  }
}

export async function dropFiles(
  store: MailStore,
  files: readonly File[],
  target: 'body' | 'other',
  point?: { x: number; y: number },
): Promise<void> {
  const editor = EditorStore.getState().editor;
  const pictures = editor && target === 'body' ? files.filter(isPictureFile) : [];
  const others = files.filter((f) => !pictures.includes(f));
  let position: number | undefined;
  if (editor && point && pictures.length > 0) {
    try {
      position = editor.view.posAtCoords({ left: point.x, top: point.y })?.pos;
    } catch {
      position = undefined;
    }
  }
  const inserting = pictures.length > 0 ? insertPictureFiles(store, editor, pictures, position) : Promise.resolve();
  const read: ComposeAttachment[] = [];
  const s = () => store.getState();
  for (const file of others) {
    try {
      read.push(await readAttachmentFile(file));
    } catch (err) {
      const title =
        err instanceof FileTooLargeError
          ? s().t('attachTooLarge', { name: file.name, max: formatSize(err.max, s().prefs.lang) })
          : s().t('attachReadFailed', { name: file.name });
      s().notify({ title, intent: 'error' });
    }
  }
  addAttachments(store, read);
  await inserting;
}
