// Modal forms with Save and Cancel: FormDialog for plain fields (Enter in a field submits), EditorDialog for
// dialogs holding a rich-text editor, where Enter belongs to the editor.
import { Button, Dialog, DialogActions, DialogBody, DialogContent, DialogSurface, DialogTitle, Text, makeStyles, tokens } from '@fluentui/react-components';
import type { FormEvent, KeyboardEvent, ReactNode } from 'react';
import { isMenuOpenOutside } from './focus';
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

const useStyles = makeStyles({
  subtitle: { color: tokens.colorNeutralForeground3 },
});

/**
 * A dialog around an editor: Save and Cancel are both off while saving (a save cannot be left half done), and
 * Escape goes to an open menu of the dialog first. `onClose` decides itself whether unsaved changes may go;
 * `overlays` are the dialog's own confirm and prompt dialogs, rendered after it so they stack above.
 */
export function EditorDialog(props: {
  title: string;
  /** A left-to-right line under the title, such as the account's address. */
  subtitle?: string;
  surfaceClassName?: string;
  contentClassName?: string;
  saving: boolean;
  onSave: () => void;
  onClose: () => void;
  overlays?: ReactNode;
  children: ReactNode;
}) {
  const t = useT();
  const styles = useStyles();
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && isMenuOpenOutside(null)) e.stopPropagation();
  };
  return (
    <>
      <Dialog
        open
        modalType="modal"
        onOpenChange={(_, d) => {
          if (d.open) return;
          if (d.type === 'escapeKeyDown' && isMenuOpenOutside(null)) return;
          props.onClose();
        }}
      >
        <DialogSurface className={props.surfaceClassName} onKeyDown={onKeyDown}>
          <DialogBody>
            <DialogTitle>
              {props.title}
              {props.subtitle !== undefined && (
                <Text as="p" size={200} className={styles.subtitle} dir="ltr" block>
                  {props.subtitle}
                </Text>
              )}
            </DialogTitle>
            <DialogContent className={props.contentClassName}>{props.children}</DialogContent>
            <DialogActions>
              <Button appearance="primary" disabled={props.saving} onClick={props.onSave}>
                {t('save')}
              </Button>
              <Button disabled={props.saving} onClick={props.onClose}>
                {t('cancel')}
              </Button>
            </DialogActions>
          </DialogBody>
        </DialogSurface>
      </Dialog>
      {props.overlays}
    </>
  );
}
