// The snooze submenu (ready-made times, read afresh each time it opens) and the dialog for a chosen time.
import {
  Dialog,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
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
import { dayOf, tomorrowAt8 } from '../../shared/dates/day_values';
import { formatFullDate } from '../../shared/format/format_date';
import { ConfirmCancel, DateTimeFields, useDateTime } from '../../shared/ui/date_time_fields';
import { useRestoreFocus } from '../../shared/ui/focus';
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
  // a preset's name and its whole date and time on one line: the menu's own caps (300 px, an item 290 px) cut
  // the time short
  item: { whiteSpace: 'nowrap', maxWidth: 'none' },
  popover: { maxWidth: 'calc(100vw - 16px)' },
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
      <MenuPopover className={styles.popover}>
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
  const when = useDateTime('', '08:00');
  const { reset } = when;
  useEffect(() => {
    if (!open) return;
    reset(dayOf(tomorrowAt8(now())), '08:00');
    // now is read when the dialog opens
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  if (!dialog) return null;
  const confirm = () => {
    const chosen = when.check(now());
    if (!chosen) return;
    close();
    void snooze(dialog.refs, roundUpToQuarterHour(chosen));
  };
  return (
    <Dialog open modalType="modal" onOpenChange={(_, d) => !d.open && close()}>
      <DialogSurface aria-label={t('snoozeDialogTitle')}>
        <DialogBody>
          <DialogTitle>{t('snoozeDialogTitle')}</DialogTitle>
          <DialogContent>
            <Text as="p">{t('snoozeHint')}</Text>
            <DateTimeFields state={when} min={dayOf(now())} today={now} step={15} className={styles.fields} />
          </DialogContent>
          <ConfirmCancel confirmLabel={t('snooze')} onConfirm={confirm} onCancel={close} />
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}
