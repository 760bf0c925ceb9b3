// The composer's tabs: formatting on the message tab, attachments, pictures, links, signatures and templates on the insert tab.
import { Menu, MenuDivider, MenuItem, MenuItemRadio, MenuList, MenuPopover, MenuTrigger } from '@fluentui/react-components';
import type { Editor } from '@tiptap/core';
import { ArrowDownRegular } from '@fluentui/react-icons/svg/arrow-down';
import { ArrowRedoRegular } from '@fluentui/react-icons/svg/arrow-redo';
import { ArrowUndoRegular } from '@fluentui/react-icons/svg/arrow-undo';
import { AttachRegular } from '@fluentui/react-icons/svg/attach';
import { DocumentTextRegular } from '@fluentui/react-icons/svg/document-text';
import { HighlightRegular } from '@fluentui/react-icons/svg/highlight';
import { ImageEditRegular } from '@fluentui/react-icons/svg/image-edit';
import { ImageRegular } from '@fluentui/react-icons/svg/image';
import { ImportantRegular } from '@fluentui/react-icons/svg/important';
import { LinkRegular } from '@fluentui/react-icons/svg/link';
import { ReceiptRegular } from '@fluentui/react-icons/svg/receipt';
import { SignatureRegular } from '@fluentui/react-icons/svg/signature';
import { TextAlignCenterRegular } from '@fluentui/react-icons/svg/text-align-center';
import { TextAlignLeftRegular } from '@fluentui/react-icons/svg/text-align-left';
import { TextAlignRightRegular } from '@fluentui/react-icons/svg/text-align-right';
import { TextBoldRegular } from '@fluentui/react-icons/svg/text-bold';
import { TextBulletListLtrRegular } from '@fluentui/react-icons/svg/text-bullet-list-ltr';
import { TextClearFormattingRegular } from '@fluentui/react-icons/svg/text-clear-formatting';
import { TextColorRegular } from '@fluentui/react-icons/svg/text-color';
import { TextItalicRegular } from '@fluentui/react-icons/svg/text-italic';
import { TextNumberListLtrRegular } from '@fluentui/react-icons/svg/text-number-list-ltr';
import { TextStrikethroughRegular } from '@fluentui/react-icons/svg/text-strikethrough';
import { TextUnderlineRegular } from '@fluentui/react-icons/svg/text-underline';
import type { ReactElement } from 'react';
import { useEditorState } from '../../compose/editor/editor_store';
import { FontColorMenu } from '../../compose/editor/font_color_menu';
import { runLinkCommand } from '../../compose/editor/link_command';
import { setSignature, signatureIdOf } from '../../compose/editor/signature_ops';
import { runPictureCommand } from '../../compose/pictures/picture_command';
import { MESSAGE_PICTURE_WIDTHS, PictureOptionsMenu } from '../../compose/pictures/picture_options_menu';
import { selectedPicture } from '../../compose/pictures/picture_ops';
import { openSignatureEditor } from '../../compose/signatures/signature_editor';
import { readSignatures, signatureLabel } from '../../compose/signatures/signatures';
import { pickAndAttach } from '../../compose/views/dropped_files';
import { useMail, useMailStore } from '../../mail/store/store_context';
import { usePrompt } from '../../shared/ui/dialogs';
import { useLang, useT } from '../../shared/ui/use_t';
import { RibbonButton, RibbonDivider } from './ribbon_parts';

export const HIGHLIGHT_COLOR = '#FFF100';

/** The composer's editor while it can take commands; every transaction renders the tab again. */
function useComposerEditor(): Editor | null {
  const editor = useEditorState((s) => s.editor);
  useEditorState((s) => s.tick);
  return editor && !editor.isDestroyed && editor.isEditable ? editor : null;
}

function LinkButton({ editor, iconOnly }: { editor: Editor | null; iconOnly: boolean }) {
  const t = useT();
  const { prompt, promptDialog } = usePrompt();
  return (
    <>
      <RibbonButton icon={<LinkRegular />} label="link" iconOnly={iconOnly} disabled={!editor} onClick={() => void runLinkCommand(editor, prompt, t)} />
      {promptDialog}
    </>
  );
}

function AttachButton() {
  const store = useMailStore();
  return <RibbonButton icon={<AttachRegular />} label="attachFile" onClick={() => void pickAndAttach(store)} />;
}

const NO_SIGNATURE = '__none__';

/** The compose account's signatures as radio items; choosing one swaps the message's block or puts it at the cursor. */
function SignatureMenu({ editor }: { editor: Editor | null }) {
  const t = useT();
  const lang = useLang();
  const store = useMailStore();
  const popOut = useMail((s) => s.popOut);
  const account = useMail((s) => s.accounts.find((a) => a.id === s.compose?.accountId) ?? null);
  const items = readSignatures(account).items;
  const current = (editor && signatureIdOf(editor)) ?? NO_SIGNATURE;
  return (
    <Menu
      checkedValues={{ signature: [current] }}
      onCheckedValueChange={(_e, d) => {
        const id = d.checkedItems[0];
        if (!editor || id === undefined || id === current) return;
        setSignature(editor, items.find((s) => s.id === id) ?? null);
      }}
    >
      <MenuTrigger disableButtonEnhancement>
        <RibbonButton icon={<SignatureRegular />} label="insertSignature" disabled={!editor} />
      </MenuTrigger>
      <MenuPopover>
        <MenuList>
          {items.map((s, i) => (
            <MenuItemRadio key={s.id} name="signature" value={s.id}>
              <bdi>{signatureLabel(s, i, t, lang)}</bdi>
            </MenuItemRadio>
          ))}
          <MenuItemRadio name="signature" value={NO_SIGNATURE}>
            {t('sigNone')}
          </MenuItemRadio>
          {!popOut && account && (
            <>
              <MenuDivider />
              <MenuItem onClick={() => openSignatureEditor(store, account.id)}>{t('signaturesButton')}</MenuItem>
            </>
          )}
        </MenuList>
      </MenuPopover>
    </Menu>
  );
}

