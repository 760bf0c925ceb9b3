// The reading column: the open conversation, a summary of a multiple selection, the open message, or an
// invitation to pick one. Every mail-supplied text is its own isolated run, so names cannot reorder addresses.
import {
  Badge,
  Button,
  Link,
  Menu,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  MessageBar,
  MessageBarActions,
  MessageBarBody,
  Spinner,
  Text,
  Tooltip,
  makeStyles,
  mergeClasses,
  tokens,
} from '@fluentui/react-components';
import { DismissRegular } from '@fluentui/react-icons/svg/dismiss';
import { DocumentRegular } from '@fluentui/react-icons/svg/document';
import { DocumentPdfRegular } from '@fluentui/react-icons/svg/document-pdf';
import { FolderZipRegular } from '@fluentui/react-icons/svg/folder-zip';
import { ImageRegular } from '@fluentui/react-icons/svg/image';
import { MoreHorizontalRegular } from '@fluentui/react-icons/svg/more-horizontal';
import { ChevronUpRegular } from '@fluentui/react-icons/svg/chevron-up';
import { ArrowReplyRegular } from '@fluentui/react-icons/svg/arrow-reply';
import { ArrowReplyAllRegular } from '@fluentui/react-icons/svg/arrow-reply-all';
import { ArrowForwardRegular } from '@fluentui/react-icons/svg/arrow-forward';
import { ComposePane } from '../../compose/views/compose_pane';
import type { ComposeMode } from '../../compose/compose_state';
import { useEffect, useMemo, useRef, useState, type ReactElement } from 'react';
import type { Attachment, MessageDetail, MessageSummary } from '../../desktop/types';
import { describeError } from '../../i18n/describe_error';
import { addressLabel } from '../../shared/address/address_text';
import { displaySubject } from '../../shared/address/subject';
import { isolateLtr } from '../../shared/format/bidi';
import { formatFullDate, formatListDate, formatWhen } from '../../shared/format/format_date';
import { formatNumber, formatSize } from '../../shared/format/format_number';
import { SenderAvatar } from '../../shared/ui/sender_avatar';
import { useIsDark, useLang, useT } from '../../shared/ui/use_t';
import { accountCategories, messageCategories } from '../categories/categories';
import { MessageFrame } from '../render/message_frame';
import { renderMessageBody } from '../render/render_message_body';
import { printOpenMessage, saveOpenMessageAs } from '../print/print_open_message';
import { conversationViewActive, visibleThreads } from '../store/selectors';
import type { MessageThread } from '../threads/thread_messages';
import { activeAccount, findMessage } from '../store/store_helpers';
import { useMail, useMailStore } from '../store/store_context';
import { detailKey, type ConversationState } from '../store/store_types';
import { stripReplyPrefixes } from '../threads/subject_key';
import { CategoryChips } from './message_list';
import { listSeparator, recipientsText } from './row_text';
import { pendingReceipt, unsubscribeUrl } from './read_receipt';

const NO_THREADS: MessageThread[] = [];

