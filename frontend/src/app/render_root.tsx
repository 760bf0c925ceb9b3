import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { preparePicture } from '../compose/pictures/prepare_picture';
import { DesktopMailApi } from '../desktop/desktop_mail_api';
import type { DesktopShim } from '../desktop/shim';
import { createMailStore } from '../mail/store/mail_store';
import { AppRoot, pageComposeId } from './app_root';

/** The header bar leaves room for the system's window buttons where the title bar is an overlay. */
export function markTitlebar(root: HTMLElement, userAgent: string): void {
  if (userAgent.includes('Mac')) root.dataset.titlebar = 'mac-overlay';
}

/** Starts the page: one DesktopMailApi and one store for it, rendered into #root. */
export function renderRoot(
  doc: Document,
  userAgent: string,
  search: string,
  shim: DesktopShim,
): { api: DesktopMailApi; unmount: () => void } {
  markTitlebar(doc.documentElement, userAgent);
  // pictures chosen in the dialog are made ready for a message the way dropped and pasted ones are
  const api = new DesktopMailApi(shim, { preparePicture: (file) => preparePicture(file) });
  const store = createMailStore();
  const composeId = pageComposeId(null, search);
  // a compose window asks for its message before React's first render, which takes far longer than the answer
  if (composeId !== null) void store.getState().startPopOut(api, composeId);
  const element = doc.getElementById('root');
  const root = element ? createRoot(element) : null;
  root?.render(
    <StrictMode>
      <AppRoot api={api} composeId={composeId} store={store} />
    </StrictMode>,
  );
  return { api, unmount: () => root?.unmount() };
}
