// The signature block inside a document: find it, put one in, swap it, take it out.
import type { Editor } from '@tiptap/core';
import { signatureBlock, sanitizeFragment, type Signature } from '../signatures/signatures';

export interface FoundSignature {
  pos: number;
  size: number;
  id: string;
  html: string;
}

export function findSignature(editor: Editor): FoundSignature | null {
  let found: FoundSignature | null = null;
  editor.state.doc.descendants((node, pos) => {
    if (found) return false;
    if (node.type.name === 'signature') {
      found = { pos, size: node.nodeSize, id: String(node.attrs.id ?? ''), html: String(node.attrs.html ?? '') };
      return false;
    }
    return true;
  });
  return found;
}

export const hasSignature = (editor: Editor) => findSignature(editor) !== null;
export const signatureIdOf = (editor: Editor) => findSignature(editor)?.id ?? null;

export function signatureElement(editor: Editor): HTMLElement | null {
  const found = findSignature(editor);
  if (!found) return null;
  const dom = editor.view.nodeDOM(found.pos);
  return dom instanceof HTMLElement ? dom : null;
}

export function setSignature(editor: Editor, signature: Signature | null, onlyReplace = false): void {
  const block = signatureBlock(signature);
  const found = findSignature(editor);
  if (found) {
    const range = { from: found.pos, to: found.pos + found.size };
    if (block === '') editor.chain().deleteRange(range).run();
    else editor.chain().insertContentAt(range, block).run();
    return;
  }
  if (block !== '' && !onlyReplace) editor.chain().focus().insertContent(block).run();
}

export function appendSignature(editor: Editor, signature: Signature): void {
  const block = signatureBlock(signature);
  if (block !== '') editor.chain().insertContentAt(editor.state.doc.content.size, block).run();
}

export function refreshSignature(editor: Editor, signature: Signature | null | undefined): boolean {
  const found = findSignature(editor);
  if (!found || !signature || signature.id !== found.id) return false;
  if (sanitizeFragment(found.html) === sanitizeFragment(signature.html)) return false;
  setSignature(editor, signature, true);
  return true;
}
