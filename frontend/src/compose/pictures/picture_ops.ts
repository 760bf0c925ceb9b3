// The selected picture of an editor: its size (keeping its ratio) and its alt text.
import type { Editor } from '@tiptap/core';
import { NodeSelection } from '@tiptap/pm/state';

export interface PictureAttrs {
  src: string;
  alt: string | null;
  width: number | null;
  height: number | null;
}

const num = (v: unknown): number | null => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? n : null;
};

export function selectedPicture(editor: Editor | null): { attrs: PictureAttrs; element: HTMLImageElement | null } | null {
  if (!editor || editor.isDestroyed) return null;
  const sel = editor.state.selection;
  if (!(sel instanceof NodeSelection) || sel.node.type.name !== 'image') return null;
  const a = sel.node.attrs;
  let element: HTMLImageElement | null = null;
  try {
    const dom = editor.view.nodeDOM(sel.from);
    if (dom instanceof HTMLImageElement) element = dom;
    else if (dom instanceof HTMLElement) element = dom.querySelector('img');
  } catch {
    element = null;
  }
  return {
    attrs: { src: String(a.src ?? ''), alt: typeof a.alt === 'string' ? a.alt : null, width: num(a.width), height: num(a.height) },
    element,
  };
}

function update(editor: Editor, attrs: Record<string, unknown>): void {
  const sel = editor.state.selection as NodeSelection;
  const tr = editor.state.tr.setNodeMarkup(sel.from, undefined, { ...sel.node.attrs, ...attrs });
  tr.setSelection(NodeSelection.create(tr.doc, sel.from));
  editor.view.dispatch(tr);
}

/** null gives the natural size back; a width keeps the ratio of the attributes, else of the shown picture. */
export function setPictureWidth(editor: Editor | null, width: number | null): void {
  const picture = selectedPicture(editor);
  if (!editor || !picture) return;
  if (width === null) {
    update(editor, { width: null, height: null });
    return;
  }
  const { attrs, element } = picture;
  let ratio: number | null = null;
  if (attrs.width && attrs.height) ratio = attrs.height / attrs.width;
  else if (element && element.naturalWidth > 0 && element.naturalHeight > 0) ratio = element.naturalHeight / element.naturalWidth;
  update(editor, { width, height: ratio === null ? null : Math.round(width * ratio) });
}

export function setPictureAlt(editor: Editor | null, text: string): void {
  if (!editor || !selectedPicture(editor)) return;
  const alt = text.trim();
  update(editor, { alt: alt === '' ? null : alt });
}
