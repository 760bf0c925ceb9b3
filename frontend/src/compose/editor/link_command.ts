// The link command: asks for an address (only web, mail and phone links) and sets or removes the link under the selection.
import type { Editor } from '@tiptap/core';
import type { PromptRequest } from '../../shared/ui/dialogs';
import { normalizeLink } from './normalize_link';

export async function runLinkCommand(
  editor: Editor | null,
  prompt: (request: PromptRequest) => Promise<string | null>,
  t: (key: string) => string,
): Promise<void> {
  if (!editor || editor.isDestroyed) return;
  const inLink = editor.isActive('link');
  const current = inLink ? String(editor.getAttributes('link').href ?? '') : '';
  const answer = await prompt({
    title: t('link'),
    label: t('linkPrompt'),
    initialValue: current || 'https://',
    dir: 'ltr',
    removeLabel: inLink ? t('linkRemove') : undefined,
    validate: (text) => (text === '' || normalizeLink(text) !== null ? null : t('linkInvalid')),
  });
  if (answer === null || editor.isDestroyed) return;
  const chain = editor.chain().focus().extendMarkRange('link');
  if (answer === '') {
    chain.unsetLink().run();
    return;
  }
  const href = normalizeLink(answer)!;
  // with nothing selected the address itself becomes the linked text, so the command never does nothing
  if (editor.state.selection.empty && !inLink) {
    chain.insertContent({ type: 'text', text: href, marks: [{ type: 'link', attrs: { href } }] }).run();
    return;
  }
  chain.setLink({ href }).run();
}
