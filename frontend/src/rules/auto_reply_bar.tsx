// The bar above the message list while the current account answers mail automatically.
import { Button, MessageBar, MessageBarActions, MessageBarBody, Text, makeStyles, tokens } from '@fluentui/react-components';
import { useEffect, useState } from 'react';
import { describeError } from '../i18n/describe_error';
import { useMail } from '../mail/store/store_context';
import { isolateLtr } from '../shared/format/bidi';
import { formatDayOnly } from '../shared/format/format_date';
import { useLang, useT } from '../shared/ui/use_t';
import { barState } from './auto_reply_form';

const useStyles = makeStyles({
  address: { marginInlineStart: tokens.spacingHorizontalS, color: tokens.colorNeutralForeground2, fontSize: tokens.fontSizeBase200 },
});

export function AutoReplyBar({ now }: { now?: () => Date }) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const accountId = useMail((s) => s.current?.accountId ?? null);
  const email = useMail((s) => s.accounts.find((a) => a.id === accountId)?.email ?? null);
  const info = useMail((s) => (accountId ? s.mailRules[accountId] : undefined));
  const loadMailRules = useMail((s) => s.loadMailRules);
  const saveMailRules = useMail((s) => s.saveMailRules);
  const openAutoReply = useMail((s) => s.openAutoReply);
  const notify = useMail((s) => s.notify);
  const [busy, setBusy] = useState(false);
  const cached = info !== undefined;

  useEffect(() => {
    if (accountId && !cached) loadMailRules(accountId).catch(() => {});
  }, [accountId, cached, loadMailRules]);

  const today = now ? now() : new Date();
  const state = barState(info, today);
  if (!accountId || !state.shown) return null;

  const turnOff = async () => {
    setBusy(true);
    try {
      const fresh = await loadMailRules(accountId);
      if (fresh.supported && fresh.rules.autoReply.enabled) {
        await saveMailRules(accountId, { ...fresh.rules, autoReply: { ...fresh.rules.autoReply, enabled: false } });
      }
      notify({ title: t('arTurnedOff'), intent: 'success' });
    } catch (e) {
      notify({ title: describeError(e, t), intent: 'error' });
    } finally {
      setBusy(false);
    }
  };

  // The day stays on one line when the bar is as narrow as the message list.
  const day = (d: string) => formatDayOnly(d, lang, today).replace(/ /g, '\u00a0');
  let when = '';
  if (state.from) when = ` · ${t('arBarFrom', { date: day(state.from) })}`;
  else if (state.until) when = ` · ${t('arBarUntil', { date: day(state.until) })}`;

  return (
    <MessageBar intent="info" data-auto-reply-bar="">
      <MessageBarBody>
        {t('arBarOn') + when}
        {email && <Text className={styles.address}>{isolateLtr(email)}</Text>}
      </MessageBarBody>
      <MessageBarActions>
        <Button size="small" disabled={busy} onClick={() => openAutoReply(accountId)}>
          {t('arBarEdit')}
        </Button>
        <Button size="small" disabled={busy} onClick={() => void turnOff()}>
          {t('arBarTurnOff')}
        </Button>
      </MessageBarActions>
    </MessageBar>
  );
}