const useStyles = makeStyles({
  pane: {
    flexGrow: 1,
    minWidth: 0,
    minHeight: 0,
    overflowY: 'auto',
    boxSizing: 'border-box',
    padding: `${tokens.spacingVerticalL} ${tokens.spacingHorizontalXL}`,
    outline: 'none',
    textAlign: 'start',
    backgroundColor: tokens.colorNeutralBackground1,
  },
  empty: {
    height: '100%',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    gap: tokens.spacingVerticalS,
    color: tokens.colorNeutralForeground2,
    textAlign: 'center',
  },
  subject: { display: 'block', marginBottom: tokens.spacingVerticalM, overflowWrap: 'anywhere' },
  view: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalM },
  // in a narrow pane the buttons and the date move below the sender rather than squeeze it to a few letters
  header: { display: 'flex', flexWrap: 'wrap', gap: tokens.spacingHorizontalM, alignItems: 'flex-start' },
  who: { flex: '1 1 14em', minWidth: 0, display: 'flex', flexDirection: 'column', gap: '2px' },
  // the name gives way first (cut with an ellipsis); the address moves to a line of its own rather than break,
  // and breaks only where it is wider than the whole column
  whoLine: { display: 'flex', flexWrap: 'wrap', alignItems: 'baseline', columnGap: tokens.spacingHorizontalXS, minWidth: 0 },
  name: { minWidth: 0, maxWidth: '100%', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  address: { color: tokens.colorNeutralForeground2, minWidth: 0, maxWidth: '100%', overflowWrap: 'anywhere' },
  recipients: { color: tokens.colorNeutralForeground2, fontSize: tokens.fontSizeBase200, overflowWrap: 'anywhere' },
  tools: { display: 'flex', flexDirection: 'column', alignItems: 'flex-end', gap: tokens.spacingVerticalXS, flexShrink: 0, marginInlineStart: 'auto' },
  toolRow: { display: 'flex' },
  date: { color: tokens.colorNeutralForeground2, fontSize: tokens.fontSizeBase200 },
  tiles: { display: 'flex', flexWrap: 'wrap', gap: tokens.spacingHorizontalS },
  tile: {
    width: '232px',
    height: '52px',
    boxSizing: 'border-box',
    display: 'flex',
    alignItems: 'center',
    gap: tokens.spacingHorizontalS,
    paddingInlineStart: tokens.spacingHorizontalS,
    border: `1px solid ${tokens.colorNeutralStroke1}`,
    borderRadius: tokens.borderRadiusMedium,
    backgroundColor: tokens.colorNeutralBackground1,
  },
  tileOpen: {
    flexGrow: 1,
    minWidth: 0,
    height: '100%',
    display: 'flex',
    alignItems: 'center',
    gap: tokens.spacingHorizontalS,
    border: 'none',
    background: 'none',
    color: 'inherit',
    font: 'inherit',
    textAlign: 'start',
    cursor: 'pointer',
    padding: 0,
  },
  tileText: { minWidth: 0, display: 'flex', flexDirection: 'column' },
  fileName: { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  fileSize: { fontSize: tokens.fontSizeBase200, color: tokens.colorNeutralForeground2 },
  bottom: { display: 'flex', gap: tokens.spacingHorizontalS },
  convHead: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalS, flexWrap: 'wrap', marginBottom: tokens.spacingVerticalS },
  card: {
    display: 'flex',
    width: '100%',
    gap: tokens.spacingHorizontalS,
    alignItems: 'center',
    padding: tokens.spacingHorizontalM,
    border: `1px solid ${tokens.colorNeutralStroke2}`,
    borderRadius: tokens.borderRadiusMedium,
    background: tokens.colorNeutralBackground1,
    color: 'inherit',
    font: 'inherit',
    textAlign: 'start',
    cursor: 'pointer',
    ':hover': { backgroundColor: tokens.colorSubtleBackgroundHover },
  },
  cardText: { flexGrow: 1, minWidth: 0, display: 'flex', flexDirection: 'column' },
  cardPreview: { color: tokens.colorNeutralForeground2, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', fontSize: tokens.fontSizeBase200 },
  expanded: {
    padding: tokens.spacingHorizontalM,
    border: `1px solid ${tokens.colorNeutralStroke2}`,
    borderRadius: tokens.borderRadiusMedium,
  },
  stack: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalS },
  bold: { fontWeight: tokens.fontWeightSemibold },
  closeRow: { display: 'flex', justifyContent: 'flex-end' },
});

function fileIcon(mime: string) {
  const type = mime.toLowerCase();
  if (type.includes('pdf')) return DocumentPdfRegular;
  if (type.startsWith('image/')) return ImageRegular;
  if (['zip', 'compressed', 'rar', '7z'].some((k) => type.includes(k))) return FolderZipRegular;
  return DocumentRegular;
}

function AttachmentTile({ accountId, msg, attachment }: { accountId: string; msg: MessageDetail; attachment: Attachment }) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const store = useMailStore();
  const name = attachment.filename?.trim() || t('attachFile');
  const Icon = fileIcon(attachment.mimeType);
  const run = async (work: 'open' | 'save') => {
    const s = store.getState();
    if (!s.api) return;
    try {
      if (work === 'open') await s.api.openAttachment(accountId, msg.folder, msg.uid, attachment);
      else await s.api.saveAttachment(accountId, msg.folder, msg.uid, attachment);
    } catch (err) {
      s.notify({ title: describeError(err, s.t), intent: 'error' });
    }
  };
  return (
    <div className={styles.tile} data-attachment>
      <button type="button" className={styles.tileOpen} onClick={() => void run('open')} title={name}>
        <Icon fontSize={24} aria-hidden />
        <span className={styles.tileText}>
          <span className={styles.fileName}>
            <bdi>{name}</bdi>
          </span>
          <span className={styles.fileSize}>{formatSize(attachment.size, lang)}</span>
        </span>
      </button>
      <Menu>
        <MenuTrigger disableButtonEnhancement>
          <Button appearance="subtle" icon={<MoreHorizontalRegular />} aria-label={`${t('more')}: ${name}`} />
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            <MenuItem onClick={() => void run('open')}>{t('open')}</MenuItem>
            <MenuItem onClick={() => void run('save')}>{t('download')}</MenuItem>
          </MenuList>
        </MenuPopover>
      </Menu>
    </div>
  );
}

