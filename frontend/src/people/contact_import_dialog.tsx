// The preview of a contacts file: how many people it adds, merges and skips, and the import itself.
import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Text,
  makeStyles,
  tokens,
} from '@fluentui/react-components';
import { useMemo, useState } from 'react';
import { useMail } from '../mail/store/store_context';
import { formatNumber } from '../shared/format/format_number';
import { useLang, useT } from '../shared/ui/use_t';
import { emptyAddressBook } from './address_book';
import type { ParsedContacts } from './contact_file';
import { mergeContactsIntoBook } from './merge_contacts';
import { personLabel } from './person';

const useStyles = makeStyles({
  counts: { display: 'grid', gridTemplateColumns: '1fr auto', gap: `${tokens.spacingVerticalXS} ${tokens.spacingHorizontalL}`, margin: 0 },
  count: { fontVariantNumeric: 'tabular-nums', margin: 0, fontWeight: tokens.fontWeightSemibold },
  names: { display: 'block', marginTop: tokens.spacingVerticalM, color: tokens.colorNeutralForeground3 },
});

export function ContactImportDialog({
  fileName,
  parsed,
  onClose,
  onDone,
}: {
  fileName: string;
  parsed: ParsedContacts;
  onClose: () => void;
  onDone: () => void;
}) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const book = useMail((s) => s.addressBook);
  const changeAddressBook = useMail((s) => s.changeAddressBook);
  const notify = useMail((s) => s.notify);
  const [busy, setBusy] = useState(false);
  const preview = useMemo(() => mergeContactsIntoBook(book ?? emptyAddressBook(), parsed.people), [book, parsed]);
  const nothing = preview.added + preview.merged === 0;
  const names = parsed.people.slice(0, 4).map(personLabel).join(lang === 'ar' ? '، ' : ', ');

  const run = async () => {
    setBusy(true);
    let counts = { added: 0, merged: 0 };
    const saved = await changeAddressBook((current) => {
      const result = mergeContactsIntoBook(current, parsed.people);
      counts = result;
      return result.book;
    });
    setBusy(false);
    if (!saved) return;
    notify({
      title: t('ctImported', { added: formatNumber(counts.added, lang), merged: formatNumber(counts.merged, lang) }),
      intent: 'success',
    });
    onDone();
  };

  const rows: Array<[string, number]> = [
    [t('ctImportNew'), preview.added],
    [t('ctImportDuplicates'), preview.merged],
    [t('ctImportSkipped'), parsed.skipped],
  ];
  return (
    <Dialog open modalType="modal" onOpenChange={(_, d) => !d.open && onClose()}>
      <DialogSurface data-contact-import="">
        <DialogBody>
          <DialogTitle>{t('ctImportFile', { name: `\u2068${fileName}\u2069` })}</DialogTitle>
          <DialogContent>
            <dl className={styles.counts}>
              {rows.map(([label, n]) => (
                <div key={label} style={{ display: 'contents' }}>
                  <dt>{label}</dt>
                  <dd className={styles.count}>{formatNumber(n, lang)}</dd>
                </div>
              ))}
            </dl>
            {nothing ? (
              <Text className={styles.names}>{t('ctImportNothing')}</Text>
            ) : (
              <Text className={styles.names} dir="auto">
                {names}
              </Text>
            )}
          </DialogContent>
          <DialogActions>
            <Button appearance="primary" disabled={nothing || busy} onClick={() => void run()}>
              {t('ctImportAction')}
            </Button>
            <Button onClick={onClose}>{t('cancel')}</Button>
          </DialogActions>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}
