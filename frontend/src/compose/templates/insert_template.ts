// Putting a template into the message being written.
import type { Editor } from '@tiptap/core';
import { sanitizeFragment } from '../signatures/signatures';
import type { MessageTemplate } from './templates';

/**
 * Inserts the template at the selection, or just before the signature when the signature is selected. Answers
 * the subject the message should take: the template's, when the message has none yet; else null.
 */
export function insertTemplate(editor: Editor | null, template: MessageTemplate, subject: string): string | null {
  if (!editor || editor.isDestroyed) return null;
  const html = sanitizeFragment(template.html);
  const sel = editor.state.selection as { node?: { type: { name: string } }; from: number };
  const beforeSignature = sel.node?.type.name === 'signature' ? sel.from : null;
  // Focus first, on its own: the engine hands the focus and its selection to the editor as transactions of their
  // own, and a chain built before them no longer matches the document ("mismatched transaction").
  if (!editor.view.hasFocus()) editor.view.focus();
  if (beforeSignature !== null) editor.chain().insertContentAt(beforeSignature, html).run();
  else editor.chain().insertContent(html).run();
  return subject.trim() === '' && template.subject.trim() !== '' ? template.subject : null;
}
