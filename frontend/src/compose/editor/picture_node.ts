// The inline picture: data URLs allowed, corner handles that keep the ratio, sizes in pixels.
import type { NodeViewRendererProps } from '@tiptap/core';
import Image from '@tiptap/extension-image';
import { isBlockedPicture } from './remote_pictures';

const MESSAGE_STYLE = 'max-width:100%;height:auto';

const pixels = (value: unknown): string | null => {
  if (typeof value === 'number' && Number.isFinite(value) && value > 0) return String(Math.round(value));
  if (typeof value === 'string' && /^\d+(?:\.\d+)?$/.test(value.trim())) return value.trim();
  return null;
};

// A network picture held back: its place and size, no address, so nothing is fetched.
function heldPicture({ node, editor }: NodeViewRendererProps) {
  const img = document.createElement('img');
  img.draggable = false;
  img.setAttribute('data-kavrin-src', String(node.attrs.src));
  for (const name of ['alt', 'title', 'width', 'height']) {
    const value = name === 'width' || name === 'height' ? pixels(node.attrs[name]) : node.attrs[name];
    if (typeof value === 'string' && value !== '') img.setAttribute(name, value);
  }
  img.style.cssText = 'display:inline-block;min-width:48px;min-height:32px;max-width:100%;background:rgba(128,128,128,0.15)';
  return {
    dom: img,
    // a change of address or size, or the pictures being shown, makes the view again
    update: (next: typeof node) =>
      next.type === node.type && next.attrs.src === node.attrs.src && next.attrs.width === node.attrs.width &&
      next.attrs.height === node.attrs.height && isBlockedPicture(editor, next.attrs.src),
  };
}

export function pictureNode(kind: 'message' | 'plain') {
  return Image.extend({
    addAttributes() {
      return {
        ...this.parent?.(),
        width: {
          default: null,
          parseHTML: (el: HTMLElement) => pixels(el.getAttribute('width')),
          renderHTML: (attrs: Record<string, unknown>) => (pixels(attrs.width) ? { width: pixels(attrs.width) } : {}),
        },
        height: {
          default: null,
          parseHTML: (el: HTMLElement) => pixels(el.getAttribute('height')),
          renderHTML: (attrs: Record<string, unknown>) => (pixels(attrs.height) ? { height: pixels(attrs.height) } : {}),
        },
      };
    },
    addNodeView() {
      const resizable = this.parent?.() ?? null;
      return (props: NodeViewRendererProps) => {
        if (isBlockedPicture(props.editor, props.node.attrs.src)) return heldPicture(props);
        if (resizable) return resizable(props);
        const img = document.createElement('img');
        for (const [name, value] of Object.entries(props.HTMLAttributes)) if (value != null) img.setAttribute(name, String(value));
        return { dom: img };
      };
    },
    renderHTML({ HTMLAttributes }) {
      const attrs = { ...HTMLAttributes };
      delete attrs.style;
      return ['img', kind === 'message' ? { ...attrs, style: MESSAGE_STYLE } : attrs];
    },
  }).configure({
    inline: true,
    allowBase64: true,
    resize: { enabled: true, directions: ['top-left', 'top-right', 'bottom-left', 'bottom-right'], minWidth: 24, minHeight: 12, alwaysPreserveAspectRatio: true },
  });
}
