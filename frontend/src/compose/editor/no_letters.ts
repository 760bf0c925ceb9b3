// Paragraphs without a letter follow the direction around them; the others take their own (unicode-bidi: plaintext).
import { Extension } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';

const LETTER = /\p{L}/u;
const key = new PluginKey<DecorationSet>('noLettersParagraphs');

function mark(doc: PmNode, from: number, to: number, set: DecorationSet): DecorationSet {
  let next = set;
  doc.nodesBetween(from, to, (node, pos) => {
    if (node.type.name !== 'paragraph') return true;
    const end = pos + node.nodeSize;
    const old = next.find(pos, end, (spec) => spec.noLetters === true).filter((d) => d.from === pos);
    if (old.length > 0) next = next.remove(old);
    if (!LETTER.test(node.textContent)) next = next.add(doc, [Decoration.node(pos, end, { class: 'no-letters' }, { noLetters: true })]);
    return false;
  });
  return next;
}

export const NoLettersParagraphs = Extension.create({
  name: 'noLettersParagraphs',
  addProseMirrorPlugins() {
    return [
      new Plugin<DecorationSet>({
        key,
        state: {
          init: (_config, state) => mark(state.doc, 0, state.doc.content.size, DecorationSet.empty),
          // only the changed stretches are looked at again, so a long quoted body costs nothing per keystroke
          apply(tr, set) {
            if (!tr.docChanged) return set;
            let next = set.map(tr.mapping, tr.doc);
            const size = tr.doc.content.size;
            tr.mapping.maps.forEach((map, i) => {
              const rest = tr.mapping.slice(i + 1);
              map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
                const from = Math.max(0, rest.map(newStart, -1));
                const to = Math.min(size, rest.map(newEnd, 1));
                next = mark(tr.doc, from, Math.max(from, to), next);
              });
            });
            return next;
          },
        },
        props: {
          decorations: (state) => key.getState(state),
        },
      }),
    ];
  },
});
