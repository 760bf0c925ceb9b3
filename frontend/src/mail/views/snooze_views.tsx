// The snooze submenu (ready-made times, read afresh each time it opens) and the dialog for a chosen time.
import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Field,
  Menu,
  MenuDivider,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  Text,
  makeStyles,
  tokens,
} from '@fluentui/react-components';
import { useEffect, useState, type ReactElement } from 'react';
import { dayOf, joinDayAndTime, tomorrowAt8 } from '../../shared/dates/day_values';
import { validateSendTime, type SendTimeProblem } from '../../shared/dates/send_time';
import { formatFullDate } from '../../shared/format/format_date';
import { DatePicker } from '../../shared/ui/date_picker';
import { useRestoreFocus } from '../../shared/ui/focus';
import { TimePicker } from '../../shared/ui/time_picker';
import { useLang, useT } from '../../shared/ui/use_t';
import { roundUpToQuarterHour, snoozePresets, type SnoozePresetId } from '../snooze/snooze_presets';
import { useMail } from '../store/store_context';
import type { MessageRef } from '../store/store_types';

const PRESET_KEYS: Readonly<Record<SnoozePresetId, string>> = {
  laterToday: 'snoozeLaterToday',
  tomorrow: 'snoozeTomorrow',
  weekend: 'snoozeWeekend',
  nextWeek: 'snoozeNextWeek',
};

const useStyles = makeStyles({
  when: { color: tokens.colorNeutralForeground3, marginInlineStart: tokens.spacingHorizontalL, whiteSpace: 'nowrap' },
  item: { whiteSpace: 'nowrap' },
  fields: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalM, marginTop: tokens.spacingVerticalM },
});

export function SnoozeMenu({
  refs,
  trigger,
  inSnoozed,
  now = () => new Date(),
}: {
  refs: readonly MessageRef[];
  trigger: ReactElement;
  inSnoozed: boolean;
  now?: () => Date;
}) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const snooze = useMail((s) => s.snooze);
  const unsnooze = useMail((s) => s.unsnooze);
  const openSnoozeDialog = useMail((s) => s.openSnoozeDialog);
  const [openedAt, setOpenedAt] = useState(now);
  const presets = snoozePresets(openedAt, lang);
  return (
    <Menu onOpenChange={(_, d) => d.open && setOpenedAt(now())}>
      <MenuTrigger disableButtonEnhancement>{trigger}</MenuTrigger>
      <MenuPopover>
        <MenuList>
          {inSnoozed && (
            <>
              <MenuItem onClick={() => void unsnooze(refs)}>{t('unsnooze')}</MenuItem>
              <MenuDivider />
            </>
          )}
          {presets.map((p) => (
            <MenuItem key={p.id} className={styles.item} data-snooze={p.id} onClick={() => void snooze(refs, p.when)} secondaryContent={<span className={styles.when}>{formatFullDate(p.when, lang)}</span>}>
              {t(PRESET_KEYS[p.id])}
            </MenuItem>
          ))}
          <MenuItem onClick={() => openSnoozeDialog(refs)}>{t('snoozeChoose')}</MenuItem>
        </MenuList>
      </MenuPopover>
    </Menu>
  );
}

export function SnoozeDialog({ now = () => new Date() }: { now?: () => Date }) {
  const styles = useStyles();
  const t = useT();
  const dialog = useMail((s) => s.snoozeDialog);
  const close = useMail((s) => s.closeSnoozeDialog);
  const snooze = useMail((s) => s.snooze);
  const open = dialog !== null;
  useRestoreFocus(open);
  const [day, setDay] = useState('');
  const [time, setTime] = useState('08:00');
  const [dayBad, setDayBad] = useState(false);
  const [timeBad, setTimeBad] = useState(false);
  const [problem, setProblem] = useState<SendTimeProblem | null>(null);
  useEffect(() => {
    if (!open) return;
    setDay(dayOf(tomorrowAt8(now())));
    setTime('08:00');
    setDayBad(false);
    setTimeBad(false);
    setProblem(null);
    // now is read when the dialog opens
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  if (!dialog) return null;
  const confirm = () => {
    const at = now();
    const p = validateSendTime(day, time, dayBad, timeBad, at);
    setProblem(p);
    if (p) return;
    const when = joinDayAndTime(day, time)!;
    close();
    void snooze(dialog.refs, roundUpToQuarterHour(when));
  };
  return (
    <Dialog open modalType="modal" onOpenChange={(_, d) => !d.open && close()}>
      <DialogSurface aria-label={t('snoozeDialogTitle')}>
        <DialogBody>
          <DialogTitle>{t('snoozeDialogTitle')}</DialogTitle>
          <DialogContent>
            <Text as="p">{t('snoozeHint')}</Text>
            <div className={styles.fields}>
              <Field
                label={t('sendLaterDate')}
                validationMessage={problem?.field === 'day' ? t(problem.message) : undefined}
                validationState={problem?.field === 'day' ? 'error' : 'none'}
              >
                <DatePicker value={day} onChange={setDay} onInvalid={setDayBad} min={dayOf(now())} today={now} />
              </Field>
              <Field
                label={t('sendLaterTime')}
                validationMessage={problem?.field === 'time' ? t(problem.message) : undefined}
                validationState={problem?.field === 'time' ? 'error' : 'none'}
              >
                <TimePicker value={time} onChange={setTime} onInvalid={setTimeBad} step={15} />
              </Field>
            </div>
          </DialogContent>
          <DialogActions>
            <Button appearance="primary" onClick={confirm}>
              {t('snooze')}
            </Button>
            <Button onClick={close}>{t('cancel')}</Button>
          </DialogActions>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}
