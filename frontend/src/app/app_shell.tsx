// The main window's frame: a splash while the store starts, the sign-in page without accounts, else the header,
// the app bar and the workspace. Later panes, the ribbon and the dialogs mount into it as they land.
import { Spinner, makeStyles, mergeClasses, tokens } from '@fluentui/react-components';
import { FolderPane } from '../mail/views/folder_pane';
import { MessageListPane } from '../mail/views/message_list';
import { ReadingPane } from '../mail/views/reading_pane';
import { useMail, useMailStore } from '../mail/store/store_context';
import { PeopleView } from '../people/people_view';
import { CategoriesDialog } from '../mail/views/categories_dialog';
import { SnoozeDialog } from '../mail/views/snooze_views';
import { AutoReplyDialog } from '../rules/auto_reply_dialog';
import { RulesDialog } from '../rules/rules_dialog';
import { SettingsPanel } from '../settings/settings_panel';
import { SignatureEditorHost } from '../compose/signatures/signature_editor';
import { AppTile } from '../shared/ui/logo';
import { useT } from '../shared/ui/use_t';
import { AppBar } from './app_bar';
import { HeaderBar } from './header_bar';
import { useGlobalShortcuts } from './keyboard_shortcuts';
import { Ribbon } from './ribbon/ribbon';
import { AddAccountDialog, SignInPage } from './sign_in';

const useStyles = makeStyles({
  splash: {
    height: '100%',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    gap: tokens.spacingVerticalXL,
  },
  shell: { height: '100%', display: 'grid', gridTemplateRows: '48px 1fr', overflow: 'hidden' },
  body: { display: 'flex', minHeight: 0 },
  workspace: { flexGrow: 1, display: 'flex', flexDirection: 'column', minWidth: 0, minHeight: 0 },
  panes: { flexGrow: 1, display: 'flex', minHeight: 0 },
  right: { display: 'flex', flexGrow: 1, minWidth: 0 },
  bottom: { display: 'flex', flexDirection: 'column', flexGrow: 1, minWidth: 0 },
  list: {
    display: 'flex',
    flexDirection: 'column',
    minWidth: 0,
    minHeight: 0,
    borderInlineEndWidth: '1px',
    borderInlineEndStyle: 'solid',
    borderInlineEndColor: tokens.colorNeutralStroke2,
  },
  listBottom: {
    flexBasis: '45%',
    borderInlineEndWidth: '0',
    borderBottomWidth: '1px',
    borderBottomStyle: 'solid',
    borderBottomColor: tokens.colorNeutralStroke2,
  },
  listAlone: { flexGrow: 1, borderInlineEndWidth: '0' },
});

export function Splash() {
  const styles = useStyles();
  const t = useT();
  return (
    <div className={styles.splash} role="status" aria-busy="true" aria-label={t('loading')}>
      <AppTile size={88} title={t('appLogoLabel')} />
      <Spinner size="small" />
    </div>
  );
}

function MailPanes() {
  const styles = useStyles();
  const folderPaneOpen = useMail((s) => s.prefs.folderPaneOpen);
  const readingPane = useMail((s) => s.prefs.readingPane);
  const listWidth = useMail((s) => s.prefs.listWidth);
  const showing = useMail((s) => s.openUid !== null || s.compose !== null);
  let panes;
  if (readingPane === 'right') {
    panes = (
      <div className={styles.right}>
        <div className={styles.list} style={{ width: listWidth, flexShrink: 0 }}>
          <MessageListPane />
        </div>
        <ReadingPane />
      </div>
    );
  } else if (readingPane === 'bottom') {
    panes = (
      <div className={styles.bottom}>
        <div className={mergeClasses(styles.list, styles.listBottom)}>
          <MessageListPane />
        </div>
        <ReadingPane />
      </div>
    );
  } else {
    panes = showing ? (
      <ReadingPane />
    ) : (
      <div className={mergeClasses(styles.list, styles.listAlone)}>
        <MessageListPane />
      </div>
    );
  }
  return (
    <div className={styles.panes} data-reading={readingPane}>
      {folderPaneOpen && <FolderPane />}
      {panes}
    </div>
  );
}

export function AppShell() {
  const ready = useMail((s) => s.ready);
  return ready ? <ReadyShell /> : <Splash />;
}

function ShortcutKeys() {
  useGlobalShortcuts(useMailStore());
  return null;
}

function ReadyShell() {
  const styles = useStyles();
  const hasAccount = useMail((s) => s.accounts.length > 0);
  const view = useMail((s) => s.view);
  if (!hasAccount) return <SignInPage />;
  return (
    <div className={styles.shell}>
      <ShortcutKeys />
      <HeaderBar />
      <div className={styles.body}>
        <AppBar />
        <main className={styles.workspace}>
          <Ribbon />
          {view === 'mail' ? <MailPanes /> : <PeopleView />}
        </main>
      </div>
      <SettingsPanel />
      <SignatureEditorHost />
      <AddAccountDialog />
      <RulesDialog />
      <AutoReplyDialog />
      <CategoriesDialog />
      <SnoozeDialog />
    </div>
  );
}
