// The body of the composer: made once per compose id from the record's html, reported back on every change.
import { makeStyles, tokens } from '@fluentui/react-components';
import { EditorContent, useEditor } from '@tiptap/react';
import { useEffect } from 'react';
import { composerExtensions, stripSignatureMarks } from '../editor/extensions';
import { EditorStore } from '../editor/editor_store';
import { composerHtml } from '../editor/signature_node';
import { isPictureFile } from './dropped_files';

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
    '& .ProseMirror [data-signature]': { borderRadius: tokens.borderRadiusMedium },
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

export interface ComposeEditorProps {
  html: string;
  label: string;
  placeholder: string;
  focusAtStart: boolean;
  editable: boolean;
  onChange: (html: string) => void;
  onPastePictures?: (files: File[]) => void;
}

/** A paste that is only picture files (a screenshot) is taken over; a copied web page with remote pictures is not. */
export function pastedPictures(data: DataTransfer | null): File[] {
  if (!data) return [];
  const files = [...data.files].filter(isPictureFile);
  if (files.length === 0) return [];
  if (/<img\b[^>]*\bsrc\s*=\s*["']?https?:/i.test(data.getData('text/html'))) return [];
  return data.getData('text/plain').trim() === '' ? files : [];
}

export function ComposeEditor({ html, label, placeholder, focusAtStart, editable, onChange, onPastePictures }: ComposeEditorProps) {
  const styles = useStyles();
  const editor = useEditor({
    extensions: composerExtensions(placeholder),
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
    onUpdate: ({ editor: e }) => onChange(composerHtml(e)),
    onTransaction: () => EditorStore.setState((s) => ({ tick: s.tick + 1 })),
  });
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
  return (
    <div className={styles.body} data-compose-body onMouseDown={(e) => {
      if (e.target === e.currentTarget) {
        e.preventDefault();
        editor?.commands.focus('end');
      }
    }}>
      <EditorContent editor={editor} />
    </div>
  );
}
