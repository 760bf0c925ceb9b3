// "My templates" beside the composer: a click puts a template into the message; the main window also edits them.
import { Button, Text, makeStyles, mergeClasses, tokens } from '@fluentui/react-components';
import { AddRegular } from '@fluentui/react-icons/svg/add';
import { DeleteRegular } from '@fluentui/react-icons/svg/delete';
import { DismissRegular } from '@fluentui/react-icons/svg/dismiss';
import { EditRegular } from '@fluentui/react-icons/svg/edit';
import { useEffect, useId, useState, type KeyboardEvent } from 'react';
import type { AccountView } from '../../desktop/types';
import { useMail, useMailStore } from '../../mail/store/store_context';
import { useConfirm, usePrompt } from '../../shared/ui/dialogs';
import { useT } from '../../shared/ui/use_t';
import { EditorStore } from '../editor/editor_store';
import { insertTemplate } from './insert_template';
import { TemplateEditorDialog } from './template_editor';
import { newTemplateId, readTemplates, saveTemplates, templateFirstLine, templateFromMessage, type MessageTemplate } from './templates';

/** Windows up to this wide get the panel floating over the composer instead of beside it. */
export const TEMPLATES_FLOAT_MAX_WIDTH = 1500;
const SUBJECT_NAME_MAX = 80;

const useStyles = makeStyles({
  panel: {
    width: '300px',
    flexShrink: 0,
    display: 'flex',
    flexDirection: 'column',
    minHeight: 0,
    backgroundColor: tokens.colorNeutralBackground1,
    borderInlineStartWidth: '1px',
    borderInlineStartStyle: 'solid',
    borderInlineStartColor: tokens.colorNeutralStroke2,
  },
  // the composer's lines run to its inline end, where a line of the other direction ends: keep it off the border
  docked: { marginInlineStart: tokens.spacingHorizontalL },
  floating: {
    position: 'absolute',
    insetBlock: 0,
    insetInlineEnd: 0,
    zIndex: 3,
    width: 'min(340px, 100%)',
    boxShadow: tokens.shadow16,
  },
  head: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalS, padding: tokens.spacingHorizontalM },
  title: { flexGrow: 1, fontWeight: tokens.fontWeightSemibold },
  scroll: { flexGrow: 1, overflowY: 'auto', paddingInline: tokens.spacingHorizontalM, display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalS },
  hint: { color: tokens.colorNeutralForeground3 },
  list: { listStyleType: 'none', margin: 0, padding: 0, display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalXS },
  row: {
    position: 'relative',
    borderRadius: tokens.borderRadiusMedium,
    ':hover': { backgroundColor: tokens.colorNeutralBackground1Hover },
    ':focus-within': { backgroundColor: tokens.colorNeutralBackground1Hover },
  },
  rowButton: {
    width: '100%',
    justifyContent: 'flex-start',
    textAlign: 'start',
    paddingBlock: tokens.spacingVerticalS,
    paddingInlineEnd: '72px',
    minWidth: 0,
  },
  // the whole row wide, each line in its own direction (cut at its own end) but set at the panel's start
  rowText: { display: 'flex', flexDirection: 'column', width: '100%', minWidth: 0, overflow: 'hidden' },
  ellipsis: { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', textAlign: 'match-parent' },
  actions: {
    position: 'absolute',
    insetInlineEnd: tokens.spacingHorizontalXS,
    top: '50%',
    transform: 'translateY(-50%)',
    display: 'flex',
    opacity: 0,
    // shown on hover or when a row's control has the focus
    ':focus-within': { opacity: 1 },
  },
  actionsShown: { opacity: 1 },
  empty: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalS, alignItems: 'flex-start', paddingBlock: tokens.spacingVerticalL },
  foot: { padding: tokens.spacingHorizontalM, borderTopWidth: '1px', borderTopStyle: 'solid', borderTopColor: tokens.colorNeutralStroke2 },
});

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setWidth(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return width;
}

type Editing = { template: MessageTemplate | null } | null;

function TemplateRow({
  template,
  main,
  onInsert,
  onEdit,
  onDelete,
}: {
  template: MessageTemplate;
  main: boolean;
  onInsert: () => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const styles = useStyles();
  const t = useT();
  const [hover, setHover] = useState(false);
  const name = template.name.trim() || t('tplUntitled');
  const line = templateFirstLine(template.html) ?? t('tplPictureOnly');
  return (
    <li className={styles.row} onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}>
      <Button appearance="subtle" className={styles.rowButton} onClick={onInsert}>
        <span className={styles.rowText}>
          <Text weight="semibold" className={styles.ellipsis} dir="auto">
            {name}
          </Text>
          <Text size={200} className={mergeClasses(styles.ellipsis, styles.hint)} dir="auto">
            {line}
          </Text>
        </span>
      </Button>
      {main && (
        <span className={mergeClasses(styles.actions, hover && styles.actionsShown)}>
          <Button size="small" appearance="subtle" icon={<EditRegular />} aria-label={`${t('tplEdit')}: ${name}`} onClick={onEdit} />
          <Button size="small" appearance="subtle" icon={<DeleteRegular />} aria-label={`${t('tplDelete')}: ${name}`} onClick={onDelete} />
        </span>
      )}
    </li>
  );
}

