// The font colour menu: a grid of eight named swatches that colour the selection.
import { Button, Menu, MenuPopover, MenuTrigger, Tooltip, makeStyles, tokens } from '@fluentui/react-components';
import { TextColorRegular } from '@fluentui/react-icons/svg/text-color';
import type { Editor } from '@tiptap/core';
import type { ReactElement } from 'react';
import { useT } from '../../shared/ui/use_t';

export const FONT_COLORS: ReadonlyArray<{ color: string; key: string }> = [
  { color: '#242424', key: 'colorBlack' },
  { color: '#C50F1F', key: 'colorRed' },
  { color: '#CA5010', key: 'colorOrange' },
  { color: '#986F0B', key: 'colorGold' },
  { color: '#107C10', key: 'colorGreen' },
  { color: '#0F6CBD', key: 'colorBlue' },
  { color: '#5C2E91', key: 'colorPurple' },
  { color: '#8A8886', key: 'colorGray' },
];

const useStyles = makeStyles({
  grid: { display: 'grid', gridTemplateColumns: 'repeat(4, 32px)', gap: tokens.spacingHorizontalXS, padding: tokens.spacingHorizontalXS },
  swatch: {
    width: '32px',
    height: '32px',
    minWidth: '32px',
    padding: 0,
    border: `1px solid ${tokens.colorNeutralStroke1}`,
    borderRadius: tokens.borderRadiusMedium,
    cursor: 'pointer',
    ':focus-visible': { outline: `2px solid ${tokens.colorStrokeFocus2}`, outlineOffset: '1px' },
  },
});

export interface EditorMenuProps {
  editor: Editor | null;
  disabled?: boolean;
  /** "toolbar": an icon button; "button": icon and label. */
  look?: 'toolbar' | 'button';
  /** A trigger of the caller's own (the ribbon's command buttons). */
  trigger?: ReactElement;
}

export function EditorMenuTrigger({ icon, label, disabled, look = 'toolbar' }: { icon: ReactElement; label: string; disabled?: boolean; look?: 'toolbar' | 'button' }) {
  return (
    <Tooltip content={label} relationship="label">
      <Button appearance="subtle" icon={icon} disabled={disabled} aria-label={look === 'toolbar' ? label : undefined}>
        {look === 'button' ? label : undefined}
      </Button>
    </Tooltip>
  );
}

export function FontColorMenu({ editor, disabled, look, trigger }: EditorMenuProps) {
  const styles = useStyles();
  const t = useT();
  const off = disabled || !editor;
  return (
    <Menu>
      <MenuTrigger disableButtonEnhancement>
        {trigger ?? <EditorMenuTrigger icon={<TextColorRegular />} label={t('fontColor')} disabled={off} look={look} />}
      </MenuTrigger>
      <MenuPopover>
        <div role="menu" aria-label={t('fontColor')} className={styles.grid}>
          {FONT_COLORS.map(({ color, key }) => (
            <Tooltip key={color} content={t(key)} relationship="label">
              <button
                type="button"
                role="menuitem"
                className={styles.swatch}
                style={{ backgroundColor: color }}
                data-color={color}
                onClick={() => editor?.chain().focus().setColor(color).run()}
              />
            </Tooltip>
          ))}
        </div>
      </MenuPopover>
    </Menu>
  );
}
