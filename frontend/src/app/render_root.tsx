import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { DesktopMailApi } from '../desktop/desktop_mail_api';
import type { DesktopShim } from '../desktop/shim';
import { StartPage } from './start_page';

/** The header bar leaves room for the system's window buttons where the title bar is an overlay. */
export function markTitlebar(root: HTMLElement, userAgent: string): void {
  if (userAgent.includes('Mac')) root.dataset.titlebar = 'mac-overlay';
}

/** Starts the page: one DesktopMailApi for it, rendered into #root. */
export function renderRoot(doc: Document, userAgent: string, search: string, shim: DesktopShim): DesktopMailApi {
  markTitlebar(doc.documentElement, userAgent);
  const api = new DesktopMailApi(shim);
  const composeId = new URLSearchParams(search).get('compose');
  const root = doc.getElementById('root');
  if (root) {
    createRoot(root).render(
      <StrictMode>
        <StartPage api={api} composeId={composeId} />
      </StrictMode>,
    );
  }
  return api;
}
