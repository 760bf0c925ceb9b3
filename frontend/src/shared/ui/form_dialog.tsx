// A modal form with Save and Cancel: Enter in a field submits, Escape and Cancel close.
import { Button, Dialog, DialogActions, DialogBody, DialogContent, DialogSurface, DialogTitle } from '@fluentui/react-components';
import type { FormEvent, ReactNode } from 'react';
import { useT } from './use_t';

export function FormDialog(props: {
  title: string;
  /** The surface's data- mark, for tests and styles: `{ 'data-group-dialog': '' }`. */
  mark: Record<`data-${string}`, string>;
  surfaceClassName?: string;
  contentClassName?: string;
  saving: boolean;
  onSubmit: (e: FormEvent) => void;
  onClose: () => void;
  children: ReactNode;
}) {
  const t = useT();
  return (
    <Dialog open modalType="modal" onOpenChange={(_, d) => !d.open && props.onClose()}>
      <DialogSurface className={props.surfaceClassName} {...props.mark}>
        <form onSubmit={props.onSubmit} noValidate>
          <DialogBody>
            <DialogTitle>{props.title}</DialogTitle>
            <DialogContent className={props.contentClassName}>{props.children}</DialogContent>
            <DialogActions>
              <Button appearance="primary" type="submit" disabled={props.saving}>
                {t('save')}
              </Button>
              <Button onClick={props.onClose}>{t('cancel')}</Button>
            </DialogActions>
          </DialogBody>
        </form>
      </DialogSurface>
    </Dialog>
  );
}
