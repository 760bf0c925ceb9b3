// The dialog in which one account's signatures and its two defaults are edited; Save stores them in one call.
import {
  Badge,
  Button,
  Dropdown,
  Field,
  Input,
  MessageBar,
  MessageBarBody,
  Option,
  Text,
  Textarea,
  ToolbarButton,
  ToolbarDivider,
  ToolbarToggleButton,
  makeStyles,
  mergeClasses,
  tokens,
} from '@fluentui/react-components';
import { AddRegular } from '@fluentui/react-icons/svg/add';
import { CodeRegular } from '@fluentui/react-icons/svg/code';
import { DeleteRegular } from '@fluentui/react-icons/svg/delete';
import { GlobeRegular } from '@fluentui/react-icons/svg/globe';
import { ImageRegular } from '@fluentui/react-icons/svg/image';
import { EditorContent, useEditor } from '@tiptap/react';
import { memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { AccountView, PickedPicture } from '../../desktop/types';
import { describeError } from '../../i18n/describe_error';
import type { MailStore } from '../../mail/store/mail_store';
import { useMail, useMailStore } from '../../mail/store/store_context';
import { useConfirm, usePrompt } from '../../shared/ui/dialogs';
import { EditorDialog } from '../../shared/ui/form_dialog';
import { useLang, useT } from '../../shared/ui/use_t';
import { signatureExtensions } from '../editor/extensions';
import { FormatToolbar } from '../editor/format_toolbar';
import { runLinkCommand } from '../editor/link_command';
import { SIGNATURE_PICTURE_WIDTHS } from '../pictures/picture_options_menu';
import { afterPaint } from '../../shared/ui/after_paint';
import { showPictureError } from '../views/dropped_files';
import { SanitisedHtml, abbreviateSource, addSignature, deleteSignature, newSignatureId, planSave, restoreSource, type Abbreviated } from './signature_copy';
import { SIGNATURES_MAX_BYTES, firstLetterDirection, hasCustomLayout, readSignatures, signatureLabel, type Signature, type SignatureSet } from './signatures';

const SIGNATURE_PICTURE_WIDTH = 200;
const ALT_MAX = 40;
const NONE = '__none__';
const HTTPS_PICTURE = /^https:\/\/\S+$/;
/** How long the working copy rests before its changed signatures are sanitised ahead of a save. */
const SANITISE_AFTER_MS = 400;

let wish: { accountId: string; signatureId: string } | null = null;

/** Opens the editor for an account, with one of its signatures selected first. */
export function openSignatureEditor(store: MailStore, accountId: string, signatureId?: string | null): void {
  wish = signatureId ? { accountId, signatureId } : null;
  store.getState().openSignatures(accountId);
}

const useStyles = makeStyles({
  surface: { maxWidth: '860px', width: '100%' },
  layout: { display: 'grid', gridTemplateColumns: '220px 1fr', gap: tokens.spacingHorizontalL, minHeight: '340px' },
  side: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalS, minWidth: 0 },
  list: { listStyleType: 'none', margin: 0, padding: 0, display: 'flex', flexDirection: 'column', gap: '2px', overflowY: 'auto' },
  item: {
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'flex-start',
    gap: '2px',
    width: '100%',
    padding: tokens.spacingHorizontalS,
    borderRadius: tokens.borderRadiusMedium,
    border: 'none',
    background: 'none',
    color: tokens.colorNeutralForeground1,
    textAlign: 'start',
    cursor: 'pointer',
    ':hover': { backgroundColor: tokens.colorNeutralBackground1Hover },
    ':focus-visible': { outline: `2px solid ${tokens.colorStrokeFocus2}` },
  },
  itemSelected: { backgroundColor: tokens.colorNeutralBackground1Selected },
  main: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalS, minWidth: 0 },
  nameRow: { display: 'flex', gap: tokens.spacingHorizontalS, alignItems: 'flex-end' },
  grow: { flexGrow: 1 },
  body: {
    border: `1px solid ${tokens.colorNeutralStroke1}`,
    borderRadius: tokens.borderRadiusMedium,
    minHeight: '160px',
    maxHeight: '36vh',
    overflowY: 'auto',
    padding: tokens.spacingHorizontalM,
    // start of the signature's own direction: the dialog's surface aligns its text to the interface's side
    '& .ProseMirror': { outlineStyle: 'none', minHeight: '140px', textAlign: 'start' },
    '& .ProseMirror p': { marginBlock: '0.3em' },
    '& img': { maxWidth: '100%' },
  },
  source: { fontFamily: tokens.fontFamilyMonospace, minHeight: '140px' },
  preview: {
    border: `1px dashed ${tokens.colorNeutralStroke1}`,
    borderRadius: tokens.borderRadiusMedium,
    padding: tokens.spacingHorizontalM,
    overflow: 'auto',
    maxHeight: '24vh',
    textAlign: 'start',
    '& img': { maxWidth: '100%' },
  },
  defaults: { display: 'flex', gap: tokens.spacingHorizontalL, flexWrap: 'wrap', marginTop: tokens.spacingVerticalM },
  empty: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalM, alignItems: 'flex-start', padding: tokens.spacingVerticalXL },
  row: { display: 'flex', gap: tokens.spacingHorizontalS, flexWrap: 'wrap' },
});

