// The composer: command row, header fields, option and attachment chips, the body, drop zones and status line.
import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Dropdown,
  Input,
  Link,
  Menu,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  Option,
  SplitButton,
  Tag,
  TagGroup,
  Text,
  makeStyles,
  mergeClasses,
  tokens,
} from '@fluentui/react-components';
import { AttachRegular } from '@fluentui/react-icons/svg/attach';
import { DeleteRegular } from '@fluentui/react-icons/svg/delete';
import { OpenRegular } from '@fluentui/react-icons/svg/open';
import { SendRegular } from '@fluentui/react-icons/svg/send';
import { useEffect, useRef, useState, type DragEvent } from 'react';
import { remotePictureSources } from '../editor/remote_pictures';
import type { ComposeAttachment, ComposeState } from '../compose_state';
import { attachmentBytes } from '../size_estimate';
import { useMail, useMailStore } from '../../mail/store/store_context';
import { AUTOSAVE_MS } from '../../mail/store/compose_actions';
import { formatTime } from '../../shared/format/format_date';
import { formatSize } from '../../shared/format/format_number';
import { useConfirm } from '../../shared/ui/dialogs';
import { useLang, useT } from '../../shared/ui/use_t';
import { AddressInput } from './address_input';
import { ComposeEditor } from './compose_editor';
import { SendLaterDialog } from './send_later_dialog';
import { SignatureBar } from './signature_bar';
import { dropFiles, insertPictureFiles, mayHoldPictures, pickAndAttach } from './dropped_files';
import { EditorStore } from '../editor/editor_store';
import { appendSignature, findSignature, refreshSignature, setSignature } from '../editor/signature_ops';
import { defaultSignature, readSignatures } from '../signatures/signatures';

const useStyles = makeStyles({
  form: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalS, minHeight: '100%', position: 'relative' },
  commands: { display: 'flex', gap: tokens.spacingHorizontalS, alignItems: 'center', flexWrap: 'nowrap', overflow: 'hidden' },
  headers: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalXS, position: 'relative' },
  row: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalS, borderBottom: `1px solid ${tokens.colorNeutralStroke2}`, minHeight: '36px' },
  label: { minWidth: '56px', color: tokens.colorNeutralForeground2 },
  grow: { flexGrow: 1, minWidth: 0 },
  links: { display: 'flex', gap: tokens.spacingHorizontalS },
  bodyArea: { position: 'relative', flexGrow: 1, display: 'flex', flexDirection: 'column' },
  status: { color: tokens.colorNeutralForeground3, minHeight: '20px' },
  overlay: {
    position: 'absolute',
    inset: 0,
    zIndex: 2,
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    border: `2px dashed ${tokens.colorNeutralStroke1}`,
    borderRadius: tokens.borderRadiusLarge,
    backgroundColor: tokens.colorNeutralBackgroundAlpha2,
    color: tokens.colorNeutralForeground1,
    pointerEvents: 'none',
    textAlign: 'center',
  },
  overlayOn: { border: `2px dashed ${tokens.colorBrandStroke1}`, backgroundColor: tokens.colorBrandBackground2, color: tokens.colorBrandForeground1 },
  sizeList: { margin: 0, paddingInlineStart: tokens.spacingHorizontalL },
});

type Zone = 'attach' | 'body' | null;

const hasFiles = (e: DragEvent) => [...(e.dataTransfer?.types ?? [])].includes('Files');

