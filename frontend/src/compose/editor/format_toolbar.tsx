// The formatting row of the template and signature editors: marks, colour, size, alignment, link and pictures.
import { Menu, MenuItemRadio, MenuList, MenuPopover, MenuTrigger, Toolbar, ToolbarButton, ToolbarToggleButton } from '@fluentui/react-components';
import { ImageEditRegular } from '@fluentui/react-icons/svg/image-edit';
import { ImageRegular } from '@fluentui/react-icons/svg/image';
import { LinkRegular } from '@fluentui/react-icons/svg/link';
import { TextAlignCenterRegular } from '@fluentui/react-icons/svg/text-align-center';
import { TextAlignLeftRegular } from '@fluentui/react-icons/svg/text-align-left';
import { TextAlignRightRegular } from '@fluentui/react-icons/svg/text-align-right';
import { TextBoldRegular } from '@fluentui/react-icons/svg/text-bold';
import { TextColorRegular } from '@fluentui/react-icons/svg/text-color';
import { TextFontSizeRegular } from '@fluentui/react-icons/svg/text-font-size';
import { TextItalicRegular } from '@fluentui/react-icons/svg/text-italic';
import { TextUnderlineRegular } from '@fluentui/react-icons/svg/text-underline';
import type { Editor } from '@tiptap/core';
import { useRef, useSyncExternalStore, type ReactNode } from 'react';
import { useLang, useT } from '../../shared/ui/use_t';
import { PictureOptionsMenu, type PictureWidths } from '../pictures/picture_options_menu';
import { selectedPicture } from '../pictures/picture_ops';
import { FontColorMenu } from './font_color_menu';

const SIZES: readonly [string, string | null][] = [
  ['fontSizeSmall', '12px'],
  ['fontSizeNormal', null],
  ['fontSizeLarge', '18px'],
];

/** Re-renders with every transaction of the editor, so the toolbar shows the marks at the cursor. */
function useEditorTick(editor: Editor | null) {
  const tick = useRef(0);
  return useSyncExternalStore(
    (onChange) => {
      if (!editor) return () => {};
      const on = () => {
        tick.current += 1;
        onChange();
      };
      editor.on('transaction', on);
      return () => editor.off('transaction', on);
    },
    () => tick.current,
  );
}

export interface FormatToolbarProps {
  editor: Editor | null;
  label: string;
  disabled?: boolean;
  onLink: () => void;
  onPicture: () => void;
  /** the sizes the picture options offer: message or signature widths */
  pictureWidths: PictureWidths;
  /** more ways to add a picture, after the picture button */
  pictureSources?: ReactNode;
  /** more controls at the end */
  children?: ReactNode;
}

export function FormatToolbar({ editor, label, disabled = false, onLink, onPicture, pictureWidths, pictureSources, children }: FormatToolbarProps) {
  const t = useT();
  const lang = useLang();
  useEditorTick(editor);
  const off = disabled || !editor;
  const chain = () => editor!.chain().focus();
  const start = lang === 'ar' ? 'right' : 'left';
  const end = lang === 'ar' ? 'left' : 'right';
  const alignIcon = (side: string) => (side === 'left' ? <TextAlignLeftRegular /> : <TextAlignRightRegular />);
  const alignName = (side: string) => t(side === 'left' ? 'alignLeft' : 'alignRight');
  const marks = off ? [] : (['bold', 'italic', 'underline'] as const).filter((m) => editor?.isActive(m));
  const size = (editor?.getAttributes('textStyle').fontSize as string | undefined) ?? null;
  return (
    <Toolbar aria-label={label} size="small" checkedValues={{ marks }}>
      <ToolbarToggleButton name="marks" value="bold" aria-label={t('bold')} icon={<TextBoldRegular />} disabled={off} onClick={() => chain().toggleBold().run()} />
      <ToolbarToggleButton name="marks" value="italic" aria-label={t('italic')} icon={<TextItalicRegular />} disabled={off} onClick={() => chain().toggleItalic().run()} />
      <ToolbarToggleButton name="marks" value="underline" aria-label={t('underline')} icon={<TextUnderlineRegular />} disabled={off} onClick={() => chain().toggleUnderline().run()} />
      <FontColorMenu editor={editor} disabled={off} trigger={<ToolbarButton aria-label={t('fontColor')} icon={<TextColorRegular />} disabled={off} />} />
      <Menu checkedValues={{ size: [size ?? 'normal'] }}>
        <MenuTrigger disableButtonEnhancement>
          <ToolbarButton aria-label={t('fontSize')} icon={<TextFontSizeRegular />} disabled={off} />
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            {SIZES.map(([key, px]) => (
              <MenuItemRadio key={key} name="size" value={px ?? 'normal'} onClick={() => (px ? chain().setFontSize(px).run() : chain().unsetFontSize().run())}>
                {t(key)}
              </MenuItemRadio>
            ))}
          </MenuList>
        </MenuPopover>
      </Menu>
      <ToolbarButton aria-label={alignName(start)} icon={alignIcon(start)} disabled={off} onClick={() => chain().setTextAlign(start).run()} />
      <ToolbarButton aria-label={t('alignCenter')} icon={<TextAlignCenterRegular />} disabled={off} onClick={() => chain().setTextAlign('center').run()} />
      <ToolbarButton aria-label={alignName(end)} icon={alignIcon(end)} disabled={off} onClick={() => chain().setTextAlign(end).run()} />
      <ToolbarButton aria-label={t('link')} icon={<LinkRegular />} disabled={off} onClick={onLink} />
      <ToolbarButton aria-label={t('sigInsertPicture')} icon={<ImageRegular />} disabled={off} onClick={onPicture} />
      {pictureSources}
      <PictureOptionsMenu
        editor={editor}
        widths={pictureWidths}
        disabled={off}
        trigger={<ToolbarButton aria-label={t('pictureOptions')} icon={<ImageEditRegular />} disabled={off || !selectedPicture(editor)} />}
      />
      {children}
    </Toolbar>
  );
}
