import { FluentProvider, Spinner, Text, Title1, makeStyles, tokens, webLightTheme } from '@fluentui/react-components';
import { useEffect, useState } from 'react';
import type { MailApi } from '../desktop/mail_api';

// A first page until the app root arrives: proves the bridge, the policy and the bundle work together.

type AccountsState = { kind: 'loading' } | { kind: 'ready'; count: number } | { kind: 'error'; text: string };

const useStyles = makeStyles({
  page: {
    height: '100%',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    gap: tokens.spacingVerticalL,
  },
});

export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err && typeof err === 'object') {
    const { code, message } = err as { code?: unknown; message?: unknown };
    if (typeof message === 'string') return typeof code === 'string' ? `${code}: ${message}` : message;
  }
  return String(err);
}

export function StartPage({ api, composeId }: { api: Pick<MailApi, 'listAccounts'>; composeId: string | null }) {
  const styles = useStyles();
  const [accounts, setAccounts] = useState<AccountsState>({ kind: 'loading' });

  useEffect(() => {
    if (composeId !== null) return;
    let live = true;
    api.listAccounts().then(
      (list) => live && setAccounts({ kind: 'ready', count: list.length }),
      (err: unknown) => live && setAccounts({ kind: 'error', text: errorText(err) }),
    );
    return () => {
      live = false;
    };
  }, [api, composeId]);

  return (
    <FluentProvider theme={webLightTheme} dir="rtl" style={{ height: '100%' }}>
      <main className={styles.page}>
        <Title1 as="h1">Velomir</Title1>
        {composeId !== null ? (
          <Text data-testid="compose-id">
            رسالة: <bdi>{composeId}</bdi>
          </Text>
        ) : accounts.kind === 'loading' ? (
          <Spinner size="small" />
        ) : accounts.kind === 'ready' ? (
          <Text data-testid="account-count">
            الحسابات: {new Intl.NumberFormat('ar-IQ').format(accounts.count)}
          </Text>
        ) : (
          <Text role="alert">
            تعذّر تحميل الحسابات: <bdi>{accounts.text}</bdi>
          </Text>
        )}
      </main>
    </FluentProvider>
  );
}
