// A day and a time picked together, checked as one moment, and the confirm and cancel pair under them: the
// send-later and snooze dialogs share both.
import { Button, DialogActions, Field } from '@fluentui/react-components';
import { useCallback, useState } from 'react';
import { joinDayAndTime } from '../dates/day_values';
import { validateSendTime, type SendTimeProblem } from '../dates/send_time';
import { DatePicker } from './date_picker';
import { TimePicker } from './time_picker';
import { useT } from './use_t';

export interface DateTime {
  day: string;
  time: string;
  dayBad: boolean;
  timeBad: boolean;
  problem: SendTimeProblem | null;
}

export interface DateTimeState extends DateTime {
  setDay: (day: string) => void;
  setTime: (time: string) => void;
  setDayBad: (bad: boolean) => void;
  setTimeBad: (bad: boolean) => void;
  /** Starts again from a day and a time, with no problem shown. */
  reset: (day: string, time: string) => void;
  clearProblem: () => void;
  /** The moment chosen, or null with its problem shown under its field. */
  check: (now: Date) => Date | null;
}

export function useDateTime(day: string, time: string): DateTimeState {
  const [v, setV] = useState<DateTime>({ day, time, dayBad: false, timeBad: false, problem: null });
  const patch = useCallback((p: Partial<DateTime>) => setV((old) => ({ ...old, ...p })), []);
  return {
    ...v,
    setDay: (d) => patch({ day: d }),
    setTime: (t) => patch({ time: t }),
    setDayBad: (b) => patch({ dayBad: b }),
    setTimeBad: (b) => patch({ timeBad: b }),
    reset: (d, t) => setV({ day: d, time: t, dayBad: false, timeBad: false, problem: null }),
    clearProblem: () => patch({ problem: null }),
    check: (now) => {
      const problem = validateSendTime(v.day, v.time, v.dayBad, v.timeBad, now);
      patch({ problem });
      return problem ? null : joinDayAndTime(v.day, v.time);
    },
  };
}

export function DateTimeFields({
  state,
  min,
  today,
  step,
  className,
  fieldClassName,
}: {
  state: DateTimeState;
  /** The first day offered. */
  min: string;
  today: () => Date;
  /** Minutes between the times offered. */
  step: number;
  className?: string;
  fieldClassName?: string;
}) {
  const t = useT();
  const problemOf = (field: 'day' | 'time') =>
    state.problem?.field === field
      ? { validationMessage: t(state.problem.message), validationState: 'error' as const }
      : { validationState: 'none' as const };
  return (
    <div className={className}>
      <Field className={fieldClassName} label={t('sendLaterDate')} {...problemOf('day')}>
        <DatePicker value={state.day} onChange={state.setDay} onInvalid={state.setDayBad} min={min} today={today} />
      </Field>
      <Field className={fieldClassName} label={t('sendLaterTime')} {...problemOf('time')}>
        <TimePicker value={state.time} onChange={state.setTime} onInvalid={state.setTimeBad} step={step} />
      </Field>
    </div>
  );
}

export function ConfirmCancel({ confirmLabel, onConfirm, onCancel }: { confirmLabel: string; onConfirm: () => void; onCancel: () => void }) {
  const t = useT();
  return (
    <DialogActions>
      <Button appearance="primary" onClick={onConfirm}>
        {confirmLabel}
      </Button>
      <Button onClick={onCancel}>{t('cancel')}</Button>
    </DialogActions>
  );
}
