// The whole page of a compose window: the composer, a "sending" or a "no message" state, the title, Ctrl+Enter,
// and the close guard that never lets unsaved typing go.
import { Button, Spinner, Text, makeStyles, tokens } from '@fluentui/react-components';
import { useEffect, useRef } from 'react';
import { useQuitConfirm } from '../app/quit_guard';
import { Ribbon } from '../app/ribbon/ribbon';
import type { MailApi } from '../desktop/mail_api';
import type { CloseReason } from '../desktop/pop_out_host';
import { waitWithConfirm } from '../desktop/wait_with_confirm';
import type { MailStore } from '../mail/store/mail_store';
import { useMail, useMailStore } from '../mail/store/store_context';
import { useConfirm } from '../shared/ui/dialogs';
import { useT } from '../shared/ui/use_t';
import { ComposePane } from './views/compose_pane';

const useStyles = makeStyles({
  page: { height: '100%', display: 'flex', flexDirection: 'column', boxSizing: 'border-box', padding: tokens.spacingHorizontalM, gap: tokens.spacingVerticalM, backgroundColor: tokens.colorNeutralBackground2 },
  card: {
    flexGrow: 1,
    minHeight: 0,
    overflowY: 'auto',
    boxSizing: 'border-box',
    padding: `${tokens.spacingVerticalL} ${tokens.spacingHorizontalXL}`,
    borderRadius: tokens.borderRadiusLarge,
    backgroundColor: tokens.colorNeutralBackground1,
    boxShadow: tokens.shadow4,
  },
  // without a message the ribbon has nothing to act on
  idleRibbon: { opacity: 0.5, pointerEvents: 'none' },
  state: { height: '100%', display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: tokens.spacingVerticalM, textAlign: 'center' },
  // a line of a width that reads well, in a window of any width
  stateText: { maxWidth: '36em' },
});

export interface CloseGuardDeps {
  askSave: () => Promise<boolean>;
  askQuit: (signal: AbortSignal) => Promise<boolean> | boolean;
  interval?: number;
}

/** The close handler of a compose window: true lets the window close. */
export async function composeCloseHandler(store: MailStore, reason: CloseReason, deps: CloseGuardDeps): Promise<boolean> {
  const record = store.getState().compose;
  if (record?.sending) return false;
  if (record?.dirty) {
    if (reason === 'user' && !(await deps.askSave())) return false;
    const saved = await store.getState().saveDraftNow();
    const now = store.getState().compose;
    if (!saved && now?.id === record.id && now.dirty) {
      const t = store.getState().t;
      store.getState().notify({ title: t('draftSaveFailedTitle'), body: t('draftSaveFailedBody'), intent: 'error' });
      return false;
    }
  }
  await waitWithConfirm(() => store.getState().flushPendingSends(), reason === 'user' ? deps.askQuit : undefined, deps.interval);
  return true;
}

export function ComposeWindowPage({ api, composeId }: { api: MailApi; composeId: string }) {
  const styles = useStyles();
  const t = useT();
  const store = useMailStore();
  const ready = useMail((s) => s.ready);
  const compose = useMail((s) => s.compose);
  const missing = useMail((s) => s.popOutMissing);
  const firstPending = useMail((s) => s.pendingSends[0]);
  const { confirm, confirmDialog } = useConfirm();
  const quit = useQuitConfirm();
  const asks = useRef({ confirm, quit: quit.ask });
  asks.current = { confirm, quit: quit.ask };
  const title = compose?.subject.trim() || t('popOutNewTitle');

  useEffect(() => {
    void store.getState().initPopOut(api, composeId);
  }, [api, composeId, store]);

  useEffect(() => {
    document.title = title;
    void api.popOut.setTitle(title);
  }, [api, title]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key === 'Enter' && store.getState().compose) {
        e.preventDefault();
        void store.getState().sendCompose();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store]);

  useEffect(
    () =>
      api.popOut.guardClose((reason) =>
        composeCloseHandler(store, reason, {
          askSave: () =>
            asks.current.confirm({
              title: store.getState().t('popOutCloseTitle'),
              body: store.getState().t('popOutCloseBody'),
              confirmLabel: store.getState().t('saveDraft'),
              cancelLabel: store.getState().t('keepEditing'),
            }),
          askQuit: (signal) => asks.current.quit(signal),
        }),
      ),
    [api, store],
  );

  let content;
  if (compose) {
    content = <ComposePane />;
  } else if (missing) {
    content = (
      <div className={styles.state}>
        <Text size={500} weight="semibold">
          {t('popOutMissingTitle')}
        </Text>
        <Text className={styles.stateText}>{t('popOutMissingBody')}</Text>
        <Button onClick={() => void api.popOut.close()}>{t('close')}</Button>
      </div>
    );
  } else if (ready) {
    content = (
      <div className={styles.state} role="status">
        <Spinner size="small" />
        <Text size={500} weight="semibold">
          {t('popOutSendingTitle')}
        </Text>
        <Text className={styles.stateText}>{t('popOutSendingBody')}</Text>
        {firstPending && (
          <Button aria-label={t('undoSendLabel')} onClick={() => store.getState().undoSend(firstPending.id)}>
            {t('undo')}
          </Button>
        )}
      </div>
    );
  } else {
    content = <Spinner size="small" label={t('loading')} />;
  }
  const idle = !compose && missing;
  return (
    <div className={styles.page}>
      <div className={idle ? styles.idleRibbon : undefined} inert={idle} data-compose-ribbon>
        <Ribbon />
      </div>
      <section className={styles.card} aria-label={t('tabMessage')} data-compose-window>
        {content}
      </section>
      {confirmDialog}
      {quit.dialog}
    </div>
  );
}
