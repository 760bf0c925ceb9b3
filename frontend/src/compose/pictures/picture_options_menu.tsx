// The picture options menu: named sizes from the caller's width table, the original size, and the alt text.
import { Menu, MenuDivider, MenuItem, MenuItemRadio, MenuList, MenuPopover, MenuTrigger } from '@fluentui/react-components';
import { ImageEditRegular } from '@fluentui/react-icons/svg/image-edit';
import { formatNumber } from '../../shared/format/format_number';
import { usePrompt } from '../../shared/ui/dialogs';
import { useLang, useT } from '../../shared/ui/use_t';
import { EditorMenuTrigger, type EditorMenuProps } from '../editor/font_color_menu';
import { selectedPicture, setPictureAlt, setPictureWidth } from './picture_ops';

export interface PictureWidths {
  small: number;
  medium: number;
  large: number;
}

export const MESSAGE_PICTURE_WIDTHS: PictureWidths = { small: 200, medium: 400, large: 600 };
export const SIGNATURE_PICTURE_WIDTHS: PictureWidths = { small: 120, medium: 200, large: 320 };

type Size = keyof PictureWidths | 'original';
const SIZE_KEYS: Readonly<Record<Size, string>> = { small: 'pictureSmall', medium: 'pictureMedium', large: 'pictureLarge', original: 'sigPictureOriginal' };

export function checkedSize(width: number | null, widths: PictureWidths): Size | null {
  if (width === null) return 'original';
  return (Object.keys(widths) as Array<keyof PictureWidths>).find((k) => widths[k] === width) ?? null;
}

export function PictureOptionsMenu({ editor, widths, disabled, look, trigger }: EditorMenuProps & { widths: PictureWidths }) {
  const t = useT();
  const lang = useLang();
  const { prompt, promptDialog } = usePrompt();
  const picture = selectedPicture(editor);
  const off = disabled || !picture;
  const checked = picture ? checkedSize(picture.attrs.width, widths) : null;
  const askAlt = async () => {
    const current = selectedPicture(editor);
    if (!current) return;
    const text = await prompt({ title: t('pictureAlt'), label: t('pictureAltLabel'), initialValue: current.attrs.alt ?? '', confirmLabel: t('ok') });
    if (text !== null) setPictureAlt(editor, text);
  };
  return (
    <>
      <Menu
        checkedValues={{ size: checked ? [checked] : [] }}
        onCheckedValueChange={(_e, d) => {
          const size = d.checkedItems[0] as Size | undefined;
          if (size) setPictureWidth(editor, size === 'original' ? null : widths[size]);
        }}
      >
        <MenuTrigger disableButtonEnhancement>
          {trigger ?? <EditorMenuTrigger icon={<ImageEditRegular />} label={t('pictureOptions')} disabled={off} look={look} />}
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            {(['small', 'medium', 'large', 'original'] as const).map((size) => (
              <MenuItemRadio
                key={size}
                name="size"
                value={size}
                secondaryContent={size === 'original' ? undefined : t('sigPictureWidth', { px: formatNumber(widths[size], lang) })}
              >
                {t(SIZE_KEYS[size])}
              </MenuItemRadio>
            ))}
            <MenuDivider />
            <MenuItem onClick={() => setTimeout(() => void askAlt(), 0)}>{t('pictureAlt')}</MenuItem>
          </MenuList>
        </MenuPopover>
      </Menu>
      {promptDialog}
    </>
  );
}
