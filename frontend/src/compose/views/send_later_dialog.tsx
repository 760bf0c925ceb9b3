// Sending later: two ready-made mornings or a typed day and time, checked before the callback hears of it.
import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Field,
  MessageBar,
  MessageBarBody,
  Radio,
  RadioGroup,
  Text,
  makeStyles,
  tokens,
} from '@fluentui/react-components';
import { useState } from 'react';
import { dayOf, isAtLeastOneMinuteAhead, joinDayAndTime, nextMondayAt8, tomorrowAt8 } from '../../shared/dates/day_values';
import { validateSendTime, type SendTimeProblem } from '../../shared/dates/send_time';
import { formatFullDate } from '../../shared/format/format_date';
import { DatePicker } from '../../shared/ui/date_picker';
import { useRestoreFocus } from '../../shared/ui/focus';
import { TimePicker } from '../../shared/ui/time_picker';
import { useLang, useT } from '../../shared/ui/use_t';

const useStyles = makeStyles({
  intro: { display: 'block', marginBlock: tokens.spacingVerticalM },
  when: { display: 'block', color: tokens.colorNeutralForeground3, fontSize: tokens.fontSizeBase200 },
  fields: { display: 'flex', flexWrap: 'wrap', gap: tokens.spacingHorizontalM, marginTop: tokens.spacingVerticalS, paddingInlineStart: '32px' },
  field: { flexGrow: 1, flexBasis: '160px' },
});

type Choice = 'tomorrow' | 'monday' | 'custom';

export interface SendLaterDialogProps {
  open: boolean;
  /** The chosen moment as ISO text in UTC. */
  onSchedule: (when: string) => void;
  onClose: () => void;
  now?: () => Date;
}

function SendLaterContent({ onSchedule, onClose, now }: Omit<SendLaterDialogProps, 'open'> & { now: () => Date }) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  // the ready-made times are read once, when the dialog opens
  const [ready] = useState(() => {
    const at = now();
    return { tomorrow: tomorrowAt8(at), monday: nextMondayAt8(at), today: dayOf(at) };
  });
  const [choice, setChoice] = useState<Choice>('tomorrow');
  const [day, setDay] = useState(() => dayOf(ready.tomorrow));
  const [time, setTime] = useState('08:00');
  const [dayBad, setDayBad] = useState(false);
  const [timeBad, setTimeBad] = useState(false);
  const [problem, setProblem] = useState<SendTimeProblem | null>(null);

  const confirm = () => {
    const at = now();
    if (choice !== 'custom') {
      const when = ready[choice];
      if (isAtLeastOneMinuteAhead(when, at)) onSchedule(when.toISOString());
      return;
    }
    const p = validateSendTime(day, time, dayBad, timeBad, at);
    setProblem(p);
    if (!p) onSchedule(joinDayAndTime(day, time)!.toISOString());
  };
  const fieldState = (field: 'day' | 'time') =>
    problem?.field === field ? { validationMessage: t(problem.message), validationState: 'error' as const } : {};

  return (
    <DialogBody>
      <DialogTitle>{t('sendLaterTitle')}</DialogTitle>
      <DialogContent>
        <MessageBar intent="info">
          <MessageBarBody>{t('sendLaterHint')}</MessageBarBody>
        </MessageBar>
        <Text className={styles.intro} id="send-later-intro">
          {t('sendLaterIntro')}
        </Text>
        <RadioGroup
          aria-labelledby="send-later-intro"
          value={choice}
          onChange={(_e, d) => {
            setChoice(d.value as Choice);
            setProblem(null);
          }}
        >
          {(['tomorrow', 'monday'] as const).map((c) => (
            <Radio
              key={c}
              value={c}
              label={
                <>
                  {t(c === 'tomorrow' ? 'sendLaterTomorrow' : 'sendLaterMonday')}
                  <span className={styles.when}>{formatFullDate(ready[c], lang)}</span>
                </>
              }
            />
          ))}
          <Radio value="custom" label={t('sendLaterCustom')} />
        </RadioGroup>
        {choice === 'custom' && (
          <div className={styles.fields}>
            <Field className={styles.field} label={t('sendLaterDate')} {...fieldState('day')}>
              <DatePicker value={day} onChange={setDay} onInvalid={setDayBad} min={ready.today} today={now} />
            </Field>
            <Field className={styles.field} label={t('sendLaterTime')} {...fieldState('time')}>
              <TimePicker value={time} onChange={setTime} onInvalid={setTimeBad} step={30} />
            </Field>
          </div>
        )}
      </DialogContent>
      <DialogActions>
        <Button appearance="primary" onClick={confirm}>
          {t('sendLaterConfirm')}
        </Button>
        <Button onClick={onClose}>{t('cancel')}</Button>
      </DialogActions>
    </DialogBody>
  );
}

export function SendLaterDialog({ open, onSchedule, onClose, now = () => new Date() }: SendLaterDialogProps) {
  const t = useT();
  useRestoreFocus(open);
  return (
    <Dialog open={open} modalType="modal" onOpenChange={(_e, d) => !d.open && onClose()}>
      <DialogSurface aria-label={t('sendLaterTitle')}>
        {open && <SendLaterContent onSchedule={onSchedule} onClose={onClose} now={now} />}
      </DialogSurface>
    </Dialog>
  );
}