const altOf = (fileName: string) => [...fileName.replace(/\.[^.]*$/, '')].slice(0, ALT_MAX).join('');

function pictureTag(src: string, alt: string, width: number | null, height: number | null): string {
  const w = width ? Math.min(width, SIGNATURE_PICTURE_WIDTH) : SIGNATURE_PICTURE_WIDTH;
  const h = width && height ? Math.round((height * w) / width) : null;
  const esc = (v: string) => v.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
  return `<img src="${esc(src)}" alt="${esc(alt)}" width="${w}"${h ? ` height="${h}"` : ''}>`;
}

function chipOf(set: SignatureSet, id: string): string | null {
  const isNew = set.defaultNew === id;
  const isReply = set.defaultReply === id;
  if (isNew && isReply) return 'sigChipDefault';
  if (isNew) return 'sigChipNew';
  if (isReply) return 'sigChipReply';
  return null;
}

export function SignatureEditor({ account, onClose }: { account: AccountView; onClose: () => void }) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const store = useMailStore();
  const { confirm, confirmDialog } = useConfirm();
  const { prompt, promptDialog } = usePrompt();
  const [copy, setCopy] = useState<SignatureSet>(() => readSignatures(account));
  // made once: a set with a large picture would otherwise be written out again on every render
  const [startJson] = useState(() => JSON.stringify(readSignatures(account)));
  const [sanitised] = useState(() => new SanitisedHtml());
  const [selected, setSelected] = useState<string | null>(() => {
    const asked = wish?.accountId === account.id ? wish.signatureId : null;
    wish = null;
    const items = readSignatures(account).items;
    return items.find((s) => s.id === asked)?.id ?? items[0]?.id ?? null;
  });
  const current = copy.items.find((s) => s.id === selected) ?? null;
  const [htmlMode, setHtmlMode] = useState(() => (current ? hasCustomLayout(current.html) : false));
  const [source, setSource] = useState<(Abbreviated & { id: string }) | null>(null);
  const [saving, setSaving] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const loading = useRef(false);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;

  const patch = (id: string, change: Partial<Signature>) =>
    setCopy((c) => ({ ...c, items: c.items.map((s) => (s.id === id ? { ...s, ...change } : s)) }));

  const editor = useEditor({
    extensions: signatureExtensions(),
    content: '<p></p>',
    editorProps: { attributes: { role: 'textbox', 'aria-multiline': 'true', 'aria-label': t('signature') } },
    onUpdate: ({ editor: e }) => {
      // loading a signature into the editor is not an edit, and never rewrites its stored HTML
      if (loading.current || !selectedRef.current) return;
      patch(selectedRef.current, { html: e.getHTML() });
    },
  });

  // A fresh load whenever the selection or the mode changes.
  useEffect(() => {
    if (!editor || editor.isDestroyed || htmlMode) return;
    const html = copy.items.find((s) => s.id === selected)?.html ?? '<p></p>';
    loading.current = true;
    editor.commands.setContent(html, { emitUpdate: false });
    loading.current = false;
    const dir = firstLetterDirection(html);
    if (dir) editor.view.dom.setAttribute('dir', dir);
    else editor.view.dom.removeAttribute('dir');
  }, [editor, selected, htmlMode]);

  // Each signature's HTML is sanitised ahead, at once when the dialog opens and after the working copy has rested
  // once it changes, so that Save sanitises and measures only what changed after the last pass.
  const sanitisedOnce = useRef(false);
  useEffect(() => {
    const pass = () => {
      sanitised.keepOnly(copy);
      for (const s of copy.items) sanitised.bytesOf(sanitised.of(s.html));
    };
    if (!sanitisedOnce.current) {
      sanitisedOnce.current = true;
      pass();
      return;
    }
    const timer = setTimeout(pass, SANITISE_AFTER_MS);
    return () => clearTimeout(timer);
  }, [copy, sanitised]);

  // The source text of HTML mode belongs to one signature.
  const currentHtml = current?.html ?? null;
  const ownSource = !!current && source?.id === current.id;
  const abbreviated = useMemo(
    () => (htmlMode && !ownSource && currentHtml !== null ? abbreviateSource(currentHtml, lang) : null),
    [htmlMode, ownSource, currentHtml, lang],
  );
  const shownSource = htmlMode && current ? (ownSource ? source : abbreviated && { id: current.id, ...abbreviated }) : null;

  const select = (id: string | null) => {
    setSelected(id);
    setSource(null);
    const s = copy.items.find((x) => x.id === id);
    setHtmlMode(s ? hasCustomLayout(s.html) : false);
  };

  const add = (signature: Signature, html: boolean) => {
    setCopy((c) => addSignature(c, signature));
    setSelected(signature.id);
    setSource(null);
    setHtmlMode(html);
  };

  const newSignature = () => {
    add({ id: newSignatureId(), name: '', html: '<p></p>' }, false);
    setTimeout(() => nameRef.current?.focus(), 0);
  };

  // Pictures come from the native open dialog, read and prepared by the api: the page cannot read local files.
  const chooseFile = async (use: 'insert' | 'new') => {
    const api = store.getState().api;
    if (!api) return;
    let pictures: PickedPicture[];
    try {
      pictures = await api.pickImages();
    } catch (err) {
      showPictureError(store, err);
      return;
    }
    const tag = (p: PickedPicture) => pictureTag(p.src, altOf(p.name), p.width, p.height);
    const first = pictures[0];
    if (!first) return;
    if (use === 'new') add({ id: newSignatureId(), name: altOf(first.name), html: `<p>${tag(first)}</p>` }, false);
    else if (editor && !editor.isDestroyed) editor.chain().focus().insertContent(pictures.map(tag).join('')).run();
  };

  const pictureFromLink = async () => {
    const url = await prompt({
      title: t('sigPictureFromLink'),
      label: t('sigPictureUrlPrompt'),
      initialValue: 'https://',
      dir: 'ltr',
      validate: (v) => (HTTPS_PICTURE.test(v) ? null : t('sigPictureUrlInvalid')),
    });
    if (url) editor?.chain().focus().insertContent(pictureTag(url, '', null, null)).run();
  };

  const link = () => runLinkCommand(editor, prompt, t);

  const toggleMode = async () => {
    if (!current) return;
    if (htmlMode && hasCustomLayout(current.html)) {
      const yes = await confirm({ title: t('sigSimplifyTitle'), body: t('sigSimplifyConfirm'), confirmLabel: t('sigSwitch') });
      if (!yes) return;
    }
    setSource(null);
    setHtmlMode(!htmlMode);
  };

  const remove = async () => {
    if (!current) return;
    const at = copy.items.indexOf(current);
    const yes = await confirm({
      title: t('sigDelete'),
      body: t('sigDeleteConfirm', { name: signatureLabel(current, at, t, lang) }),
      confirmLabel: t('delete'),
    });
    if (!yes) return;
    const out = deleteSignature(copy, current.id);
    setCopy(out.set);
    const next = out.set.items.find((s) => s.id === out.selected);
    setSelected(out.selected);
    setSource(null);
    setHtmlMode(next ? hasCustomLayout(next.html) : false);
  };

  // The editor's view goes just before the dialog does, in the same task: unmounting with the dialog, the view
  // would be drawn again without its node views (every picture made anew) and measured, which lays out the
  // whole page in the middle of the commit. The rest of the editor goes once the dialog has.
  const finish = () => {
    if (editor && !editor.isDestroyed) {
      editor.unmount();
      setTimeout(() => editor.destroy(), 0);
    }
    onClose();
  };

  const save = async () => {
    if (saving) return;
    const plan = planSave(copy, SIGNATURES_MAX_BYTES, (html) => sanitised.of(html), (text) => sanitised.bytesOf(text));
    if (plan.blank > 0) {
      const yes = await confirm({ title: t('sigBlankTitle'), body: t('sigBlankConfirm', { count: plan.blank }), confirmLabel: t('sigBlankRemove') });
      if (!yes) return;
    }
    if (plan.kind === 'tooLarge') {
      store.getState().notify({ title: t('err_tooLarge'), intent: 'error' });
      return;
    }
    setSaving(true);
    let saved: AccountView;
    try {
      const api = store.getState().api;
      if (!api) throw new Error('no mail api');
      saved = await api.updateAccount(account.id, { signatures: plan.set });
    } catch (err) {
      setSaving(false);
      store.getState().notify({ title: describeError(err, t), intent: 'error' });
      return;
    }
    // the record and the dialog's end in one render
    setSaving(false);
    store.getState().putAccountLocally(saved);
    finish();
    // in a frame of its own: the dialog's removal is not held up by the toast's mount
    afterPaint(() => store.getState().notify({ title: t('sigSaved'), intent: 'success' }));
  };

  const close = async () => {
    if (saving) return;
    if (JSON.stringify(copy) === startJson) return finish();
    const yes = await confirm({ title: t('discardChangesTitle'), body: t('sigDiscardConfirm'), confirmLabel: t('discard'), cancelLabel: t('keepEditing') });
    if (yes) finish();
  };

  const onListKey = (e: KeyboardEvent<HTMLUListElement>) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const at = copy.items.findIndex((s) => s.id === selected);
    const next = copy.items[Math.min(Math.max(at + (e.key === 'ArrowDown' ? 1 : -1), 0), copy.items.length - 1)];
    if (next) {
      select(next.id);
      (e.currentTarget.querySelector(`[data-sig="${CSS.escape(next.id)}"]`) as HTMLElement | null)?.focus();
    }
  };

  const defaultsDropdown = (kind: 'defaultNew' | 'defaultReply', label: string) => {
    const value = copy[kind] ?? NONE;
    const text = (id: string) => {
      const at = copy.items.findIndex((s) => s.id === id);
      return at < 0 ? t('sigNoneOption') : signatureLabel(copy.items[at]!, at, t, lang);
    };
    return (
      <Field label={label}>
        <Dropdown
          value={text(value)}
          selectedOptions={[value]}
          disabled={saving}
          onOptionSelect={(_, d) => d.optionValue && setCopy((c) => ({ ...c, [kind]: d.optionValue === NONE ? null : d.optionValue }))}
        >
          <Option value={NONE}>{t('sigNoneOption')}</Option>
          {copy.items.map((s, i) => (
            <Option key={s.id} value={s.id} text={signatureLabel(s, i, t, lang)}>
              {signatureLabel(s, i, t, lang)}
            </Option>
          ))}
        </Dropdown>
      </Field>
    );
  };

  const creators = (
    <div className={styles.row}>
      <Button icon={<AddRegular />} disabled={saving} onClick={newSignature}>
        {t('sigNew')}
      </Button>
      <Button icon={<ImageRegular />} disabled={saving} onClick={() => void chooseFile('new')}>
        {t('sigPicture')}
      </Button>
    </div>
  );

  // parsed once per HTML, not on every render (a save renders several times)
  const custom = useMemo(() => (htmlMode && currentHtml !== null ? hasCustomLayout(currentHtml) : false), [htmlMode, currentHtml]);
  // the preview's HTML from the same results a save takes, without keeping every version typed meanwhile
  const previewHtml = (html: string) => {
    sanitised.keepOnly(copy);
    return sanitised.of(html);
  };
  return (
    <EditorDialog
      title={t('sigDialogTitle')}
      subtitle={account.email}
      surfaceClassName={styles.surface}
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
      {copy.items.length === 0 ? (
        <div className={styles.empty}>
          <Text weight="semibold" size={400}>
            {t('sigEmptyTitle')}
          </Text>
          <Text>{t('sigEmptyBody')}</Text>
          {creators}
        </div>
      ) : (
        <>
          <div className={styles.layout}>
            <div className={styles.side}>
              {creators}
              <ul className={styles.list} aria-label={t('sigListLabel')} onKeyDown={onListKey}>
                {copy.items.map((s, i) => {
                  const chip = chipOf(copy, s.id);
                  return (
                    <li key={s.id}>
                      <button
                        type="button"
                        data-sig={s.id}
                        aria-current={s.id === selected ? 'true' : undefined}
                        tabIndex={s.id === selected ? 0 : -1}
                        className={mergeClasses(styles.item, s.id === selected && styles.itemSelected)}
                        onClick={() => select(s.id)}
                      >
                        <Text dir="auto">{signatureLabel(s, i, t, lang)}</Text>
                        {chip && (
                          <Badge appearance="tint" size="small">
                            {t(chip)}
                          </Badge>
                        )}
                      </button>
                    </li>
                  );
                })}
              </ul>
            </div>
            {current && (
              <div className={styles.main}>
                <div className={styles.nameRow}>
                  <Field label={t('sigName')} className={styles.grow}>
                    <Input
                      ref={nameRef}
                      value={current.name}
                      dir="auto"
                      disabled={saving}
                      placeholder={t('sigNumbered', { n: copy.items.indexOf(current) + 1 })}
                      onChange={(_, d) => patch(current.id, { name: d.value })}
                    />
                  </Field>
                  <Button icon={<DeleteRegular />} disabled={saving} onClick={() => void remove()}>
                    {t('sigDelete')}
                  </Button>
                </div>
                <FormatToolbar
                  editor={editor}
                  label={t('signature')}
                  disabled={htmlMode || saving}
                  onLink={() => void link()}
                  onPicture={() => void chooseFile('insert')}
                  pictureWidths={SIGNATURE_PICTURE_WIDTHS}
                  pictureSources={
                    <ToolbarButton aria-label={t('sigPictureFromLink')} icon={<GlobeRegular />} disabled={htmlMode || saving || !editor} onClick={() => void pictureFromLink()} />
                  }
                >
                  <ToolbarDivider />
                  <ToolbarToggleButton
                    name="mode"
                    value="html"
                    aria-label={t('sigHtmlMode')}
                    aria-pressed={htmlMode}
                    icon={<CodeRegular />}
                    disabled={saving}
                    onClick={() => void toggleMode()}
                  >
                    {t('sigHtmlShort')}
                  </ToolbarToggleButton>
                </FormatToolbar>
                <div hidden={htmlMode} className={styles.body}>
                  <EditorContent editor={editor} />
                </div>
                {htmlMode && shownSource && (
                  <>
                    {custom && (
                      <MessageBar intent="info">
                        <MessageBarBody>{t('sigCustomLayout')}</MessageBarBody>
                      </MessageBar>
                    )}
                    <Field label={t('sigHtmlSource')}>
                      <Textarea
                        className={styles.source}
                        dir="ltr"
                        resize="vertical"
                        disabled={saving}
                        value={shownSource.text}
                        onChange={(_, d) => {
                          setSource({ id: current.id, text: d.value, table: shownSource.table });
                          patch(current.id, { html: restoreSource(d.value, shownSource.table) });
                        }}
                      />
                    </Field>
                    <Text weight="semibold">{t('sigPreview')}</Text>
                    {/* sanitised with the same rules as the block that goes into a message */}
                    <div className={styles.preview} dir="auto" dangerouslySetInnerHTML={{ __html: previewHtml(current.html) }} />
                  </>
                )}
              </div>
            )}
          </div>
          <div className={styles.defaults}>
            {defaultsDropdown('defaultNew', t('sigForNew'))}
            {defaultsDropdown('defaultReply', t('sigForReplies'))}
          </div>
        </>
      )}
    </EditorDialog>
  );
}

// The editor works on the copy it took when it opened: a newer record of its account (Save's own answer among
// them) does not render it again.
const OpenSignatureEditor = memo(SignatureEditor, (a, b) => a.account.id === b.account.id && a.onClose === b.onClose);

/** Shows the editor while `signaturesFor` names an existing account, built anew for each account. */
export function SignatureEditorHost() {
  const store = useMailStore();
  const account = useMail((s) => s.accounts.find((a) => a.id === s.signaturesFor) ?? null);
  const close = useCallback(() => store.getState().openSignatures(null), [store]);
  if (!account) return null;
  return <OpenSignatureEditor key={account.id} account={account} onClose={close} />;
}
