import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { DesktopMailApi } from './desktop/desktop_mail_api';
import { pageDesktopShim } from './desktop/shim';
import { StartPage } from './start_page';
import './index.css';

if (navigator.userAgent.includes('Mac')) {
  document.documentElement.dataset.titlebar = 'mac-overlay';
}

const api = new DesktopMailApi(pageDesktopShim());
const composeId = new URLSearchParams(window.location.search).get('compose');
const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <StartPage api={api} composeId={composeId} />
    </StrictMode>,
  );
}
