// The dialog in which one template is written or changed: name, optional subject and a formatted body.
import { Field, Input, makeStyles, tokens } from '@fluentui/react-components';
import { EditorContent, useEditor } from '@tiptap/react';
import { useRef, useState } from 'react';
import type { AccountView } from '../../desktop/types';
import { useMailStore } from '../../mail/store/store_context';
import { useConfirm, usePrompt } from '../../shared/ui/dialogs';
import { EditorDialog } from '../../shared/ui/form_dialog';
import { useT } from '../../shared/ui/use_t';
import { templateExtensions } from '../editor/extensions';
import { FormatToolbar } from '../editor/format_toolbar';
import { runLinkCommand } from '../editor/link_command';
import { MESSAGE_PICTURE_WIDTHS } from '../pictures/picture_options_menu';
import { insertPictures, showPictureError } from '../views/dropped_files';
import { isBlankHtml, sanitizeFragment } from '../signatures/signatures';
import { newTemplateId, readTemplates, saveTemplates, type MessageTemplate } from './templates';

const useStyles = makeStyles({
  surface: { maxWidth: '720px', width: '100%' },
  content: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalM },
  body: {
    border: `1px solid ${tokens.colorNeutralStroke1}`,
    borderRadius: tokens.borderRadiusMedium,
    minHeight: '180px',
    maxHeight: '40vh',
    overflowY: 'auto',
    padding: tokens.spacingHorizontalM,
    // start of the text's own direction (dir="auto"): the dialog's surface aligns text to the interface's side
    '& .ProseMirror': { outlineStyle: 'none', minHeight: '160px', textAlign: 'start' },
    '& .ProseMirror p': { marginBlock: '0.4em' },
  },
  bodyError: { border: `1px solid ${tokens.colorPaletteRedBorder2}` },
});

export interface TemplateEditorDialogProps {
  account: AccountView;
  template: MessageTemplate | null;
  onClose: () => void;
}

export function TemplateEditorDialog({ account, template, onClose }: TemplateEditorDialogProps) {
  const styles = useStyles();
  const t = useT();
  const store = useMailStore();
  const { confirm, confirmDialog } = useConfirm();
  const { prompt, promptDialog } = usePrompt();
  const [name, setName] = useState(template?.name ?? '');
  const [subject, setSubject] = useState(template?.subject ?? '');
  const [saving, setSaving] = useState(false);
  const [errors, setErrors] = useState<{ name?: string; body?: string }>({});
  const startHtml = template?.html ?? '<p></p>';
  const editor = useEditor({
    extensions: templateExtensions(),
    content: startHtml,
    editorProps: { attributes: { role: 'textbox', 'aria-multiline': 'true', 'aria-label': t('tplBody'), dir: 'auto' } },
    onUpdate: () => setErrors((e) => (e.body ? { ...e, body: undefined } : e)),
  });
  // What the editor makes of the starting HTML, so merely loading it never counts as a change.
  const loaded = useRef<string | null>(null);
  if (editor && loaded.current === null) loaded.current = editor.getHTML();

  const changed = () =>
    name !== (template?.name ?? '') || subject !== (template?.subject ?? '') || (editor !== null && editor.getHTML() !== loaded.current);

  const close = async () => {
    if (saving) return;
    if (!changed()) return onClose();
    const yes = await confirm({ title: t('discardChangesTitle'), body: t('tplDiscardConfirm'), confirmLabel: t('discard'), cancelLabel: t('keepEditing') });
    if (yes) onClose();
  };

  const save = async () => {
    if (saving || !editor) return;
    const html = sanitizeFragment(editor.getHTML());
    const problems = {
      name: name.trim() === '' ? t('tplNameRequired') : undefined,
      body: isBlankHtml(html) ? t('tplBodyRequired') : undefined,
    };
    setErrors(problems);
    if (problems.name || problems.body) return;
    const next: MessageTemplate = { id: template?.id ?? newTemplateId(), name: name.trim(), subject: subject.trim(), html };
    const current = readTemplates(store.getState().accounts.find((a) => a.id === account.id) ?? account);
    const list = current.some((x) => x.id === next.id) ? current.map((x) => (x.id === next.id ? next : x)) : [...current, next];
    setSaving(true);
    const ok = await saveTemplates(store.getState(), account.id, list, t);
    setSaving(false);
    if (!ok) return;
    store.getState().notify({ title: t('tplSaved'), intent: 'success' });
    onClose();
  };

  const link = () => runLinkCommand(editor, prompt, t);

  const picture = async () => {
    const s = store.getState();
    if (!s.api || !editor) return;
    try {
      insertPictures(editor, await s.api.pickImages());
    } catch (err) {
      showPictureError(store, err);
    }
  };

  return (
    <EditorDialog
      title={template ? t('tplEdit') : t('tplNewLabel')}
      subtitle={account.email}
      surfaceClassName={styles.surface}
      contentClassName={styles.content}
      saving={saving}
      onSave={() => void save()}
      onClose={() => void close()}
      overlays={
        <>
          {confirmDialog}
          {promptDialog}
        </>
      }
    >
      <Field label={t('tplName')} required validationState={errors.name ? 'error' : 'none'} validationMessage={errors.name}>
        <Input
          value={name}
          dir="auto"
          disabled={saving}
          onChange={(_, d) => {
            setName(d.value);
            setErrors((x) => ({ ...x, name: undefined }));
          }}
        />
      </Field>
      <Field label={t('tplSubject')} hint={t('tplSubjectHint')}>
        <Input value={subject} dir="auto" disabled={saving} onChange={(_, d) => setSubject(d.value)} />
      </Field>
      <Field label={t('tplBody')} validationState={errors.body ? 'error' : 'none'} validationMessage={errors.body}>
        <div>
          <FormatToolbar editor={editor} label={t('tplBody')} onLink={() => void link()} onPicture={() => void picture()} pictureWidths={MESSAGE_PICTURE_WIDTHS} />
          <div className={errors.body ? `${styles.body} ${styles.bodyError}` : styles.body}>
            <EditorContent editor={editor} />
          </div>
        </div>
      </Field>
    </EditorDialog>
  );
}
