// The signature as one block the user cannot type into; what it shows, and what the body carries, is sanitised.
import { Node } from '@tiptap/core';
import { sanitizeFragment } from '../signatures/signatures';

const CACHE_SIZE = 8;
const cache = new Map<string, string>();

/** sanitizeFragment with the last few results kept: the block renders again on every transaction. */
export function sanitizedSignature(html: string): string {
  const hit = cache.get(html);
  if (hit !== undefined) {
    cache.delete(html);
    cache.set(html, hit);
    return hit;
  }
  const clean = sanitizeFragment(html);
  cache.set(html, clean);
  if (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value!);
  return clean;
}

export const SignatureNode = Node.create({
  name: 'signature',
  group: 'block',
  atom: true,
  selectable: true,
  draggable: false,
  addAttributes() {
    return {
      id: { default: '', parseHTML: (el: HTMLElement) => el.getAttribute('data-signature') ?? '', renderHTML: () => ({}) },
      html: { default: '', parseHTML: (el: HTMLElement) => el.innerHTML, renderHTML: () => ({}) },
    };
  },
  parseHTML() {
    return [{ tag: 'div[data-signature]', priority: 100 }];
  },
  renderHTML({ node }) {
    const div = document.createElement('div');
    div.setAttribute('data-signature', String(node.attrs.id ?? ''));
    div.setAttribute('dir', 'auto');
    div.innerHTML = sanitizedSignature(String(node.attrs.html ?? ''));
    return div;
  },
});
