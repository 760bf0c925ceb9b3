// The one place notices appear: every notice of the ToastBus, and a countdown for each message that waits out
// its undo-send delay. At most three at a time, at the bottom on the start side.
import {
  Button,
  Toast,
  ToastBody,
  ToastTitle,
  Toaster,
  makeStyles,
  tokens,
  useToastController,
} from '@fluentui/react-components';
import { useEffect, useRef, useState, type FocusEvent, type ReactNode } from 'react';
import { ToastBus, toastTimeout, type Notice, type NoticeBus } from '../i18n/toast_bus';
import { useMail } from '../mail/store/store_context';
import type { PendingSend } from '../mail/store/store_types';
import { formatNumber } from '../shared/format/format_number';
import { useLang, useT } from '../shared/ui/use_t';

export const TOASTER_ID = 'app-toaster';
export const COUNTDOWN_TICK_MS = 250;

const useStyles = makeStyles({
  action: {
    minWidth: '32px',
    minHeight: '32px',
    color: tokens.colorBrandForeground1,
    fontWeight: tokens.fontWeightSemibold,
  },
});

/** Seconds left before the deadline, rounded up, never below 1. */
export function secondsLeft(deadline: number, now: number): number {
  return Math.max(1, Math.ceil((deadline - now) / 1000));
}

/** Pauses the toast's timer while the keyboard focus is inside it. */
function FocusPause({ id, children }: { id: string; children: ReactNode }) {
  const { pauseToast, playToast } = useToastController(TOASTER_ID);
  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) playToast(id);
  };
  return (
    <div onFocus={() => pauseToast(id)} onBlur={onBlur}>
      {children}
    </div>
  );
}

function NoticeToast({ id, notice }: { id: string; notice: Notice }) {
  const styles = useStyles();
  const action = notice.action;
  return (
    <FocusPause id={id}>
      <Toast>
        <ToastTitle
          action={
            action ? (
              <Button appearance="transparent" size="small" className={styles.action} onClick={() => action.run()}>
                {action.label}
              </Button>
            ) : undefined
          }
        >
          {notice.title}
        </ToastTitle>
        {notice.body && <ToastBody>{notice.body}</ToastBody>}
      </Toast>
    </FocusPause>
  );
}

function CountdownToast({ pending, now, onUndo }: { pending: PendingSend; now: () => number; onUndo: () => void }) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const [left, setLeft] = useState(() => secondsLeft(pending.deadline, now()));
  useEffect(() => {
    const timer = setInterval(() => setLeft(secondsLeft(pending.deadline, now())), COUNTDOWN_TICK_MS);
    return () => clearInterval(timer);
  }, [pending.deadline, now]);
  return (
    <FocusPause id={pending.id}>
      <Toast>
        <ToastTitle
          action={
            <Button appearance="transparent" size="small" className={styles.action} aria-label={t('undoSendLabel')} onClick={onUndo}>
              {t('undo')}
            </Button>
          }
        >
          {t('sendingIn', { n: formatNumber(left, lang) })}
        </ToastTitle>
      </Toast>
    </FocusPause>
  );
}

export function AppToaster({ bus = ToastBus, now = Date.now }: { bus?: NoticeBus; now?: () => number }) {
  const { dispatchToast, dismissToast } = useToastController(TOASTER_ID);
  const pendingSends = useMail((s) => s.pendingSends);
  const undoSend = useMail((s) => s.undoSend);
  const counter = useRef(0);
  const countdowns = useRef(new Set<string>());

  useEffect(
    () =>
      bus.on((notice) => {
        counter.current += 1;
        const id = `toast-${counter.current}`;
        dispatchToast(<NoticeToast id={id} notice={notice} />, {
          toastId: id,
          intent: notice.intent ?? 'info',
          timeout: toastTimeout(notice),
          pauseOnHover: true,
          pauseOnWindowBlur: true,
        });
      }),
    [bus, dispatchToast],
  );

  useEffect(() => {
    const live = new Set(pendingSends.map((p) => p.id));
    for (const pending of pendingSends) {
      if (countdowns.current.has(pending.id)) continue;
      countdowns.current.add(pending.id);
      dispatchToast(<CountdownToast pending={pending} now={now} onUndo={() => undoSend(pending.id)} />, {
        toastId: pending.id,
        intent: 'info',
        timeout: -1,
        pauseOnHover: true,
      });
    }
    for (const id of [...countdowns.current]) {
      if (live.has(id)) continue;
      countdowns.current.delete(id);
      dismissToast(id);
    }
  }, [pendingSends, dispatchToast, dismissToast, undoSend, now]);

  return <Toaster toasterId={TOASTER_ID} position="bottom-start" limit={3} pauseOnHover pauseOnWindowBlur />;
}
