// Export of chosen people to a vCard or CSV file, saved through the save dialog.
import {
  Button,
  Checkbox,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Field,
  Radio,
  Text,
  RadioGroup,
  makeStyles,
  tokens,
} from '@fluentui/react-components';
import { useId, useState } from 'react';
import { describeError } from '../i18n/describe_error';
import { useMail } from '../mail/store/store_context';
import { formatNumber } from '../shared/format/format_number';
import { useLang, useT } from '../shared/ui/use_t';
import type { Person } from './address_book';
import { buildContactsFile } from './contact_file';
import { personLabel } from './person';

const useStyles = makeStyles({
  body: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalM },
  list: {
    maxHeight: '220px',
    overflowY: 'auto',
    display: 'flex',
    flexDirection: 'column',
    paddingInlineStart: tokens.spacingHorizontalL,
    borderTopWidth: '1px',
    borderTopStyle: 'solid',
    borderTopColor: tokens.colorNeutralStroke2,
  },
});

export function ContactExportDialog({ people, onClose }: { people: readonly Person[]; onClose: () => void }) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const api = useMail((s) => s.api);
  const notify = useMail((s) => s.notify);
  const [format, setFormat] = useState<'vcard' | 'csv'>('vcard');
  const [chosen, setChosen] = useState<ReadonlySet<string>>(() => new Set(people.map((p) => p.id)));
  const [busy, setBusy] = useState(false);
  const whichId = useId();
  const count = people.filter((p) => chosen.has(p.id)).length;
  const all = count === people.length && count > 0;

  const toggle = (id: string, on: boolean) =>
    setChosen((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const run = async () => {
    if (!api) return;
    setBusy(true);
    const file = buildContactsFile(format, people.filter((p) => chosen.has(p.id)));
    try {
      await api.saveTextFile(file.name, file.content);
      notify({ title: t('ctExported'), intent: 'success' });
      onClose();
    } catch (e) {
      notify({ title: describeError(e, t), intent: 'error' });
      setBusy(false);
    }
  };

  return (
    <Dialog open modalType="modal" onOpenChange={(_, d) => !d.open && onClose()}>
      <DialogSurface data-contact-export="">
        <DialogBody>
          <DialogTitle>{t('ctExport')}</DialogTitle>
          <DialogContent className={styles.body}>
            <Field label={t('ctExportFormat')}>
              <RadioGroup value={format} onChange={(_, d) => setFormat(d.value === 'csv' ? 'csv' : 'vcard')}>
                <Radio value="vcard" label={t('ctFormatVcf')} />
                <Radio value="csv" label={t('ctFormatCsv')} />
              </RadioGroup>
            </Field>
            <div role="group" aria-labelledby={whichId}>
              <Text id={whichId} weight="semibold" block>
                {t('ctExportWhich')}
              </Text>
              <Checkbox
                checked={all ? true : count > 0 ? 'mixed' : false}
                label={`${t('selectAll')} (${formatNumber(people.length, lang)})`}
                onChange={() => setChosen(all ? new Set() : new Set(people.map((p) => p.id)))}
              />
              <div className={styles.list}>
                {people.map((p) => (
                  <Checkbox key={p.id} checked={chosen.has(p.id)} label={personLabel(p)} onChange={(_, d) => toggle(p.id, !!d.checked)} />
                ))}
              </div>
            </div>
          </DialogContent>
          <DialogActions>
            <Button appearance="primary" disabled={count === 0 || busy} onClick={() => void run()}>
              {t('ctExportAction', { n: formatNumber(count, lang) })}
            </Button>
            <Button onClick={onClose}>{t('cancel')}</Button>
          </DialogActions>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}