/** Current flags: the list row's when loaded (they follow optimistic changes), else the detail's. */
function useCurrentFlags(accountId: string, msg: MessageSummary) {
  return useMail((s) => findMessage(s, accountId, { folder: msg.folder, uid: msg.uid })?.flags ?? msg.flags);
}

function ReceiptBar({ accountId, msg }: { accountId: string; msg: MessageDetail }) {
  const t = useT();
  const store = useMailStore();
  const flags = useCurrentFlags(accountId, msg);
  const role = useMail((s) => (s.folders[accountId] ?? []).find((f) => f.path === msg.folder)?.role ?? null);
  const email = useMail((s) => s.accounts.find((a) => a.id === accountId)?.email ?? '');
  const mode = useMail((s) => s.prefs.readReceipts);
  const answered = store.getState().receiptAnswered(msg);
  const request = pendingReceipt(msg, flags.mdnSent, role, email, answered);
  const [busy, setBusy] = useState(false);
  const autoSent = useRef<string | null>(null);
  const key = `${accountId}\u0001${msg.folder}\u0001${msg.uid}`;
  useEffect(() => {
    if (mode !== 'always' || !request || request.suspicious || autoSent.current === key) return;
    autoSent.current = key;
    void store.getState().answerReadReceipt(msg, true, true);
  }, [mode, request, key, msg, store]);
  if (!request || mode === 'never' || (mode === 'always' && !request.suspicious)) return null;
  const text = !request.suspicious
    ? t('receiptAsked')
    : t(msg.readReceiptMatchesSender ? 'receiptAskedBulk' : 'receiptAskedThirdParty', { address: isolateLtr(request.address) });
  const answer = async (send: boolean) => {
    setBusy(true);
    try {
      await store.getState().answerReadReceipt(msg, send, false, send && request.suspicious ? request.address : null);
    } finally {
      setBusy(false);
    }
  };
  return (
    <MessageBar intent={request.suspicious ? 'warning' : 'info'} data-receipt-bar>
      <MessageBarBody>{text}</MessageBarBody>
      <MessageBarActions>
        <Button size="small" disabled={busy} onClick={() => void answer(true)}>
          {t('receiptSend')}
        </Button>
        <Button size="small" disabled={busy} onClick={() => void answer(false)}>
          {t('receiptDontSend')}
        </Button>
      </MessageBarActions>
    </MessageBar>
  );
}

