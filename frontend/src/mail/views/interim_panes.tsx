// Plain panes that hold the places of the folder pane, the message list and the reading pane until those land:
// enough to pick a folder, see its first page and open a message.
import { Button, Spinner, Text, makeStyles, mergeClasses, tokens } from '@fluentui/react-components';
import { folderLabel } from '../folders/folder_label';
import { buildFolderTree } from '../folders/folder_tree';
import { displaySubject } from '../../shared/address/subject';
import { addressLabel } from '../../shared/address/address_text';
import { formatListDate } from '../../shared/format/format_date';
import { useLang, useT } from '../../shared/ui/use_t';
import { visibleMessages } from '../store/selectors';
import { pageOf } from '../store/store_helpers';
import { useMail } from '../store/store_context';
import { detailKey } from '../store/store_types';

const useStyles = makeStyles({
  folders: {
    width: '240px',
    flexShrink: 0,
    overflowY: 'auto',
    padding: tokens.spacingVerticalS,
    boxSizing: 'border-box',
    borderInlineEndWidth: '1px',
    borderInlineEndStyle: 'solid',
    borderInlineEndColor: tokens.colorNeutralStroke2,
  },
  account: { display: 'block', padding: `${tokens.spacingVerticalS} ${tokens.spacingHorizontalS}`, color: tokens.colorNeutralForeground2 },
  folder: { width: '100%', justifyContent: 'flex-start' },
  list: { flexGrow: 1, minWidth: 0, minHeight: 0, overflowY: 'auto', margin: 0, padding: 0, listStyle: 'none' },
  row: {
    display: 'block',
    width: '100%',
    textAlign: 'start',
    padding: `${tokens.spacingVerticalS} ${tokens.spacingHorizontalM}`,
    border: 'none',
    borderBottom: `1px solid ${tokens.colorNeutralStroke3}`,
    background: 'none',
    color: 'inherit',
    font: 'inherit',
    cursor: 'pointer',
    ':hover': { backgroundColor: tokens.colorSubtleBackgroundHover },
  },
  rowGrid: { display: 'grid', gridTemplateColumns: '1fr auto', columnGap: tokens.spacingHorizontalS, rowGap: tokens.spacingVerticalXXS },
  rowOpen: { backgroundColor: tokens.colorSubtleBackgroundSelected },
  unread: { fontWeight: tokens.fontWeightSemibold },
  subject: { gridColumn: '1 / span 2', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  empty: { padding: tokens.spacingHorizontalXL, color: tokens.colorNeutralForeground3 },
  reading: { flexGrow: 1, minWidth: 0, minHeight: 0, overflowY: 'auto', padding: tokens.spacingHorizontalXL, boxSizing: 'border-box' },
  body: { whiteSpace: 'pre-wrap', marginTop: tokens.spacingVerticalM },
});

export function FolderPane() {
  const styles = useStyles();
  const t = useT();
  const accounts = useMail((s) => s.accounts);
  const folders = useMail((s) => s.folders);
  const order = useMail((s) => s.prefs.folderOrder);
  const current = useMail((s) => s.current);
  const selectFolder = useMail((s) => s.selectFolder);
  return (
    <nav className={styles.folders} aria-label={t('folders')}>
      {accounts.map((account) => (
        <div key={account.id}>
          <Text className={styles.account} size={200}>
            <bdi>{account.displayName || account.email}</bdi>
          </Text>
          {buildFolderTree(folders[account.id] ?? [], order[account.id]).map(({ folder, depth }) => {
            const on = current?.accountId === account.id && current.folder === folder.path;
            return (
              <Button
                key={folder.path}
                appearance={on ? 'secondary' : 'subtle'}
                className={styles.folder}
                style={{ paddingInlineStart: 8 + depth * 16 }}
                aria-current={on ? 'true' : undefined}
                onClick={() => selectFolder(account.id, folder.path)}
              >
                <bdi>{folderLabel(folder, t)}</bdi>
              </Button>
            );
          })}
        </div>
      ))}
    </nav>
  );
}

export function MessageListPane() {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const messages = useMail(visibleMessages);
  const page = useMail((s) => (s.current ? pageOf(s, s.current.accountId, s.current.folder) : undefined));
  const searching = useMail((s) => s.search?.loading ?? false);
  const hasSearch = useMail((s) => s.search !== null);
  const openUid = useMail((s) => s.openUid);
  const openFolder = useMail((s) => s.openFolder);
  const select = useMail((s) => s.select);
  const waiting = page ? page.loading : !searching && !hasSearch;
  if ((waiting || searching) && messages.length === 0) return <Spinner className={styles.empty} label={t('loading')} />;
  if (page?.error && messages.length === 0) return <Text className={styles.empty} role="alert">{page.error}</Text>;
  if (messages.length === 0) return <Text className={styles.empty}>{t('emptyFolderTitle')}</Text>;
  return (
    <ul className={styles.list} aria-label={t('mail')} data-message-list>
      {messages.map((m) => (
        <li key={`${m.folder}\u0001${m.uid}`}>
          <button
            type="button"
            className={mergeClasses(styles.row, m.uid === openUid && m.folder === openFolder && styles.rowOpen, !m.flags.seen && styles.unread)}
            onClick={() => select(m.uid, 'single', m.folder)}
          >
            <span className={styles.rowGrid}>
              <span>
                <bdi>{addressLabel(m.from) || '?'}</bdi>
              </span>
              <Text size={200}>{m.date ? formatListDate(m.date, lang) : ''}</Text>
              <span className={styles.subject}>
                <bdi>{displaySubject(m, t)}</bdi>
              </span>
            </span>
          </button>
        </li>
      ))}
    </ul>
  );
}

export function ReadingPane() {
  const styles = useStyles();
  const t = useT();
  const detail = useMail((s) => {
    const account = s.search?.accountId ?? s.current?.accountId;
    return account && s.openUid !== null && s.openFolder !== null ? s.details[detailKey(account, s.openFolder, s.openUid)] : undefined;
  });
  const error = useMail((s) => s.detailError);
  const open = useMail((s) => s.openUid !== null);
  return (
    <section className={styles.reading} data-reading-pane tabIndex={-1} aria-label={t('readingPane')}>
      {!open ? (
        <Text className={styles.empty}>{t('nothingSelected')}</Text>
      ) : error ? (
        <Text role="alert">{error}</Text>
      ) : !detail ? (
        <Spinner size="small" />
      ) : (
        <>
          <Text as="h2" block size={500} weight="semibold">
            <bdi>{displaySubject(detail, t)}</bdi>
          </Text>
          <Text as="p" block>
            <bdi>{addressLabel(detail.from)}</bdi>
          </Text>
          <Text as="p" block className={styles.body}>
            {detail.text ?? ''}
          </Text>
        </>
      )}
    </section>
  );
}
