// Sending later: two ready-made mornings or a typed day and time, checked before the callback hears of it.
import {
  Dialog,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  MessageBar,
  MessageBarBody,
  Radio,
  RadioGroup,
  Text,
  makeStyles,
  tokens,
} from '@fluentui/react-components';
import { useState } from 'react';
import { dayOf, isAtLeastOneMinuteAhead, nextMondayAt8, tomorrowAt8 } from '../../shared/dates/day_values';
import { formatFullDate } from '../../shared/format/format_date';
import { ConfirmCancel, DateTimeFields, useDateTime } from '../../shared/ui/date_time_fields';
import { useRestoreFocus } from '../../shared/ui/focus';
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
  const when = useDateTime(dayOf(ready.tomorrow), '08:00');

  const confirm = () => {
    const at = now();
    if (choice !== 'custom') {
      const preset = ready[choice];
      if (isAtLeastOneMinuteAhead(preset, at)) onSchedule(preset.toISOString());
      return;
    }
    const chosen = when.check(at);
    if (chosen) onSchedule(chosen.toISOString());
  };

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
            when.clearProblem();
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
          <DateTimeFields state={when} min={ready.today} today={now} step={30} className={styles.fields} fieldClassName={styles.field} />
        )}
      </DialogContent>
      <ConfirmCancel confirmLabel={t('sendLaterConfirm')} onConfirm={confirm} onCancel={onClose} />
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