export function MessageView({ accountId, msg, onCollapse }: { accountId: string; msg: MessageDetail; onCollapse?: () => void }) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const dark = useIsDark();
  const store = useMailStore();
  const a = store.getState();
  const flags = useCurrentFlags(accountId, msg);
  const remoteKey = detailKey(accountId, msg.folder, msg.uid);
  const allowed = useMail((s) => s.allowRemote[remoteKey] === true);
  const blockPref = useMail((s) => s.prefs.blockExternalImages);
  const inSent = useMail((s) => (s.folders[accountId] ?? []).find((f) => f.path === msg.folder)?.role === 'sent');
  const allowRemote = allowed || !blockPref;
  const bodyless = msg.smime === 'encrypted' || msg.smime === 'opaqueSigned';
  const body = useMemo(() => (bodyless ? null : renderMessageBody(msg, allowRemote)), [msg, allowRemote, bodyless]);
  const subject = displaySubject(msg, t);
  const sender = addressLabel(msg.from);
  const hasName = !!msg.from?.name?.trim();
  const unsubscribe = unsubscribeUrl(msg.listUnsubscribe);
  const ref = { folder: msg.folder, uid: msg.uid };
  const encrypted = msg.smime === 'encrypted';
  const answer = (mode: ComposeMode) => {
    if (!encrypted) void store.getState().startCompose(mode, ref);
  };
  const answerButton = (mode: ComposeMode, label: string, icon: ReactElement) => (
    <Tooltip content={encrypted ? t('smimeNoReply') : label} relationship={encrypted ? 'description' : 'label'}>
      <Button appearance="subtle" icon={icon} aria-label={label} aria-disabled={encrypted || undefined} onClick={() => answer(mode)} />
    </Tooltip>
  );
  return (
    <article className={styles.view} aria-label={subject}>
      <div className={styles.header}>
        <SenderAvatar name={msg.from?.name} email={msg.from?.email} size={40} />
        <div className={styles.who}>
          <span className={styles.whoLine}>
            <Text weight="bold" className={styles.name} title={sender || undefined}>
              <bdi>{sender || '?'}</bdi>
            </Text>
            {hasName && (
              // the brackets inside the left-to-right run, so Arabic text around them cannot mirror them
              <bdi dir="ltr" className={styles.address} data-sender-address>
                {`<${msg.from!.email}>`}
              </bdi>
            )}
            {onCollapse && inSent && (
              <Badge appearance="tint" size="small">
                {t('convSent')}
              </Badge>
            )}
            {unsubscribe && (
              <Link as="button" onClick={() => a.api?.openLink(unsubscribe)}>
                {t('unsubscribe')}
              </Link>
            )}
          </span>
          {msg.to.length > 0 && (
            <span className={styles.recipients}>
              {t('to')}: <bdi>{recipientsText(msg.to)}</bdi>
            </span>
          )}
          {msg.cc.length > 0 && (
            <span className={styles.recipients}>
              {t('cc')}: <bdi>{recipientsText(msg.cc)}</bdi>
            </span>
          )}
        </div>
        <div className={styles.tools}>
          <div className={styles.toolRow}>
            {answerButton('reply', t('reply'), <ArrowReplyRegular />)}
            {answerButton('replyAll', t('replyAll'), <ArrowReplyAllRegular />)}
            {answerButton('forward', t('forward'), <ArrowForwardRegular />)}
            <Menu>
              <MenuTrigger disableButtonEnhancement>
                <Button appearance="subtle" icon={<MoreHorizontalRegular />} aria-label={t('more')} title={t('more')} />
              </MenuTrigger>
              <MenuPopover>
                <MenuList>
                  <MenuItem onClick={() => void a.remove([ref])}>{t('delete')}</MenuItem>
                  <MenuItem onClick={() => void a.setFlags([ref], { seen: false })}>{t('markUnread')}</MenuItem>
                  <MenuItem onClick={() => void a.setFlags([ref], { flagged: !flags.flagged })}>
                    {flags.flagged ? t('unflag') : t('flag')}
                  </MenuItem>
                  <MenuItem onClick={() => void printOpenMessage(store.getState(), accountId, msg)}>{t('print')}</MenuItem>
                  <MenuItem onClick={() => void saveOpenMessageAs(store.getState(), accountId, msg)}>{t('saveAsEml')}</MenuItem>
                </MenuList>
              </MenuPopover>
            </Menu>
            {onCollapse && (
              <Button appearance="subtle" icon={<ChevronUpRegular />} aria-label={t('convCollapseMessage')} title={t('convCollapseMessage')} onClick={onCollapse} />
            )}
          </div>
          {msg.date && <span className={styles.date}>{formatFullDate(msg.date, lang)}</span>}
        </div>
      </div>
      {msg.importance === 'high' && (
        <MessageBar intent="warning">
          <MessageBarBody>{t('importanceHighBar')}</MessageBarBody>
        </MessageBar>
      )}
      {msg.importance === 'low' && (
        <MessageBar intent="info">
          <MessageBarBody>{t('importanceLowBar')}</MessageBarBody>
        </MessageBar>
      )}
      {msg.smime === 'signed' && (
        <MessageBar intent="info">
          <MessageBarBody>{t('smimeSignedBar')}</MessageBarBody>
        </MessageBar>
      )}
      {msg.smime === 'encrypted' && (
        <MessageBar intent="warning">
          <MessageBarBody>{t('smimeEncryptedBar')}</MessageBarBody>
        </MessageBar>
      )}
      {msg.smime === 'opaqueSigned' && (
        <MessageBar intent="warning">
          <MessageBarBody>{t('smimeOpaqueSignedBar')}</MessageBarBody>
        </MessageBar>
      )}
      <ReceiptBar accountId={accountId} msg={msg} />
      {msg.sendAt && (
        <MessageBar intent="info">
          <MessageBarBody>{t('scheduledFor', { when: formatWhen(msg.sendAt, lang) })}</MessageBarBody>
        </MessageBar>
      )}
      {body && body.blocked > 0 && !allowRemote && (
        <MessageBar intent="info" data-blocked-bar>
          <MessageBarBody>{t('blockedImages')}</MessageBarBody>
          <MessageBarActions>
            <Link as="button" onClick={() => a.allowRemoteFor(remoteKey)}>
              {t('showImages')}
            </Link>
          </MessageBarActions>
        </MessageBar>
      )}
      {msg.attachments.filter((x) => !x.inline).length > 0 && (
        <div className={styles.tiles} role="group" aria-label={t('attachments', { n: msg.attachments.filter((x) => !x.inline).length })}>
          {msg.attachments
            .filter((x) => !x.inline)
            .map((x) => (
              <AttachmentTile key={x.id} accountId={accountId} msg={msg} attachment={x} />
            ))}
        </div>
      )}
      {body && <MessageFrame doc={body.doc} dark={dark} title={subject} />}
      <div className={styles.toolRow}>
        <Button icon={<ArrowReplyRegular />} aria-disabled={encrypted || undefined} title={encrypted ? t('smimeNoReply') : undefined} onClick={() => answer('reply')}>
          {t('reply')}
        </Button>
        <Button icon={<ArrowForwardRegular />} aria-disabled={encrypted || undefined} title={encrypted ? t('smimeNoReply') : undefined} onClick={() => answer('forward')}>
          {t('forward')}
        </Button>
      </div>
    </article>
  );
}

