// The pieces every ribbon tab is made of: labelled command buttons (icon only in compact mode), toggles, dividers.
import { Button, Divider, Tooltip, makeStyles, mergeClasses, tokens } from '@fluentui/react-components';
import { createContext, forwardRef, useContext, type MouseEvent, type ReactElement } from 'react';
import { PanelLeftContractRegular } from '@fluentui/react-icons/svg/panel-left-contract';
import { PanelLeftExpandRegular } from '@fluentui/react-icons/svg/panel-left-expand';
import { useMail } from '../../mail/store/store_context';
import { useT } from '../../shared/ui/use_t';

export const RibbonCompactContext = createContext(false);

const useStyles = makeStyles({
  button: { flexShrink: 0, whiteSpace: 'nowrap', minWidth: 'auto' },
  compact: { width: '32px', minWidth: '32px', maxWidth: '32px', paddingInline: 0 },
  on: {
    backgroundColor: tokens.colorNeutralBackground1Selected,
    color: tokens.colorBrandForeground1,
    boxShadow: `inset 0 -2px 0 ${tokens.colorBrandStroke1}`,
  },
  divider: { flexGrow: 0, height: '24px', alignSelf: 'center', marginInline: tokens.spacingHorizontalXS },
});

export interface RibbonButtonProps {
  icon: ReactElement;
  /** A dictionary key: the visible label, the accessible name and the tooltip. */
  label: string;
  /** A dictionary key: the command cannot be used but stays focusable and tells why. */
  reason?: string | null;
  iconOnly?: boolean;
  /** A toggle reports its state as pressed. */
  pressed?: boolean;
  disabled?: boolean;
  onClick?: (e: MouseEvent<HTMLButtonElement>) => void;
  className?: string;
  lang?: string;
  /** What a menu or popover trigger adds (aria-expanded, handlers). */
  [prop: `aria-${string}` | `on${string}` | `data-${string}`]: unknown;
}

export const RibbonButton = forwardRef<HTMLButtonElement, RibbonButtonProps>(function RibbonButton(
  { icon, label, reason, iconOnly, pressed, className, disabled, onClick, ...rest },
  ref,
) {
  const styles = useStyles();
  const t = useT();
  const compact = useContext(RibbonCompactContext);
  const text = t(label);
  const bare = iconOnly || compact;
  const blocked = !!reason;
  return (
    <Tooltip content={blocked ? t(reason!) : text} relationship={blocked ? 'description' : 'label'}>
      <Button
        ref={ref}
        {...(rest as object)}
        appearance="subtle"
        icon={icon}
        aria-label={bare || blocked ? text : undefined}
        aria-pressed={pressed === undefined ? undefined : pressed}
        disabled={blocked ? undefined : disabled}
        disabledFocusable={blocked}
        data-command={label}
        onClick={blocked ? undefined : onClick}
        className={mergeClasses(styles.button, bare && styles.compact, pressed && styles.on, className)}
      >
        {bare ? undefined : text}
      </Button>
    </Tooltip>
  );
});

export function RibbonDivider() {
  const styles = useStyles();
  return <Divider vertical className={styles.divider} />;
}

export function FolderPaneButton({ labelled = false }: { labelled?: boolean }) {
  const open = useMail((s) => s.prefs.folderPaneOpen);
  const view = useMail((s) => s.view);
  const setPrefs = useMail((s) => s.setPrefs);
  return (
    <RibbonButton
      icon={open ? <PanelLeftContractRegular /> : <PanelLeftExpandRegular />}
      label={open ? 'hideFolderPane' : 'showFolderPane'}
      iconOnly={!labelled}
      disabled={view !== 'mail'}
      onClick={() => setPrefs({ folderPaneOpen: !open })}
    />
  );
}

