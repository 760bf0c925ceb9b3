// Which window this page is, its store, and the theme, direction and language of the whole document.
import { FluentProvider, webDarkTheme, webLightTheme } from '@fluentui/react-components';
import { useEffect, useState } from 'react';
import { composeIdFromLocation } from '../compose/compose_id';
import type { MailApi } from '../desktop/mail_api';
import type { MailStore } from '../mail/store/mail_store';
import { MailStoreProvider, useMail } from '../mail/store/store_context';
import { installLastFocusTracker } from '../shared/ui/focus';
import { installDropGuard } from './drop_guard';
import { DarkContext } from '../shared/ui/use_t';
import { AppShell } from './app_shell';
import { ComposeWindowPage } from '../compose/compose_window_page';
import { QuitGuard } from './quit_guard';
import { AppToaster } from './toaster';

const DARK_QUERY = '(prefers-color-scheme: dark)';

function useSystemDark(): boolean {
  const [dark, setDark] = useState(() => typeof matchMedia === 'function' && matchMedia(DARK_QUERY).matches);
  useEffect(() => {
    if (typeof matchMedia !== 'function') return;
    const query = matchMedia(DARK_QUERY);
    const onChange = () => setDark(query.matches);
    query.addEventListener?.('change', onChange);
    return () => query.removeEventListener?.('change', onChange);
  }, []);
  return dark;
}

/** The compose id of the page: the given one, else a valid one from the address. */
export function pageComposeId(given: string | null | undefined, search: string): string | null {
  return given || composeIdFromLocation(search);
}

function Root({ api, composeId }: { api: MailApi; composeId: string | null }) {
  const lang = useMail((s) => s.prefs.lang);
  const theme = useMail((s) => s.prefs.theme);
  const init = useMail((s) => s.init);
  const systemDark = useSystemDark();
  const dark = theme === 'dark' || (theme === 'system' && systemDark);
  const dir = lang === 'ar' ? 'rtl' : 'ltr';

  useEffect(() => {
    // compose windows start through the pop-out hand-off instead
    if (composeId === null) void init(api);
  }, [api, composeId, init]);
  useEffect(() => installLastFocusTracker(document), []);
  useEffect(() => installDropGuard(window), []);
  useEffect(() => {
    const el = document.documentElement;
    el.dir = dir;
    el.lang = lang;
    el.style.colorScheme = dark ? 'dark' : 'light';
  }, [dir, lang, dark]);

  return (
    <DarkContext.Provider value={dark}>
      <FluentProvider theme={dark ? webDarkTheme : webLightTheme} dir={dir} style={{ height: '100%', textAlign: 'start' }}>
        {composeId === null ? (
          <>
            <AppShell />
            <QuitGuard api={api} />
          </>
        ) : (
          <ComposeWindowPage api={api} composeId={composeId} />
        )}
        <AppToaster />
      </FluentProvider>
    </DarkContext.Provider>
  );
}

export function AppRoot({ api, composeId, store }: { api: MailApi; composeId: string | null; store: MailStore }) {
  return (
    <MailStoreProvider store={store}>
      <Root api={api} composeId={composeId} />
    </MailStoreProvider>
  );
}
