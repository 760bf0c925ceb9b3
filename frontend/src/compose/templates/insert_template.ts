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
  if (sel.node?.type.name === 'signature') editor.chain().focus().insertContentAt(sel.from, html).run();
  else editor.chain().focus().insertContent(html).run();
  return subject.trim() === '' && template.subject.trim() !== '' ? template.subject : null;
}
