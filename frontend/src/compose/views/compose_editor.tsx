// The body of the composer: made once per compose id from the record's html. Every change is reported at once
// as an edit; the html itself once typing pauses for BODY_REPORT_MS, or when flushBody asks for it.
import { Link, MessageBar, MessageBarBody, makeStyles, tokens } from '@fluentui/react-components';
import { EditorContent, useEditor } from '@tiptap/react';
import { useEffect, useRef, useState } from 'react';
import { useT } from '../../shared/ui/use_t';
import { composerExtensions, stripSignatureMarks } from '../editor/extensions';
import { EditorStore, onFlushBody } from '../editor/editor_store';
import { hasBlockedPictures, showRemotePictures } from '../editor/remote_pictures';
import { composerHtml } from '../editor/signature_node';
import { isPictureFile } from './dropped_files';
import { SIGNATURE_BAR_ROOM_PX } from './signature_bar';

const useStyles = makeStyles({
  body: {
    flexGrow: 1,
    minHeight: '200px',
    cursor: 'text',
    '& .ProseMirror': {
      outline: 'none',
      minHeight: '200px',
      padding: `${tokens.spacingVerticalS} 0`,
      fontSize: '14.5px',
      lineHeight: '1.5',
      overflowWrap: 'anywhere',
    },
    // each paragraph takes its direction from its first strong letter; letterless lines follow their surroundings
    '& .ProseMirror p': { unicodeBidi: 'plaintext', textAlign: 'start', margin: '0' },
    '& .ProseMirror p.no-letters, & .ProseMirror [data-signature] p': { unicodeBidi: 'normal' },
    // the signature's bar floats in this room, so it covers neither the text above nor the signature itself
    '& .ProseMirror [data-signature]': { borderRadius: tokens.borderRadiusMedium, marginBlockStart: `${SIGNATURE_BAR_ROOM_PX}px` },
    '& .ProseMirror [data-signature].ProseMirror-selectednode': { outline: `2px solid ${tokens.colorBrandStroke1}` },
    '& .ProseMirror img.ProseMirror-selectednode, & .ProseMirror [data-resize-container].ProseMirror-selectednode img': {
      outline: `2px solid ${tokens.colorBrandStroke1}`,
    },
    '& .ProseMirror p.is-editor-empty:first-child::before': {
      content: 'attr(data-placeholder)',
      color: tokens.colorNeutralForeground4,
      float: 'inline-start',
      height: 0,
      pointerEvents: 'none',
    },
  },
});

export const BODY_REPORT_MS = 300;

export interface ComposeEditorProps {
  html: string;
  label: string;
  placeholder: string;
  focusAtStart: boolean;
  editable: boolean;
  onChange: (html: string) => void;
  /** Each change, before its html is reported. */
  onEdit?: () => void;
  onPastePictures?: (files: File[]) => void;
  /** Network pictures of html that stay unloaded until the user shows them. */
  blockedPictures?: readonly string[];
}

/** A paste that is only picture files (a screenshot) is taken over; a copied web page with remote pictures is not. */
export function pastedPictures(data: DataTransfer | null): File[] {
  if (!data) return [];
  const files = [...data.files].filter(isPictureFile);
  if (files.length === 0) return [];
  if (/<img\b[^>]*\bsrc\s*=\s*["']?https?:/i.test(data.getData('text/html'))) return [];
  return data.getData('text/plain').trim() === '' ? files : [];
}

export function ComposeEditor({
  html, label, placeholder, focusAtStart, editable, onChange, onEdit, onPastePictures, blockedPictures,
}: ComposeEditorProps) {
  const styles = useStyles();
  const t = useT();
  // showing changes no React state of the editor: this redraws the form without the bar
  const [, setShown] = useState(false);
  const latest = useRef({ onChange, onEdit });
  latest.current = { onChange, onEdit };
  const pending = useRef<{ timer: ReturnType<typeof setTimeout>; report: () => void } | null>(null);
  const flush = () => {
    const p = pending.current;
    if (!p) return;
    pending.current = null;
    clearTimeout(p.timer);
    p.report();
  };
  const editor = useEditor({
    extensions: composerExtensions(placeholder, blockedPictures),
    content: html,
    autofocus: focusAtStart ? 'start' : false,
    editorProps: {
      attributes: { 'aria-label': label, 'aria-multiline': 'true', role: 'textbox', dir: 'auto' },
      transformPastedHTML: stripSignatureMarks,
      handlePaste: (_view, event) => {
        const files = pastedPictures(event.clipboardData);
        if (files.length === 0 || !onPastePictures) return false;
        event.preventDefault();
        onPastePictures(files);
        return true;
      },
    },
    onUpdate: ({ editor: e }) => {
      latest.current.onEdit?.();
      if (pending.current) clearTimeout(pending.current.timer);
      pending.current = { timer: setTimeout(flush, BODY_REPORT_MS), report: () => latest.current.onChange(composerHtml(e)) };
    },
    onTransaction: () => EditorStore.setState((s) => ({ tick: s.tick + 1 })),
  });
  // the last words typed are reported when the editor goes, too
  useEffect(() => {
    const off = onFlushBody(flush);
    return () => {
      off();
      flush();
    };
    // flush reads refs only
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    if (!editor) return;
    EditorStore.setState({ editor });
    return () => {
      if (EditorStore.getState().editor === editor) EditorStore.setState({ editor: null });
    };
  }, [editor]);
  useEffect(() => {
    // no update event: locking the form is not an edit
    if (editor && editor.isEditable !== editable) editor.setEditable(editable, false);
  }, [editor, editable]);
  const held = hasBlockedPictures(editor);
  return (
    <>
      {held && (
        <MessageBar intent="info" data-remote-blocked>
          <MessageBarBody>
            {t('blockedImages')}{' '}
            <Link
              as="button"
              onClick={() => {
                if (editor) showRemotePictures(editor);
                setShown(true);
              }}
            >
              {t('showImages')}
            </Link>
          </MessageBarBody>
        </MessageBar>
      )}
      <div className={styles.body} data-compose-body onMouseDown={(e) => {
        if (e.target === e.currentTarget) {
          e.preventDefault();
          editor?.commands.focus('end');
        }
      }}>
        <EditorContent editor={editor} />
      </div>
    </>
  );
}