export function MessageTab() {
  const editor = useComposerEditor();
  const store = useMailStore();
  const importance = useMail((s) => s.compose?.importance ?? 'normal');
  const receipt = useMail((s) => s.compose?.requestReadReceipt ?? false);
  const off = !editor;
  const run = (fn: (e: Editor) => void) => () => editor && fn(editor);
  const toggle = (icon: ReactElement, label: string, active: boolean, action: (e: Editor) => void) => (
    <RibbonButton icon={icon} label={label} iconOnly pressed={active} disabled={off} onClick={run(action)} />
  );
  const on = (name: string, attrs?: Record<string, unknown>) => !!editor?.isActive(name, attrs);
  const update = store.getState().updateCompose;
  return (
    <>
      <RibbonButton icon={<ArrowUndoRegular />} label="undoTyping" iconOnly disabled={off || !editor.can().undo()} onClick={run((e) => e.chain().focus().undo().run())} />
      <RibbonButton icon={<ArrowRedoRegular />} label="redo" iconOnly disabled={off || !editor.can().redo()} onClick={run((e) => e.chain().focus().redo().run())} />
      <RibbonDivider />
      {toggle(<TextBoldRegular />, 'bold', on('bold'), (e) => e.chain().focus().toggleBold().run())}
      {toggle(<TextItalicRegular />, 'italic', on('italic'), (e) => e.chain().focus().toggleItalic().run())}
      {toggle(<TextUnderlineRegular />, 'underline', on('underline'), (e) => e.chain().focus().toggleUnderline().run())}
      {toggle(<TextStrikethroughRegular />, 'strike', on('strike'), (e) => e.chain().focus().toggleStrike().run())}
      <FontColorMenu editor={editor} disabled={off} trigger={<RibbonButton icon={<TextColorRegular />} label="fontColor" iconOnly disabled={off} />} />
      {toggle(<HighlightRegular />, 'highlight', on('highlight'), (e) => e.chain().focus().toggleHighlight({ color: HIGHLIGHT_COLOR }).run())}
      <RibbonDivider />
      {toggle(<TextBulletListLtrRegular />, 'bullets', on('bulletList'), (e) => e.chain().focus().toggleBulletList().run())}
      {toggle(<TextNumberListLtrRegular />, 'numbering', on('orderedList'), (e) => e.chain().focus().toggleOrderedList().run())}
      <RibbonDivider />
      <RibbonButton icon={<TextAlignRightRegular />} label="alignRight" iconOnly disabled={off} onClick={run((e) => e.chain().focus().setTextAlign('right').run())} />
      <RibbonButton icon={<TextAlignCenterRegular />} label="alignCenter" iconOnly disabled={off} onClick={run((e) => e.chain().focus().setTextAlign('center').run())} />
      <RibbonButton icon={<TextAlignLeftRegular />} label="alignLeft" iconOnly disabled={off} onClick={run((e) => e.chain().focus().setTextAlign('left').run())} />
      <RibbonDivider />
      <LinkButton editor={editor} iconOnly />
      <RibbonButton
        icon={<TextClearFormattingRegular />}
        label="clearFormatting"
        iconOnly
        disabled={off}
        onClick={run((e) => e.chain().focus().unsetAllMarks().clearNodes().run())}
      />
      <RibbonDivider />
      <AttachButton />
      <RibbonDivider />
      <RibbonButton
        icon={<ImportantRegular />}
        label="importanceHigh"
        pressed={importance === 'high'}
        onClick={() => update({ importance: importance === 'high' ? 'normal' : 'high' })}
      />
      <RibbonButton
        icon={<ArrowDownRegular />}
        label="importanceLow"
        pressed={importance === 'low'}
        onClick={() => update({ importance: importance === 'low' ? 'normal' : 'low' })}
      />
      <RibbonButton icon={<ReceiptRegular />} label="requestReceipt" pressed={receipt} onClick={() => update({ requestReadReceipt: !receipt })} />
    </>
  );
}

export function InsertTab() {
  const editor = useComposerEditor();
  const store = useMailStore();
  const templatesOpen = useMail((s) => s.templatesOpen);
  const noPicture = !selectedPicture(editor);
  return (
    <>
      <AttachButton />
      <RibbonButton icon={<ImageRegular />} label="insertPicture" disabled={!editor} onClick={() => void runPictureCommand(store, editor)} />
      <PictureOptionsMenu
        editor={editor}
        widths={MESSAGE_PICTURE_WIDTHS}
        trigger={<RibbonButton icon={<ImageEditRegular />} label="pictureOptions" disabled={noPicture} />}
      />
      <LinkButton editor={editor} iconOnly={false} />
      <RibbonDivider />
      <SignatureMenu editor={editor} />
      <RibbonButton
        icon={<DocumentTextRegular />}
        label="insertTemplates"
        pressed={templatesOpen}
        onClick={() => store.getState().openTemplates(!templatesOpen)}
      />
    </>
  );
}
