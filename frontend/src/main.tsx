import { pageDesktopShim } from './desktop/shim';
import { renderRoot } from './app/render_root';
import './index.css';

renderRoot(document, navigator.userAgent, window.location.search, pageDesktopShim());
