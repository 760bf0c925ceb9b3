// The help tab: about (the settings panel) and the table of keyboard shortcuts.
import { Popover, PopoverSurface, PopoverTrigger, makeStyles, tokens } from '@fluentui/react-components';
import { InfoRegular } from '@fluentui/react-icons/svg/info';
import { KeyboardRegular } from '@fluentui/react-icons/svg/keyboard';
import { useMail } from '../../mail/store/store_context';
import { useT } from '../../shared/ui/use_t';
import { SHORTCUTS } from '../keyboard_shortcuts';
import { RibbonButton } from './ribbon_parts';

const useStyles = makeStyles({
  table: { borderCollapse: 'collapse', fontSize: tokens.fontSizeBase300 },
  cell: { paddingBlock: '4px', paddingInline: tokens.spacingHorizontalM, textAlign: 'start' },
  keys: { fontFamily: tokens.fontFamilyMonospace, whiteSpace: 'nowrap', color: tokens.colorNeutralForeground2 },
});

export function ShortcutsTable() {
  const styles = useStyles();
  const t = useT();
  return (
    <table className={styles.table} aria-label={t('shortcuts')} data-shortcuts>
      <tbody>
        {SHORTCUTS.map((s) => (
          <tr key={s.key}>
            <td className={styles.cell}>{t(s.key)}</td>
            <td className={`${styles.cell} ${styles.keys}`}>
              <bdi dir="ltr">{s.keys}</bdi>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function HelpTab() {
  const t = useT();
  const openSettings = useMail((s) => s.openSettings);
  return (
    <>
      <RibbonButton icon={<InfoRegular />} label="about" onClick={() => openSettings(true)} />
      <Popover positioning="below-start" trapFocus>
        <PopoverTrigger disableButtonEnhancement>
          <RibbonButton icon={<KeyboardRegular />} label="shortcuts" />
        </PopoverTrigger>
        <PopoverSurface aria-label={t('shortcuts')}>
          <ShortcutsTable />
        </PopoverSurface>
      </Popover>
    </>
  );
}
