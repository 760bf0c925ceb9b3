// Typing into the composer's editor whose document holds a signature with a 1 MB picture, against the same
// document without a signature (goal: at most 1.2x). The block renders again on every transaction, and the
// composer reads the whole HTML after each keystroke: both must come from the sanitising cache, not from a new
// parse and serialisation of the megabyte. In Debian's chromium (npm run bench:chromium), where layout and the engine's own
// HTML parser are real.
import { Editor } from '@tiptap/core';
import { bench, describe } from 'vitest';
import { composerExtensions } from '../src/compose/editor/extensions';
import { composerHtml } from '../src/compose/editor/signature_node';

const KEYSTROKES = 20;
const picture = `data:image/png;base64,${'iVBORw0KGgoAAAANSUhEUgAA'.repeat(Math.ceil(1_000_000 / 24))}`;
const signature = `<div data-signature="sig-card"><p><b>Rana Saleh</b><br>Velomir</p><p><img src="${picture}" width="200" alt="card"></p></div>`;
const letter = '<p>Dear Omar,</p><p>here are the figures for this week.</p>';

function editorWith(html: string): Editor {
  const host = document.createElement('div');
  document.body.append(host);
  return new Editor({ element: host, extensions: composerExtensions(''), content: html });
}

/** One keystroke as the composer sees it: the transaction, the HTML its update reads, and a layout. */
function type(editor: Editor): void {
  const end = editor.state.doc.child(0).nodeSize - 1;
  editor.view.dispatch(editor.state.tr.insertText('a', end));
  composerHtml(editor);
  void editor.view.dom.getBoundingClientRect();
}

const plain = editorWith(letter);
const signed = editorWith(letter + signature);
const typing = (editor: Editor) => () => {
  for (let i = 0; i < KEYSTROKES; i++) type(editor);
};

describe('typing with a 1 MB picture signature', () => {
  // the summary's factor between the two is the ratio: the signed letter at most 1.2 times slower
  bench(`baseline: the same letter without a signature, ${KEYSTROKES} keystrokes`, typing(plain), { iterations: 100, warmupIterations: 10, time: 0 });
  bench(`the letter with the picture signature, ${KEYSTROKES} keystrokes`, typing(signed), { iterations: 100, warmupIterations: 10, time: 0 });
});
