// The automatic-reply dialog: the reply stored beside the rules, edited as a form and saved with them.
import {
  Button,
  Checkbox,
  Dialog,
  DialogActions,
  DialogBody,
  DialogSurface,
  Field,
  Input,
  MessageBar,
  MessageBarBody,
  Switch,
  Textarea,
  makeStyles,
  tokens,
} from '@fluentui/react-components';
import { AddRegular, SubtractRegular } from '@fluentui/react-icons';
import { useEffect, useRef, useState } from 'react';
import type { MailRules } from '../desktop/types';
import { useMail } from '../mail/store/store_context';
import { parseDigits } from '../shared/format/digits';
import { formatNumber } from '../shared/format/format_number';
import { DatePicker } from '../shared/ui/date_picker';
import { isMenuOpenOutside, useFocusOnOpen, useRestoreFocus } from '../shared/ui/focus';
import { useLang, useT } from '../shared/ui/use_t';
import {
  MAX_DAYS,
  MIN_DAYS,
  PROBLEM_ORDER,
  formFromReply,
  formProblems,
  replyFromForm,
  withPeriod,
  type AutoReplyForm,
} from './auto_reply_form';
import { sameJson } from './rule_records';
import { AccountPicker, DialogHeader, ErrorBar, StatusShell, useLeaveGuard, useRulesLoader } from './shared_pieces';

const useStyles = makeStyles({
  surface: { maxWidth: 'min(520px, calc(100vw - 24px))', width: '100%', maxHeight: 'calc(100vh - 24px)', overflowY: 'auto' },
  body: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalM, marginTop: tokens.spacingVerticalS },
  dates: { display: 'flex', gap: tokens.spacingHorizontalM, flexWrap: 'wrap' },
  date: { flexGrow: 1, minWidth: '160px' },
  days: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalXS },
  daysInput: { width: '72px' },
  message: { resize: 'vertical' },
});

function AutoReplyEditor({
  accountId,
  loaded,
  onPick,
  onClose,
  onSaved,
  setDirty,
}: {
  accountId: string;
  loaded: MailRules;
  onPick: (id: string) => void;
  onClose: () => void;
  onSaved: () => void;
  setDirty: (dirty: boolean) => void;
}) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const saveMailRules = useMail((s) => s.saveMailRules);
  const initial = useRef(formFromReply(loaded.autoReply)).current;
  const [form, setForm] = useState<AutoReplyForm>(initial);
  const [attempts, setAttempts] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [daysText, setDaysText] = useState<string | null>(null);
  const fields = {
    start: useRef<HTMLDivElement>(null),
    end: useRef<HTMLDivElement>(null),
    message: useRef<HTMLTextAreaElement>(null),
    days: useRef<HTMLInputElement>(null),
  };
  const [unreadable, setUnreadable] = useState<{ start?: boolean; end?: boolean }>({});
  const problems = formProblems(form, unreadable);
  const shown = attempts > 0 ? problems : {};
  const off = !form.enabled || busy;

  useEffect(() => setDirty(!sameJson(form, initial)), [form, initial, setDirty]);
  useEffect(() => () => setDirty(false), [setDirty]);

  const patch = (fields: Partial<AutoReplyForm>) => setForm((f) => ({ ...f, ...fields }));
  const setDays = (days: number) => {
    setDaysText(null);
    patch({ days });
  };
  const message = (key: string | undefined) =>
    key ? (key === 'arErrDays' ? t(key, { min: formatNumber(MIN_DAYS, lang), max: formatNumber(MAX_DAYS, lang) }) : t(key)) : undefined;

  const save = async () => {
    const first = PROBLEM_ORDER.find((k) => problems[k]);
    if (first) {
      setAttempts((n) => n + 1);
      const el = fields[first].current;
      // the day fields are held by their wrappers
      (el instanceof HTMLDivElement ? el.querySelector('input') : el)?.focus();
      el?.scrollIntoView?.({ block: 'center' });
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await saveMailRules(accountId, { ...loaded, autoReply: replyFromForm(form) });
      setDirty(false);
      onSaved();
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <DialogHeader title={t('arDialogTitle')} onClose={onClose} />
      <div className={styles.body}>
        <AccountPicker accountId={accountId} onPick={onPick} />
        {attempts > 0 && PROBLEM_ORDER.some((k) => problems[k]) && (
          <div role="alert" key={attempts}>
            <MessageBar intent="error">
              <MessageBarBody>{t('arErrSummary')}</MessageBarBody>
            </MessageBar>
          </div>
        )}
        {error != null && <ErrorBar error={error} />}
        <Switch label={t('arTurnOn')} checked={form.enabled} disabled={busy} onChange={(_, d) => patch({ enabled: d.checked })} />
        <Checkbox
          label={t('arPeriod')}
          checked={form.period}
          disabled={off}
          onChange={(_, d) => {
            setUnreadable({});
            setForm((f) => withPeriod(f, !!d.checked));
          }}
        />
        {form.period && (
          <div className={styles.dates}>
            <Field label={t('arStart')} className={styles.date} validationMessage={message(shown.start)} validationState={shown.start ? 'error' : 'none'}>
              <div ref={fields.start}>
                <DatePicker
                  value={form.start}
                  onChange={(start) => patch({ start })}
                  onInvalid={(bad) => setUnreadable((u) => ({ ...u, start: bad }))}
                  fieldProps={{ disabled: off }}
                />
              </div>
            </Field>
            <Field label={t('arEnd')} className={styles.date} validationMessage={message(shown.end)} validationState={shown.end ? 'error' : 'none'}>
              <div ref={fields.end}>
                <DatePicker
                  value={form.end}
                  min={form.start || undefined}
                  onChange={(end) => patch({ end })}
                  onInvalid={(bad) => setUnreadable((u) => ({ ...u, end: bad }))}
                  fieldProps={{ disabled: off }}
                />
              </div>
            </Field>
          </div>
        )}
        <Field label={t('arSubject')} hint={t('arSubjectHint')}>
          <Input dir="auto" disabled={off} placeholder={t('arSubjectPlaceholder')} value={form.subject} onChange={(_, d) => patch({ subject: d.value })} />
        </Field>
        <Field label={t('arMessage')} validationMessage={message(shown.message)} validationState={shown.message ? 'error' : 'none'}>
          <Textarea
            ref={fields.message}
            dir="auto"
            rows={6}
            resize="vertical"
            disabled={off}
            placeholder={t('arMessagePlaceholder')}
            value={form.message}
            onChange={(_, d) => patch({ message: d.value })}
          />
        </Field>
        <Field label={t('arDays')} hint={t('arDaysHint')} validationMessage={message(shown.days)} validationState={shown.days ? 'error' : 'none'}>
          <div className={styles.days}>
            <Button
              icon={<SubtractRegular />}
              aria-label={t('arDaysDown')}
              tabIndex={-1}
              disabled={off || form.days <= MIN_DAYS}
              onClick={() => setDays(Math.min(MAX_DAYS, Math.max(MIN_DAYS, form.days - 1)))}
            />
            <Input
              ref={fields.days}
              className={styles.daysInput}
              inputMode="numeric"
              disabled={off}
              value={daysText ?? formatNumber(form.days, lang)}
              onChange={(_, d) => {
                const n = parseDigits(d.value);
                setDaysText(d.value);
                patch({ days: Number.isNaN(n) ? 0 : n });
              }}
              onBlur={() => setDaysText(null)}
            />
            <Button
              icon={<AddRegular />}
              aria-label={t('arDaysUp')}
              tabIndex={-1}
              disabled={off || form.days >= MAX_DAYS}
              onClick={() => setDays(Math.max(MIN_DAYS, Math.min(MAX_DAYS, form.days + 1)))}
            />
          </div>
        </Field>
      </div>
      <DialogActions>
        <Button appearance="primary" disabled={busy} onClick={() => void save()}>
          {t('save')}
        </Button>
        <Button disabled={busy} onClick={onClose}>
          {t('cancel')}
        </Button>
      </DialogActions>
    </>
  );
}

