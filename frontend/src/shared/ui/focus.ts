// Keeps the keyboard focus somewhere sensible while dialogs, menus and print windows come and go.
import { useEffect, useRef } from 'react';

const OVERLAY = '[role="menu"], [role="listbox"], [role="dialog"], [role="alertdialog"]';
const DIALOG = '[role="dialog"], [role="alertdialog"]';
const TARGET = 'button, a[href], input, select, textarea, [tabindex], [role="listitem"], [role="treeitem"], [role="option"]';

export function focusLost(doc: Document = document): boolean {
  const active = doc.activeElement;
  return !active || active === doc.body || active === doc.documentElement || !active.isConnected;
}

/** Focuses the reading pane when the focus was lost (after printing, for example). */
export function focusReadingPaneIfLost(doc: Document = document): void {
  const active = doc.activeElement;
  if (!focusLost(doc) && !(active instanceof HTMLIFrameElement)) return;
  doc.querySelector<HTMLElement>('[data-reading-pane]')?.focus({ preventScroll: true });
}

/** Whether a menu or list box is open outside element: a dialog then leaves Escape to it. */
export function isMenuOpenOutside(element: Element | null, doc: Document = document): boolean {
  return [...doc.querySelectorAll('[role="menu"], [role="listbox"]')].some((m) => !element || !element.contains(m));
}

/** Focuses the returned element 60, 250 and 600 ms after open becomes true, unless the focus went elsewhere. */
export function useFocusOnOpen<T extends HTMLElement>(open: boolean) {
  const ref = useRef<T>(null);
  useEffect(() => {
    if (!open) return;
    const timers = [60, 250, 600].map((ms) =>
      setTimeout(() => {
        const el = ref.current;
        const active = document.activeElement;
        if (!el || !el.isConnected) return;
        if (focusLost(document) || !active?.closest(OVERLAY)) el.focus({ preventScroll: true });
      }, ms),
    );
    return () => timers.forEach(clearTimeout);
  }, [open]);
  return ref;
}

/** A setTimeout whose calls still waiting are dropped when the component goes away. */
export function useLater(): (fn: () => void, ms: number) => void {
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);
  return useRef((fn: () => void, ms: number) => {
    const id = setTimeout(() => {
      timers.current.delete(id);
      fn();
    }, ms);
    timers.current.add(id);
  }).current;
}

let lastFocus: HTMLElement | null = null;

/** Follows the last focused element outside menus and dialogs, and the target of a context menu. */
export function installLastFocusTracker(doc: Document = document): () => void {
  const onFocus = (e: FocusEvent) => {
    const el = e.target;
    if (el instanceof HTMLElement && !el.closest(OVERLAY)) lastFocus = el;
  };
  const onContextMenu = (e: MouseEvent) => {
    const el = e.target instanceof Element ? e.target.closest<HTMLElement>(TARGET) : null;
    if (el && !el.closest(OVERLAY)) lastFocus = el;
  };
  doc.addEventListener('focusin', onFocus, true);
  doc.addEventListener('contextmenu', onContextMenu, true);
  return () => {
    doc.removeEventListener('focusin', onFocus, true);
    doc.removeEventListener('contextmenu', onContextMenu, true);
  };
}

export function lastFocused(): HTMLElement | null {
  return lastFocus;
}

/** Remembers the last focus when open becomes true and gives it back 0, 120 and 400 ms after it closes. */
export function useRestoreFocus(open: boolean): void {
  const saved = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);
  useEffect(() => {
    if (open && !wasOpen.current) saved.current = lastFocus;
    if (!open && wasOpen.current) {
      const el = saved.current;
      const timers = [0, 120, 400].map((ms) =>
        setTimeout(() => {
          if (!el || !el.isConnected) return;
          const active = document.activeElement;
          if (focusLost(document) || active?.closest(DIALOG)) el.focus({ preventScroll: true });
        }, ms),
      );
      wasOpen.current = open;
      return () => timers.forEach(clearTimeout);
    }
    wasOpen.current = open;
    return undefined;
  }, [open]);
}

export const RETURN_FOCUS_INTERVAL_MS = 30;
export const RETURN_FOCUS_TRIES = 40;

/**
 * Gives the focus back to element once a dialog has let go of it: right away and then every 30 ms, 40 more
 * times at most, while the closing dialog still holds the focus.
 */
export function returnFocus(element: HTMLElement | null, doc: Document = document): void {
  if (!element) return;
  let tries = 0;
  const check = () => {
    const active = doc.activeElement;
    if (focusLost(doc)) {
      if (element.isConnected) element.focus({ preventScroll: true });
      return;
    }
    const dialog = active?.closest(DIALOG);
    if (dialog && !dialog.contains(element) && tries < RETURN_FOCUS_TRIES) {
      tries += 1;
      setTimeout(check, RETURN_FOCUS_INTERVAL_MS);
    }
  };
  check();
}