function ConversationView({ conversation }: { conversation: ConversationState }) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const store = useMailStore();
  const order = useMail((s) => s.prefs.conversationOrder);
  const details = useMail((s) => s.details);
  const openUid = useMail((s) => s.openUid);
  const openFolder = useMail((s) => s.openFolder);
  const account = useMail((s) => s.accounts.find((a) => a.id === conversation.accountId));
  const sentPath = useMail((s) => (s.folders[conversation.accountId] ?? []).find((f) => f.role === 'sent')?.path ?? null);
  const listRef = useRef<HTMLDivElement>(null);
  const messages = order === 'newestOnTop' ? [...conversation.messages].reverse() : conversation.messages;
  const newest = conversation.messages[conversation.messages.length - 1];
  const heading = newest ? stripReplyPrefixes(newest.subject ?? '').trim() || displaySubject(newest, t) : '';
  const inFolder = conversation.messages.filter((m) => m.folder === conversation.folder).length;
  const categories = messageCategories(
    conversation.messages.flatMap((m) => m.flags.keywords),
    accountCategories(account),
    lang,
  );
  const own = account?.email.toLowerCase() ?? '';
  useEffect(() => {
    listRef.current?.querySelector('[data-anchor="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [conversation.id, conversation.anchor.folder, conversation.anchor.uid, order]);
  return (
    <div ref={listRef}>
      <div className={styles.convHead}>
        <Text as="h2" size={500} weight="semibold">
          <bdi>{heading}</bdi>
        </Text>
        {conversation.loading && <Spinner size="extra-tiny" aria-label={t('loading')} />}
        <Text size={200}>
          {t('convMessages', { n: conversation.messages.length })}
          {inFolder < conversation.messages.length && ` (${t('convInFolder', { n: inFolder })})`}
        </Text>
      </div>
      <CategoryChips categories={categories} />
      <div className={styles.stack}>
        {messages.map((m) => {
          const key = `${m.folder}\u0001${m.uid}`;
          const expanded = conversation.expanded.includes(key);
          const anchor = conversation.anchor.folder === m.folder && conversation.anchor.uid === m.uid;
          const active = openUid === m.uid && openFolder === m.folder;
          const detail = details[detailKey(conversation.accountId, m.folder, m.uid)];
          const me = own !== '' && m.from?.email.toLowerCase() === own;
          const sender = me ? t('convMe') : addressLabel(m.from) || '—';
          const summary = [!m.flags.seen ? t('unread') : '', sender, m.date ? formatListDate(m.date, lang) : '', m.preview.trim()]
            .filter(Boolean)
            .join(listSeparator(lang));
          return (
            <div key={key} data-anchor={anchor ? 'true' : 'false'} data-active={active ? 'true' : 'false'}>
              {!expanded ? (
                <button
                  type="button"
                  className={styles.card}
                  aria-label={`${t('convExpandMessage')}: ${summary}`}
                  onClick={() => store.getState().toggleConversationMessage(m)}
                >
                  <SenderAvatar name={me ? null : m.from?.name} email={m.from?.email} size={28} />
                  <span className={styles.cardText}>
                    <span className={mergeClasses(!m.flags.seen && styles.bold)}>
                      <bdi>{sender}</bdi>
                      {sentPath !== null && m.folder === sentPath && (
                        <>
                          {' '}
                          <Badge appearance="tint" size="small">
                            {t('convSent')}
                          </Badge>
                        </>
                      )}
                    </span>
                    <span className={styles.cardPreview}>
                      <bdi>{m.preview}</bdi>
                    </span>
                  </span>
                  <Text size={200}>{m.date ? formatListDate(m.date, lang) : ''}</Text>
                </button>
              ) : detail ? (
                <div className={styles.expanded}>
                  <MessageView accountId={conversation.accountId} msg={detail} onCollapse={() => store.getState().toggleConversationMessage(m)} />
                </div>
              ) : (
                <div className={styles.expanded}>
                  <Spinner size="tiny" label={t('loading')} />
                </div>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function ReadingPane() {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const store = useMailStore();
  const compose = useMail((s) => s.compose);
  const conversation = useMail((s) => s.conversation);
  const accountId = useMail(activeAccount);
  const openUid = useMail((s) => s.openUid);
  const openFolder = useMail((s) => s.openFolder);
  const selected = useMail((s) => s.selected);
  const detailError = useMail((s) => s.detailError);
  const readingPane = useMail((s) => s.prefs.readingPane);
  const threadMode = useMail(conversationViewActive);
  const threads = useMail((s) => (conversationViewActive(s) ? visibleThreads(s) : NO_THREADS));
  const account = useMail((s) => s.accounts.find((a) => a.id === activeAccount(s)));
  const detail = useMail((s) => (accountId && s.openUid !== null && s.openFolder !== null ? s.details[detailKey(accountId, s.openFolder, s.openUid)] : undefined));
  const rowKeywords = useMail((s) =>
    accountId && openFolder !== null && openUid !== null ? findMessage(s, accountId, { folder: openFolder, uid: openUid })?.flags.keywords : undefined,
  );
  const a = store.getState();
  let content;
  if (compose) {
    content = <ComposePane />;
  } else if (conversation && conversation.messages.length > 1 && openUid !== null && accountId) {
    content = <ConversationView conversation={conversation} />;
  } else if (selected.length > 1) {
    let count = selected.length;
    if (threadMode) {
      const keys = new Set(selected.map((r) => `${r.folder}\u0001${r.uid}`));
      const whole = threads.filter((th) => th.messages.every((m) => keys.has(`${m.folder}\u0001${m.uid}`))).length;
      if (whole > 0) count = whole;
    }
    content = (
      <div className={styles.empty}>
        <Text size={500} weight="semibold">
          {t('select')}: {formatNumber(count, lang)}
        </Text>
        <div className={styles.bottom}>
          <Button onClick={() => void a.remove(selected)}>{t('delete')}</Button>
          <Button onClick={() => void a.setFlags(selected, { seen: true })}>{t('markRead')}</Button>
          <Button onClick={() => a.clearSelection()}>{t('cancel')}</Button>
        </div>
      </div>
    );
  } else if (openUid !== null && detailError) {
    content = (
      <MessageBar intent="error">
        <MessageBarBody>{detailError}</MessageBarBody>
      </MessageBar>
    );
  } else if (openUid !== null && accountId) {
    content = detail ? (
      <>
        <Text as="h2" size={500} weight="semibold" className={styles.subject}>
          <bdi>{displaySubject(detail, t)}</bdi>
        </Text>
        <CategoryChips categories={messageCategories(rowKeywords ?? detail.flags.keywords, accountCategories(account), lang)} />
        <MessageView accountId={accountId} msg={detail} />
      </>
    ) : (
      <Spinner size="small" label={t('loading')} />
    );
  } else {
    content = (
      <div className={styles.empty}>
        <Text size={500} weight="semibold">
          {t('selectItem')}
        </Text>
        <Text>{t('nothingSelected')}</Text>
      </div>
    );
  }
  return (
    <section className={styles.pane} data-reading-pane tabIndex={-1} aria-label={t('readingPane')}>
      {readingPane === 'off' && !compose && openUid !== null && (
        <div className={styles.closeRow}>
          <Tooltip content={t('close')} relationship="label">
            <Button appearance="subtle" icon={<DismissRegular />} onClick={() => a.clearSelection()} />
          </Tooltip>
        </div>
      )}
      {content}
    </section>
  );
}