export function AutoReplyDialog() {
  const styles = useStyles();
  const t = useT();
  const autoReplyFor = useMail((s) => s.autoReplyFor);
  const known = useMail((s) => (s.autoReplyFor ? s.accounts.some((a) => a.id === s.autoReplyFor) : false));
  const openAutoReply = useMail((s) => s.openAutoReply);
  const notify = useMail((s) => s.notify);
  const open = autoReplyFor !== null && known;
  const [shown, setShown] = useState<string | null>(autoReplyFor);
  const accountId = open ? (shown ?? autoReplyFor) : null;
  const { load, retry } = useRulesLoader(accountId);
  const guard = useLeaveGuard();
  const surfaceRef = useFocusOnOpen<HTMLDivElement>(open);
  useRestoreFocus(open);

  useEffect(() => setShown(autoReplyFor), [autoReplyFor]);

  const close = async () => {
    if (await guard.confirmLeave()) openAutoReply(null);
  };
  const pick = async (id: string) => {
    if (await guard.confirmLeave()) setShown(id);
  };

  let content = null;
  if (accountId) {
    content =
      load.state === 'ready' && load.info.supported ? (
        <AutoReplyEditor
          key={accountId}
          accountId={accountId}
          loaded={load.info.rules}
          onPick={(id) => void pick(id)}
          onClose={() => void close()}
          onSaved={() => {
            notify({ title: t('arSaved'), intent: 'success' });
            openAutoReply(null);
          }}
          setDirty={guard.setDirty}
        />
      ) : (
        <StatusShell
          header={<DialogHeader title={t('arDialogTitle')} onClose={() => void close()} />}
          load={load}
          retry={retry}
          picker={<AccountPicker accountId={accountId} onPick={(id) => void pick(id)} />}
          unsupportedTitle={t('arUnsupported')}
          onClose={() => void close()}
        />
      );
  }

  return (
    <>
      <Dialog
        open={open}
        onOpenChange={(_, data) => {
          if (data.open) return;
          if (data.type === 'escapeKeyDown' && isMenuOpenOutside(null)) return;
          void close();
        }}
      >
        <DialogSurface ref={surfaceRef} tabIndex={-1} className={styles.surface} aria-label={t('arDialogTitle')}>
          <DialogBody style={{ display: 'block' }}>{content}</DialogBody>
        </DialogSurface>
      </Dialog>
      {guard.confirmDialog}
    </>
  );
}
