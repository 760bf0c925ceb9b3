// Renders a view inside the window's providers, on a store of the store harness.
import { FluentProvider, webLightTheme } from '@fluentui/react-components';
import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { MailStoreProvider, useMail } from '../mail/store/store_context';
import { storeHarness } from './store_harness';

function Themed({ children }: { children: ReactElement }) {
  const lang = useMail((s) => s.prefs.lang);
  return (
    <FluentProvider theme={webLightTheme} dir={lang === 'ar' ? 'rtl' : 'ltr'}>
      {children}
    </FluentProvider>
  );
}

export function renderWithStore(ui: ReactElement, options: Parameters<typeof storeHarness>[0] = {}) {
  const h = storeHarness(options);
  h.store.setState({ api: h.api });
  const view = render(
    <MailStoreProvider store={h.store}>
      <Themed>{ui}</Themed>
    </MailStoreProvider>,
  );
  return { ...h, view };
}
