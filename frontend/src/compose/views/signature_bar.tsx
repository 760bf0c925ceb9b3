// Floats just above the signature block: edit it (main window) or take it out. Escape goes back to the text.
import { Button, Divider, makeStyles, tokens } from '@fluentui/react-components';
import { useEffect, useLayoutEffect, useState, type RefObject } from 'react';
import { useMail, useMailStore } from '../../mail/store/store_context';
import { useT } from '../../shared/ui/use_t';
import { useEditorState } from '../editor/editor_store';
import { findSignature, setSignature, signatureElement } from '../editor/signature_ops';
import { openSignatureEditor } from '../signatures/signature_editor';

const useStyles = makeStyles({
  bar: {
    position: 'absolute',
    zIndex: 1,
    display: 'flex',
    alignItems: 'center',
    gap: tokens.spacingHorizontalXXS,
    padding: tokens.spacingHorizontalXXS,
    borderRadius: tokens.borderRadiusMedium,
    backgroundColor: tokens.colorNeutralBackground1,
    boxShadow: tokens.shadow8,
  },
  divider: { height: '20px', flexGrow: 0 },
});

/** The room the editor keeps above the signature block, where its bar floats: the bar never covers text. */
export const SIGNATURE_BAR_ROOM_PX = 36;
const BAR_GAP_PX = 4;

interface Place {
  top: number;
  side: 'left' | 'right';
  offset: number;
}

export function SignatureBar({ container }: { container: RefObject<HTMLDivElement | null> }) {
  const styles = useStyles();
  const t = useT();
  const store = useMailStore();
  const editor = useEditorState((s) => s.editor);
  const tick = useEditorState((s) => s.tick);
  const popOut = useMail((s) => s.popOut);
  const accountId = useMail((s) => s.compose?.accountId ?? null);
  const [hover, setHover] = useState(false);
  const [focused, setFocused] = useState(false);
  const [place, setPlace] = useState<Place | null>(null);
  const element = editor && !editor.isDestroyed ? signatureElement(editor) : null;

  useLayoutEffect(() => {
    const box = container.current;
    if (!element || !box) {
      setPlace(null);
      return;
    }
    const update = () => {
      const outer = box.getBoundingClientRect();
      const block = element.getBoundingClientRect();
      const rtl = getComputedStyle(element).direction === 'rtl';
      setPlace({
        top: block.top - outer.top - BAR_GAP_PX,
        side: rtl ? 'left' : 'right',
        offset: rtl ? block.left - outer.left + 24 : outer.right - block.right + 24,
      });
    };
    update();
    const scroller = box.closest('[data-reading-pane], [data-compose-window]');
    scroller?.addEventListener('scroll', update, { passive: true });
    return () => scroller?.removeEventListener('scroll', update);
  }, [element, container, tick]);

  useEffect(() => {
    if (!element) return;
    const on = () => setHover(true);
    const off = () => setHover(false);
    element.addEventListener('mouseenter', on);
    element.addEventListener('mouseleave', off);
    return () => {
      element.removeEventListener('mouseenter', on);
      element.removeEventListener('mouseleave', off);
    };
  }, [element]);

  if (!editor || !element || !place) return null;
  const selection = editor.state.selection as { node?: { type: { name: string } } };
  const selected = editor.isFocused && selection.node?.type.name === 'signature';
  const shown = hover || focused || selected;
  const backToText = () => editor.commands.focus();
  const remove = () => {
    if (findSignature(editor)) setSignature(editor, null);
    setFocused(false);
    backToText();
  };
  return (
    <div
      role="group"
      aria-label={t('signature')}
      className={styles.bar}
      data-signature-bar
      style={{
        top: place.top,
        [place.side]: place.offset,
        transform: 'translateY(-100%)',
        visibility: shown ? 'visible' : 'hidden',
      }}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onFocus={() => setFocused(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(false);
      }}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          backToText();
        }
      }}
    >
      {!popOut && accountId && (
        <>
          <Button size="small" appearance="subtle" aria-label={t('sigEdit')} onClick={() => openSignatureEditor(store, accountId, findSignature(editor)?.id)}>
            {t('sigEditShort')}
          </Button>
          <Divider vertical className={styles.divider} />
        </>
      )}
      <Button size="small" appearance="subtle" aria-label={t('sigRemove')} onClick={remove}>
        {t('sigRemoveShort')}
      </Button>
    </div>
  );
}