function SizeDialog() {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const store = useMailStore();
  const dialog = useMail((s) => s.sizeDialog);
  const attachments = useMail((s) => s.compose?.attachments ?? []);
  const last = useRef(dialog);
  if (dialog) last.current = dialog;
  const shown = dialog ?? last.current;
  const a = store.getState();
  const largest = attachments
    .map((x, index) => ({ x, index, size: attachmentBytes(x) }))
    .sort((p, q) => q.size - p.size)
    .slice(0, 5);
  return (
    <Dialog open={!!dialog} modalType="alert" onOpenChange={(_e, d) => !d.open && a.closeSizeDialog()}>
      <DialogSurface>
        <DialogBody>
          <DialogTitle>{t('sizeLimitTitle')}</DialogTitle>
          <DialogContent>
            {shown && (
              <>
                <p>{t('sizeLimitBody', { size: formatSize(shown.size, lang), max: formatSize(shown.max, lang) })}</p>
                {!shown.known && <p>{t('sizeLimitUsual', { max: formatSize(shown.max, lang) })}</p>}
                <p>{t('sizeLimitAdvice')}</p>
                {largest.length > 0 && (
                  <ul className={styles.sizeList} aria-label={t('sizeLimitFiles')}>
                    {largest.map(({ x, index, size }) => (
                      <li key={`${index}-${x.filename}`}>
                        <bdi>{x.filename}</bdi> — {formatSize(size, lang)}{' '}
                        <Button size="small" aria-label={t('sizeLimitRemoveFile', { name: x.filename })} onClick={() => a.removeAttachmentToFit(index)}>
                          {t('removeShort')}
                        </Button>
                      </li>
                    ))}
                  </ul>
                )}
                {attachments.length > 5 && <p>{t('sizeLimitMoreFiles', { n: attachments.length - 5 })}</p>}
              </>
            )}
          </DialogContent>
          <DialogActions>
            <Button appearance="primary" onClick={() => a.closeSizeDialog()}>
              {t('sizeLimitBack')}
            </Button>
            {shown?.hasAttachments && <Button onClick={() => a.removeAttachmentsToFit()}>{t('sizeLimitRemove')}</Button>}
          </DialogActions>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}

function attachmentText(x: ComposeAttachment, lang: string): string {
  const size = typeof x.size === 'number' && x.size >= 0 ? formatSize(x.size, lang) : '';
  return size ? `${x.filename} (${size})` : x.filename;
}

export function ComposeForm({ compose }: { compose: ComposeState }) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const store = useMailStore();
  const accounts = useMail((s) => s.accounts);
  const popOut = useMail((s) => s.popOut);
  const { confirm, confirmDialog } = useConfirm();
  const [zone, setZone] = useState<Zone>(null);
  const [laterOpen, setLaterOpen] = useState(false);
  // the dialog opens once the send menu has gone, so the menu's focus handling never hides it
  const [sendMenuOpen, setSendMenuOpen] = useState(false);
  const laterAsked = useRef(false);
  useEffect(() => {
    if (sendMenuOpen || !laterAsked.current) return;
    laterAsked.current = false;
    // the popover lingers while it fades and gives the focus back when it goes: wait for that
    let tries = 0;
    let timer: ReturnType<typeof setTimeout>;
    const check = () => {
      if (document.querySelector('[role="menu"]') && tries++ < 40) timer = setTimeout(check, 30);
      else setLaterOpen(true);
    };
    timer = setTimeout(check, 0);
    return () => clearTimeout(timer);
  }, [sendMenuOpen]);
  const depth = useRef(0);
  const bodyRef = useRef<HTMLDivElement>(null);
  const a = store.getState();
  const sending = compose.sending;
  // a draft from the server is shown like a message in the reading pane: its network pictures wait to be asked
  // for; the form is made again for each compose id, so this is read once per message
  const [blockedPictures] = useState(() =>
    compose.mode === 'draft' && store.getState().prefs.blockExternalImages ? remotePictureSources(compose.html) : []);

  useEffect(() => {
    const timer = setInterval(() => void store.getState().saveDraftNow(), AUTOSAVE_MS);
    return () => clearInterval(timer);
  }, [store]);

  // the signature follows the sending account, and a signature edited meanwhile is shown as saved
  const previousAccount = useRef(compose.accountId);
  const account = accounts.find((x) => x.id === compose.accountId);
  useEffect(() => {
    const before = previousAccount.current;
    previousAccount.current = compose.accountId;
    const editor = EditorStore.getState().editor;
    if (!editor || editor.isDestroyed) return;
    const accountsNow = store.getState().accounts;
    const current = accountsNow.find((x) => x.id === compose.accountId);
    if (before === compose.accountId) {
      const found = findSignature(editor);
      if (found) refreshSignature(editor, readSignatures(current).items.find((x) => x.id === found.id));
      return;
    }
    const reply = compose.inReplyTo !== null || compose.mode === 'reply' || compose.mode === 'replyAll' || compose.mode === 'forward';
    const kind = reply ? 'reply' : 'new';
    const next = defaultSignature(current, kind);
    if (findSignature(editor)) setSignature(editor, next, true);
    else if (next && compose.mode === 'new' && !defaultSignature(accountsNow.find((x) => x.id === before), kind)) appendSignature(editor, next);
  }, [compose.accountId, account?.signatures, account?.signature]);

  const discard = async () => {
    if (compose.dirty && !(await confirm({ title: t('discardConfirm'), confirmLabel: t('discard'), cancelLabel: t('keepEditing') }))) return;
    void store.getState().discardCompose();
  };

  const zoneOf = (e: DragEvent): Zone => {
    const inBody = !!bodyRef.current && bodyRef.current.contains(e.target as Node);
    return inBody && mayHoldPictures(e.dataTransfer) ? 'body' : 'attach';
  };
  const onDragEnter = (e: DragEvent) => {
    if (!hasFiles(e)) return;
    depth.current += 1;
    setZone(zoneOf(e));
  };
  const onDragOver = (e: DragEvent) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    setZone(zoneOf(e));
  };
  const onDragLeave = (e: DragEvent) => {
    if (!hasFiles(e)) return;
    depth.current = Math.max(0, depth.current - 1);
    if (depth.current === 0) setZone(null);
  };
  const onDrop = (e: DragEvent) => {
    const inBody = zone === 'body' || (!!bodyRef.current && bodyRef.current.contains(e.target as Node));
    depth.current = 0;
    setZone(null);
    if (!hasFiles(e) || e.defaultPrevented) return;
    e.preventDefault();
    const files = e.dataTransfer.files?.length
      ? [...e.dataTransfer.files]
      : [...e.dataTransfer.items].map((i) => i.getAsFile()).filter((f): f is File => !!f);
    if (files.length === 0 || store.getState().compose?.sending) return;
    void dropFiles(store, files, inBody ? 'body' : 'other', { x: e.clientX, y: e.clientY });
  };

  const multiple = accounts.length > 1;
  const focusTo = compose.mode === 'new' || compose.mode === 'forward';
  return (
    <div className={styles.form} onDragEnter={onDragEnter} onDragOver={onDragOver} onDragLeave={onDragLeave} onDrop={onDrop}>
      <div className={styles.commands}>
        <Menu positioning="below-end" open={sendMenuOpen} onOpenChange={(_e, d) => setSendMenuOpen(d.open)}>
          <MenuTrigger disableButtonEnhancement>
            {(trigger) => (
              <SplitButton
                appearance="primary"
                icon={<SendRegular />}
                disabled={sending}
                menuButton={{ ...trigger, 'aria-label': t('sendMore'), 'data-send-more': '' } as object}
                primaryActionButton={{ onClick: () => void a.sendCompose(), 'data-send': '' } as object}
              >
                {sending ? t('sending') : t('send')}
              </SplitButton>
            )}
          </MenuTrigger>
          <MenuPopover>
            <MenuList>
              <MenuItem onClick={() => (laterAsked.current = true)}>{t('sendLater')}</MenuItem>
            </MenuList>
          </MenuPopover>
        </Menu>
        <Button icon={<DeleteRegular />} disabled={sending} onClick={() => void discard()}>
          {t('discard')}
        </Button>
        {!popOut && (
          <Button icon={<OpenRegular />} disabled={sending} onClick={() => void a.openComposeWindow()}>
            {t('popOutOpen')}
          </Button>
        )}
        <Button icon={<AttachRegular />} disabled={sending} onClick={() => void pickAndAttach(store)}>
          {t('attachFile')}
        </Button>
      </div>
      <div className={styles.headers}>
        {multiple && (
          <div className={styles.row}>
            <Text className={styles.label} id={`from-${compose.id}`}>
              {t('composeFrom')}
            </Text>
            <Dropdown
              aria-labelledby={`from-${compose.id}`}
              value={accounts.find((x) => x.id === compose.accountId)?.email ?? ''}
              selectedOptions={[compose.accountId]}
              onOptionSelect={(_e, d) => d.optionValue && d.optionValue !== compose.accountId && a.updateCompose({ accountId: d.optionValue })}
              disabled={sending}
            >
              {accounts.map((x) => (
                <Option key={x.id} value={x.id}>
                  {x.email}
                </Option>
              ))}
            </Dropdown>
          </div>
        )}
        <div className={styles.row}>
          <Text className={styles.label}>{t('to')}</Text>
          <div className={styles.grow}>
            <AddressInput label={t('to')} value={compose.to} autoFocus={focusTo} onChange={(to) => a.updateCompose({ to })} />
          </div>
          <span className={styles.links}>
            {!compose.showCc && (
              <Link as="button" onClick={() => a.updateCompose({ showCc: true })}>
                {t('cc')}
              </Link>
            )}
            {!compose.showBcc && (
              <Link as="button" onClick={() => a.updateCompose({ showBcc: true })}>
                {t('bcc')}
              </Link>
            )}
          </span>
        </div>
        {compose.showCc && (
          <div className={styles.row}>
            <Text className={styles.label}>{t('cc')}</Text>
            <div className={styles.grow}>
              <AddressInput label={t('cc')} value={compose.cc} onChange={(cc) => a.updateCompose({ cc })} />
            </div>
          </div>
        )}
        {compose.showBcc && (
          <div className={styles.row}>
            <Text className={styles.label}>{t('bcc')}</Text>
            <div className={styles.grow}>
              <AddressInput label={t('bcc')} value={compose.bcc} onChange={(bcc) => a.updateCompose({ bcc })} />
            </div>
          </div>
        )}
        <div className={styles.row}>
          <Input
            className={styles.grow}
            appearance="underline"
            aria-label={t('subject')}
            placeholder={t('addSubject')}
            value={compose.subject}
            dir="auto"
            onChange={(_e, d) => a.updateCompose({ subject: d.value })}
          />
        </div>
        {(compose.importance !== 'normal' || compose.requestReadReceipt) && (
          <TagGroup
            aria-label={t('composeOptions')}
            onDismiss={(_e, d) => a.updateCompose(d.value === 'receipt' ? { requestReadReceipt: false } : { importance: 'normal' })}
          >
            {compose.importance !== 'normal' && (
              <Tag
                value="importance"
                dismissible
                appearance={compose.importance === 'high' ? 'brand' : 'filled'}
                dismissIcon={{ 'aria-label': t('chipRemove', { name: t(compose.importance === 'high' ? 'importanceHigh' : 'importanceLow') }) }}
              >
                {t(compose.importance === 'high' ? 'importanceHigh' : 'importanceLow')}
              </Tag>
            )}
            {compose.requestReadReceipt && (
              <Tag value="receipt" dismissible dismissIcon={{ 'aria-label': t('chipRemove', { name: t('receiptRequestedChip') }) }}>
                {t('receiptRequestedChip')}
              </Tag>
            )}
          </TagGroup>
        )}
        {compose.attachments.length > 0 && (
          <TagGroup
            aria-label={t('attachFile')}
            onDismiss={(_e, d) => a.updateCompose({ attachments: compose.attachments.filter((_x, i) => String(i) !== d.value) })}
          >
            {compose.attachments.map((x, i) => (
              <Tag key={`${i}-${x.filename}`} value={String(i)} dismissible dismissIcon={{ 'aria-label': t('chipRemove', { name: x.filename }) }}>
                <bdi>{attachmentText(x, lang)}</bdi>
              </Tag>
            ))}
          </TagGroup>
        )}
        {zone && !sending && (
          <div className={mergeClasses(styles.overlay, zone === 'attach' && styles.overlayOn)} data-drop-zone="attach">
            {t('dropFilesHere')}
          </div>
        )}
      </div>
      <div className={styles.bodyArea} ref={bodyRef}>
        <ComposeEditor
          html={compose.html}
          label={t('composeBody')}
          placeholder=""
          focusAtStart={compose.mode !== 'new' && compose.mode !== 'forward'}
          editable={!sending}
          onChange={(html) => store.getState().compose?.id === compose.id && store.getState().updateCompose({ html })}
          onEdit={() => store.getState().compose?.id === compose.id && store.getState().updateCompose({})}
          onPastePictures={(files) => void insertPictureFiles(store, EditorStore.getState().editor, files)}
          blockedPictures={blockedPictures}
        />
        {!sending && <SignatureBar container={bodyRef} />}
        {zone && !sending && (
          <div className={mergeClasses(styles.overlay, zone === 'body' && styles.overlayOn)} data-drop-zone="body">
            <Text weight="semibold">{t('dropPicturesHere')}</Text>
            <Text>{t('dropBodyOthers')}</Text>
          </div>
        )}
      </div>
      <Text size={200} className={styles.status} role="status">
        {compose.savedAt !== null ? t('draftSaved', { time: formatTime(compose.savedAt, lang) }) : ''}
      </Text>
      <SizeDialog />
      <SendLaterDialog
        open={laterOpen}
        onClose={() => setLaterOpen(false)}
        onSchedule={(when) => {
          setLaterOpen(false);
          void store.getState().scheduleCompose(when);
        }}
      />
      {confirmDialog}
    </div>
  );
}