export function TemplatesPanel() {
  const open = useMail((s) => s.templatesOpen);
  const account = useMail((s) => s.accounts.find((a) => a.id === s.compose?.accountId) ?? null);
  if (!open || !account) return null;
  return <TemplatesPanelFor account={account} />;
}

function TemplatesPanelFor({ account }: { account: AccountView }) {
  const styles = useStyles();
  const t = useT();
  const store = useMailStore();
  const main = useMail((s) => s.popOut === null);
  const width = useWindowWidth();
  const floating = width <= TEMPLATES_FLOAT_MAX_WIDTH;
  const { confirm, confirmDialog } = useConfirm();
  const { prompt, promptDialog } = usePrompt();
  const [editing, setEditing] = useState<Editing>(null);
  const titleId = useId();
  const templates = readTemplates(account);

  const toEditor = () => EditorStore.getState().editor?.commands.focus();
  const close = () => {
    store.getState().openTemplates(false);
    toEditor();
  };
  const insert = (template: MessageTemplate) => {
    const s = store.getState();
    const subject = insertTemplate(EditorStore.getState().editor, template, s.compose?.subject ?? '');
    if (subject !== null) s.updateCompose({ subject });
  };
  const remove = async (template: MessageTemplate) => {
    const name = template.name.trim() || t('tplUntitled');
    const yes = await confirm({ title: t('tplDeleteTitle'), body: t('tplDeleteConfirm', { name }), confirmLabel: t('delete') });
    if (!yes) return;
    if (await saveTemplates(store.getState(), account.id, templates.filter((x) => x.id !== template.id), t)) {
      store.getState().notify({ title: t('tplDeleted'), intent: 'success' });
    }
  };
  const saveMessage = async () => {
    const s = store.getState();
    const compose = s.compose;
    const html = compose ? templateFromMessage(EditorStore.getState().editor?.getHTML() ?? compose.html) : null;
    if (!compose || html === null) {
      s.notify({ title: t('tplNothingToSave'), intent: 'warning' });
      return;
    }
    const subject = compose.subject.trim();
    const name = await prompt({
      title: t('tplSaveMessage'),
      label: t('tplName'),
      initialValue: [...subject].slice(0, SUBJECT_NAME_MAX).join(''),
      confirmLabel: t('save'),
      validate: (v) => (v === '' ? t('tplNameRequired') : null),
    });
    if (name === null || name === '') return;
    const list = [...templates, { id: newTemplateId(), name, subject, html }];
    if (await saveTemplates(store.getState(), account.id, list, t)) store.getState().notify({ title: t('tplSaved'), intent: 'success' });
  };
  const onKeyDown = (e: KeyboardEvent) => {
    // keys from the panel's own dialogs bubble here through their portals
    if (e.key !== 'Escape' || e.defaultPrevented || !e.currentTarget.contains(e.target as Node)) return;
    e.preventDefault();
    close();
  };

  return (
    <section
      aria-labelledby={titleId}
      className={mergeClasses(styles.panel, floating ? styles.floating : styles.docked)}
      data-templates-panel={floating ? 'floating' : 'docked'}
      onKeyDown={onKeyDown}
    >
      <div className={styles.head}>
        <Text id={titleId} className={styles.title} as="h2">
          {t('insertTemplates')}
        </Text>
        {templates.length > 0 && main && (
          <Button size="small" icon={<AddRegular />} aria-label={t('tplNewLabel')} onClick={() => setEditing({ template: null })}>
            {t('tplNew')}
          </Button>
        )}
        <Button size="small" appearance="subtle" icon={<DismissRegular />} aria-label={t('tplPanelClose')} onClick={close} />
      </div>
      <div className={styles.scroll}>
        {templates.length > 0 ? (
          <>
            <Text size={200} className={styles.hint}>
              {t('tplHint')}
            </Text>
            <ul className={styles.list} aria-label={t('tplListLabel')}>
              {templates.map((tpl) => (
                <TemplateRow
                  key={tpl.id}
                  template={tpl}
                  main={main}
                  onInsert={() => insert(tpl)}
                  onEdit={() => setEditing({ template: tpl })}
                  onDelete={() => void remove(tpl)}
                />
              ))}
            </ul>
          </>
        ) : (
          <div className={styles.empty}>
            <Text weight="semibold">{t('tplEmptyTitle')}</Text>
            <Text size={200} className={styles.hint}>
              {t('tplEmptyBody')}
            </Text>
            {main && (
              <Button appearance="primary" icon={<AddRegular />} aria-label={t('tplNewLabel')} onClick={() => setEditing({ template: null })}>
                {t('tplNew')}
              </Button>
            )}
          </div>
        )}
      </div>
      {main && (
        <div className={styles.foot}>
          <Button onClick={() => void saveMessage()}>{t('tplSaveMessage')}</Button>
        </div>
      )}
      {editing && <TemplateEditorDialog account={account} template={editing.template} onClose={() => setEditing(null)} />}
      {confirmDialog}
      {promptDialog}
    </section>
  );
}
