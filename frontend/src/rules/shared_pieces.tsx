// What the rules and automatic-reply dialogs share: loading an account's rules, the guard against losing an
// open edit, the header, the account line and picker, and the shell shown while rules cannot be edited.
import {
  Button,
  DialogActions,
  DialogTitle,
  Dropdown,
  Field,
  MessageBar,
  MessageBarActions,
  MessageBarBody,
  Option,
  Spinner,
  Text,
  Tooltip,
  makeStyles,
  tokens,
} from '@fluentui/react-components';
import { ChevronLeftRegular, ChevronRightRegular, DismissRegular, MailOffRegular } from '@fluentui/react-icons';
import { useCallback, useEffect, useRef, useState, type ReactElement, type ReactNode } from 'react';
import type { MailRulesInfo } from '../desktop/types';
import { describeError } from '../i18n/describe_error';
import { useMail } from '../mail/store/store_context';
import { isolateLtr } from '../shared/format/bidi';
import { useConfirm } from '../shared/ui/dialogs';
import { useLang, useT } from '../shared/ui/use_t';
import { reasonKey } from './reason_text';

const useStyles = makeStyles({
  header: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalS },
  title: { flexGrow: 1 },
  account: { color: tokens.colorNeutralForeground2, fontSize: tokens.fontSizeBase200 },
  shell: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalM, marginTop: tokens.spacingVerticalM },
  none: {
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    gap: tokens.spacingVerticalS,
    padding: tokens.spacingHorizontalXL,
    border: `1px dashed ${tokens.colorNeutralStroke1}`,
    borderRadius: tokens.borderRadiusMedium,
    textAlign: 'center',
  },
  icon: { fontSize: '32px', color: tokens.colorNeutralForeground3 },
  details: { alignSelf: 'stretch', textAlign: 'start' },
  reason: { whiteSpace: 'pre-wrap', fontFamily: tokens.fontFamilyMonospace, fontSize: tokens.fontSizeBase200 },
});

export type RulesLoad =
  | { state: 'loading' }
  | { state: 'ready'; info: MailRulesInfo }
  | { state: 'error'; error: unknown };

/** Loads the account's rules when shown and at each retry; a late answer for another account is dropped. */
export function useRulesLoader(accountId: string | null): { load: RulesLoad; retry: () => void } {
  const loadMailRules = useMail((s) => s.loadMailRules);
  const [load, setLoad] = useState<RulesLoad>({ state: 'loading' });
  const [round, setRound] = useState(0);
  useEffect(() => {
    if (!accountId) return undefined;
    let live = true;
    setLoad({ state: 'loading' });
    loadMailRules(accountId).then(
      (info) => live && setLoad({ state: 'ready', info }),
      (error: unknown) => live && setLoad({ state: 'error', error }),
    );
    return () => {
      live = false;
    };
  }, [accountId, round, loadMailRules]);
  const retry = useCallback(() => setRound((r) => r + 1), []);
  return { load, retry };
}

/** The dirty flag of the open editor and the question asked before its changes are dropped. */
export function useLeaveGuard(): {
  setDirty: (dirty: boolean) => void;
  confirmLeave: () => Promise<boolean>;
  confirmDialog: ReactElement;
  confirm: ReturnType<typeof useConfirm>['confirm'];
} {
  const t = useT();
  const dirty = useRef(false);
  const { confirm, confirmDialog } = useConfirm();
  const setDirty = useCallback((value: boolean) => {
    dirty.current = value;
  }, []);
  const confirmLeave = useCallback(async () => {
    if (!dirty.current) return true;
    const yes = await confirm({
      title: t('discardChangesTitle'),
      body: t('rulesDiscardConfirm'),
      confirmLabel: t('discard'),
      cancelLabel: t('keepEditing'),
    });
    if (yes) dirty.current = false;
    return yes;
  }, [confirm, t]);
  return { setDirty, confirmLeave, confirmDialog, confirm };
}

export function DialogHeader({ title, back, onClose }: { title: string; back?: { label: string; onBack: () => void }; onClose: () => void }) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const Chevron = lang === 'ar' ? ChevronRightRegular : ChevronLeftRegular;
  return (
    <DialogTitle as="h2" className={styles.header}>
      {back && (
        <Tooltip content={back.label} relationship="label">
          <Button appearance="subtle" icon={<Chevron />} onClick={back.onBack} />
        </Tooltip>
      )}
      <span className={styles.title}>{title}</span>
      <Button appearance="subtle" icon={<DismissRegular />} aria-label={t('close')} onClick={onClose} />
    </DialogTitle>
  );
}

export function AccountLine({ accountId }: { accountId: string }) {
  const styles = useStyles();
  const email = useMail((s) => s.accounts.find((a) => a.id === accountId)?.email);
  if (!email) return null;
  return <Text className={styles.account}>{isolateLtr(email)}</Text>;
}

export function AccountPicker({ accountId, onPick }: { accountId: string; onPick: (id: string) => void }) {
  const t = useT();
  const accounts = useMail((s) => s.accounts);
  if (accounts.length < 2) return <AccountLine accountId={accountId} />;
  const current = accounts.find((a) => a.id === accountId);
  return (
    <Field label={t('rulesAccount')}>
      <Dropdown
        value={current?.email ?? ''}
        selectedOptions={[accountId]}
        dir="ltr"
        onOptionSelect={(_, d) => d.optionValue && d.optionValue !== accountId && onPick(d.optionValue)}
      >
        {accounts.map((a) => (
          <Option key={a.id} value={a.id}>
            {a.email}
          </Option>
        ))}
      </Dropdown>
    </Field>
  );
}

export function ErrorBar({ error, action }: { error: unknown; action?: ReactNode }) {
  const t = useT();
  return (
    <MessageBar intent="error">
      <MessageBarBody>{describeError(error, t)}</MessageBarBody>
      {action && <MessageBarActions>{action}</MessageBarActions>}
    </MessageBar>
  );
}

export function StatusShell({
  header,
  load,
  retry,
  picker,
  unsupportedTitle,
  onClose,
}: {
  header: ReactNode;
  load: RulesLoad;
  retry: () => void;
  picker: ReactNode;
  unsupportedTitle: string;
  onClose: () => void;
}) {
  const styles = useStyles();
  const t = useT();
  let body: ReactNode = null;
  if (load.state === 'loading') body = <Spinner size="small" label={t('loading')} />;
  else if (load.state === 'error')
    body = (
      <ErrorBar
        error={load.error}
        action={
          <Button size="small" onClick={retry}>
            {t('rulesRetry')}
          </Button>
        }
      />
    );
  else if (!load.info.supported)
    body = (
      <div className={styles.none}>
        <MailOffRegular className={styles.icon} aria-hidden />
        <Text weight="semibold">{unsupportedTitle}</Text>
        <Text>{t(reasonKey(load.info.reason))}</Text>
        {load.info.reason && (
          <details className={styles.details}>
            <summary>{t('rulesDetails')}</summary>
            <div className={styles.reason} dir="ltr" lang="en">
              {load.info.reason}
            </div>
          </details>
        )}
      </div>
    );
  return (
    <>
      {header}
      <div className={styles.shell}>
        {picker}
        {body}
      </div>
      <DialogActions>
        <Button onClick={onClose}>{t('close')}</Button>
      </DialogActions>
    </>
  );
}
