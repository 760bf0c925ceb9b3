// Pictures from the network in a message that came from the server (a reopened draft) stay unloaded until the
// user asks, as in the reading pane. Only what is shown is held back: the document keeps every address, so a
// save or a send carries the message as it was.
import { Extension, type Editor } from '@tiptap/core';
import { isInlineUrl } from '../../mail/render/inline_url';

export interface RemotePictureState {
  blocked: Set<string>;
}

declare module '@tiptap/core' {
  interface Storage {
    remotePictures: RemotePictureState;
  }
}

export const RemotePictures = Extension.create<{ blocked: readonly string[] }, RemotePictureState>({
  name: 'remotePictures',
  addOptions: () => ({ blocked: [] }),
  addStorage() {
    return { blocked: new Set(this.options.blocked) };
  },
});

/** The network addresses of the pictures in html, read in an inert document. */
export function remotePictureSources(html: string): string[] {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const found = new Set<string>();
  for (const img of doc.querySelectorAll('img[src]')) {
    const src = img.getAttribute('src') ?? '';
    if (!isInlineUrl(src)) found.add(src);
  }
  return [...found];
}

export function isBlockedPicture(editor: Editor, src: unknown): boolean {
  const state = editor.storage.remotePictures as RemotePictureState | undefined;
  return typeof src === 'string' && !!state && state.blocked.has(src);
}

export function hasBlockedPictures(editor: Editor | null): boolean {
  const state = editor?.storage.remotePictures as RemotePictureState | undefined;
  return !!state && state.blocked.size > 0;
}

/** The sanitised fragment as nodes of the page, with the held pictures' addresses moved aside first. */
export function withPicturesHeld(editor: Editor, html: string): Node[] {
  const body = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html').body;
  for (const img of body.querySelectorAll('img[src]')) {
    const src = img.getAttribute('src');
    if (!isBlockedPicture(editor, src)) continue;
    img.setAttribute('data-kavrin-src', src!);
    img.removeAttribute('src');
  }
  return [...body.childNodes].map((n) => document.importNode(n, true));
}

/** Loads the held pictures: every node view is made again, the document stays as it is. */
export function showRemotePictures(editor: Editor): void {
  const state = editor.storage.remotePictures as RemotePictureState | undefined;
  if (!state || state.blocked.size === 0) return;
  state.blocked.clear();
  const views = editor.view.props.nodeViews ?? {};
  // new functions make the view draw every node again
  editor.view.setProps({
    nodeViews: Object.fromEntries(Object.entries(views).map(([name, make]) => [name, (...args: Parameters<typeof make>) => make(...args)])),
  });
}
