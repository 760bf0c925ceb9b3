// The inline picture: data URLs allowed, corner handles that keep the ratio, sizes in pixels.
import Image from '@tiptap/extension-image';

const MESSAGE_STYLE = 'max-width:100%;height:auto';

const pixels = (value: unknown): string | null => {
  if (typeof value === 'number' && Number.isFinite(value) && value > 0) return String(Math.round(value));
  if (typeof value === 'string' && /^\d+(?:\.\d+)?$/.test(value.trim())) return value.trim();
  return null;
};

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
