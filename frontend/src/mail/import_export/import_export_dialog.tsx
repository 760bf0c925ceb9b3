// The import and export dialog: the explanation, the progress of the running job and its result, all in the
// interface language. Report texts, file and folder names are text runs of their own direction.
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
import { useId } from 'react';
import { isolateAuto } from '../../shared/format/bidi';
import { useFocusOnOpen, useRestoreFocus } from '../../shared/ui/focus';
import { useT } from '../../shared/ui/use_t';
import { importDetails, importStopReason, importSummary, stopReasonText } from './import_texts';
import type { ImportExportJob } from './use_import_export';

const useStyles = makeStyles({
  surface: { maxWidth: 'min(520px, calc(100vw - 24px))', width: '100%' },
  content: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalS },
  paragraph: { margin: 0 },
  alert: { margin: 0, color: tokens.colorPaletteRedForeground1 },
  detailsBox: { maxHeight: '168px', overflowY: 'auto', margin: 0 },
  list: { margin: 0, paddingInlineStart: tokens.spacingHorizontalXL },
  lead: { margin: 0, color: tokens.colorNeutralForeground2 },
  // the dialog's action column is narrow: a label must not break inside its button
  action: { whiteSpace: 'nowrap', flexShrink: 0 },
  // The busy bar moves in steps: the engine draws the window again only when it moves, where a smooth
  // slide drew it at every frame for the whole job and took processor time from the job itself.
  track: {
    height: '2px',
    overflow: 'hidden',
    borderRadius: tokens.borderRadiusMedium,
    backgroundColor: tokens.colorNeutralBackground6,
  },
  busy: {
    position: 'relative',
    width: '33%',
    height: '100%',
    borderRadius: tokens.borderRadiusMedium,
    backgroundColor: tokens.colorCompoundBrandBackground,
    animationName: { from: { insetInlineStart: '-33%' }, to: { insetInlineStart: '100%' } },
    animationDuration: '3s',
    animationTimingFunction: 'steps(12, jump-none)',
    animationIterationCount: 'infinite',
    '@media (prefers-reduced-motion: reduce)': { animationName: 'none', width: '100%' },
  },
});

export interface ImportExportDialogProps {
  open: boolean;
  job: ImportExportJob | null;
  lang: string;
  onStart: () => void;
  onStop: () => void;
  onDismiss: () => void;
  onOpenFolder: () => void;
}

export function ImportExportDialog({ open, job, lang, onStart, onStop, onDismiss, onOpenFolder }: ImportExportDialogProps) {
  const styles = useStyles();
  const t = useT();
  const bodyId = useId();
  const statusId = useId();
  const detailsId = useId();
  const surfaceRef = useFocusOnOpen<HTMLDivElement>(open);
  useRestoreFocus(open);
  if (!job) return null;

  const folder = isolateAuto(job.folderName);
  const p = job.progress;
  let body;
  let actions;
  if (p.phase === 'intro') {
    body = (
      <>
        <p className={styles.paragraph}>{t('ioIntroLead', { folder })}</p>
        <p className={styles.paragraph}>{t('ioIntroFormats')}</p>
        <p className={styles.paragraph}>{t('ioIntroLimitDesktop')}</p>
        <p className={styles.paragraph}>{t('ioIntroNote')}</p>
      </>
    );
    actions = (
      <>
        <Button appearance="primary" className={styles.action} onClick={onStart}>
          {t('ioChooseFiles')}
        </Button>
        <Button className={styles.action} onClick={onDismiss}>
          {t('cancel')}
        </Button>
      </>
    );
  } else if (p.phase === 'running') {
    const status = p.stopping
      ? t('ioStopping')
      : p.done === null
        ? t('ioStarting')
        : t(job.kind === 'import' ? 'ioImportProgress' : 'ioExportProgress', { n: p.done });
    body = (
      <>
        <p className={styles.lead}>{t(job.kind === 'import' ? 'ioImportInto' : 'ioExportFrom', { folder })}</p>
        <div role="progressbar" aria-labelledby={statusId} className={styles.track}>
          <div className={styles.busy} />
        </div>
        <div id={statusId} role="status" aria-live="polite">
          {status}
        </div>
      </>
    );
    actions = (
      <Button className={styles.action} onClick={onStop} disabledFocusable={p.stopping}>
        {t('ioStop')}
      </Button>
    );
  } else {
    let result;
    if (p.phase === 'imported') {
      const report = p.report;
      const reason = importStopReason(report);
      const details = importDetails(report, t, lang);
      const more = report.skipped - details.length;
      result = (
        <>
          <Text as="p" weight="bold" className={styles.paragraph}>
            {importSummary(report.imported, report.skipped, t)}
          </Text>
          {p.stopped && reason === null && <p className={styles.paragraph}>{t('ioStoppedByYou')}</p>}
          {reason !== null && (
            <p role="alert" className={styles.alert}>
              {`${t('ioStoppedEarly', { reason: stopReasonText(reason, t) })} ${t('ioStoppedLeft')}`}
            </p>
          )}
          {details.length > 0 && (
            <div className={styles.detailsBox} tabIndex={0} role="group" aria-labelledby={detailsId}>
              <Text id={detailsId} weight="semibold">
                {t('ioDetails')}
              </Text>
              <ul className={styles.list} aria-labelledby={detailsId}>
                {/* Each sentence is the interface's own, its file and server parts isolated: it keeps the
                    dialog's direction, so a file name at its start cannot turn it around. */}
                {details.map((d, i) => (
                  <li key={i}>{d}</li>
                ))}
              </ul>
            </div>
          )}
          {details.length > 0 && more > 0 && <p className={styles.paragraph}>{t('ioMoreErrors', { n: more })}</p>}
        </>
      );
    } else if (p.phase === 'exported') {
      result = <p className={styles.paragraph}>{p.stopped ? t('ioExportStopped') : t('ioExportDone', { n: p.count })}</p>;
    } else {
      result = (
        <p role="alert" className={styles.alert}>
          {p.message}
        </p>
      );
    }
    body = result;
    const canOpen = p.phase === 'imported' && p.report.imported > 0;
    actions = (
      <>
        {canOpen && (
          <Button appearance="primary" className={styles.action} onClick={onOpenFolder}>
            {t('ioOpenFolder')}
          </Button>
        )}
        <Button appearance={canOpen ? 'secondary' : 'primary'} className={styles.action} onClick={onDismiss}>
          {t('close')}
        </Button>
      </>
    );
  }

  return (
    <Dialog
      open={open}
      modalType="alert"
      onOpenChange={(_, data) => {
        if (!data.open) onDismiss();
      }}
    >
      <DialogSurface
        ref={surfaceRef}
        tabIndex={-1}
        className={styles.surface}
        aria-describedby={bodyId}
        onKeyDown={(e) => {
          // An alert dialog leaves Escape to its owner: dismissing while running is a stop request.
          if (e.key === 'Escape' && !e.defaultPrevented) {
            e.preventDefault();
            onDismiss();
          }
        }}
      >
        <DialogBody>
          <DialogTitle>{t(job.kind === 'export' ? 'ioExportTitle' : 'ioImportTitle')}</DialogTitle>
          <DialogContent id={bodyId} className={styles.content}>
            {body}
          </DialogContent>
          <DialogActions>{actions}</DialogActions>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}
