// The signature as one block the user cannot type into; what it shows, and what the body carries, is sanitised.
import { Node, type Editor } from '@tiptap/core';
import { DOMSerializer, Fragment, type Node as PmNode, type Schema } from '@tiptap/pm/model';
import { TextSelection } from '@tiptap/pm/state';
import { sanitizeFragment } from '../signatures/signatures';
import { withPicturesHeld } from './remote_pictures';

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
  // WebKit's caret never steps onto a block it cannot enter, so from the keyboard the block (and its bar) would be
  // out of reach: the arrow at the edge of the text next to it selects it
  addKeyboardShortcuts() {
    const step = (down: boolean) => () => {
      const { selection, doc } = this.editor.state;
      if (!(selection instanceof TextSelection) || !selection.empty || selection.$from.depth < 1) return false;
      const $at = selection.$from;
      let atEdge = down ? $at.parentOffset === $at.parent.content.size : $at.parentOffset === 0;
      if (!atEdge) {
        try {
          atEdge = this.editor.view.endOfTextblock(down ? 'down' : 'up');
        } catch {
          atEdge = false;
        }
      }
      if (!atEdge) return false;
      const edge = down ? $at.after() : $at.before();
      const next = down ? doc.resolve(edge).nodeAfter : doc.resolve(edge).nodeBefore;
      if (next?.type.name !== this.name) return false;
      return this.editor.commands.setNodeSelection(down ? edge : edge - next.nodeSize);
    };
    return { ArrowDown: step(true), ArrowUp: step(false) };
  },
  // what the editor shows; network pictures held back for this message stay unloaded
  addNodeView() {
    return ({ node, editor }) => {
      const dom = document.createElement('div');
      dom.setAttribute('data-signature', String(node.attrs.id ?? ''));
      dom.setAttribute('dir', 'auto');
      dom.append(...withPicturesHeld(editor, sanitizedSignature(String(node.attrs.html ?? ''))));
      return {
        dom,
        update: (next: PmNode) => next.type === node.type && next.attrs.id === node.attrs.id && next.attrs.html === node.attrs.html,
      };
    };
  },
  renderHTML({ node }) {
    // made in an inert document: a picture written out for a save must not be fetched by the page
    const div = document.implementation.createHTMLDocument('').createElement('div');
    div.setAttribute('data-signature', String(node.attrs.id ?? ''));
    div.setAttribute('dir', 'auto');
    div.innerHTML = sanitizedSignature(String(node.attrs.html ?? ''));
    return div;
  },
});

/** The fragment's HTML, written in an inert document, so no picture of it is fetched on the way. */
function inertHtml(fragment: Fragment, schema: Schema): string {
  const doc = document.implementation.createHTMLDocument('');
  const box = doc.createElement('div');
  box.appendChild(DOMSerializer.fromSchema(schema).serializeFragment(fragment, { document: doc }));
  return box.innerHTML;
}

/** The signature block's own markup, as the editor's serialiser writes it, from the cache. */
function signatureHtml(node: PmNode): string {
  const shell = document.createElement('div');
  shell.setAttribute('data-signature', String(node.attrs.id ?? ''));
  shell.setAttribute('dir', 'auto');
  const empty = shell.outerHTML;
  return `${empty.slice(0, -'</div>'.length)}${sanitizedSignature(String(node.attrs.html ?? ''))}</div>`;
}

/**
 * The editor's HTML, as getHTML gives it, with each top-level signature block written from the cache: read after
 * every keystroke, and a picture signature would otherwise be parsed and serialised again each time.
 */
export function composerHtml(editor: Editor): string {
  const { doc, schema } = editor.state;
  let out = '';
  let run: PmNode[] = [];
  const flush = () => {
    if (run.length > 0) out += inertHtml(Fragment.from(run), schema);
    run = [];
  };
  doc.forEach((child) => {
    if (child.type.name !== 'signature') {
      run.push(child);
      return;
    }
    flush();
    out += signatureHtml(child);
  });
  flush();
  return out;
}
