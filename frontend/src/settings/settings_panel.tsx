// The settings drawer: accounts, the way into automatic replies and rules, appearance, mail preferences, about.
// Every choice is stored the moment it is made; the panel has no Save of its own.
import {
  Button,
  Divider,
  DrawerBody,
  DrawerHeader,
  DrawerHeaderTitle,
  Field,
  Input,
  OverlayDrawer,
  Radio,
  RadioGroup,
  Subtitle2,
  Switch,
  Text,
  makeStyles,
  tokens,
} from '@fluentui/react-components';
import { Dismiss24Regular } from '@fluentui/react-icons/svg/dismiss';
import { useEffect, useId, useState, type ReactNode } from 'react';
import { readSignatures, signatureLabel } from '../compose/signatures/signatures';
import type { AccountView } from '../desktop/types';
import { useMail } from '../mail/store/store_context';
import { AppTile } from '../shared/ui/logo';
import { SenderAvatar } from '../shared/ui/sender_avatar';
import { useConfirm } from '../shared/ui/dialogs';
import { useRestoreFocus } from '../shared/ui/focus';
import { useLang, useT } from '../shared/ui/use_t';
import type { Translate } from '../i18n/translate';
import type { Prefs, UndoSendSeconds } from './prefs';

export const APP_VERSION = '0.1.0';
const UNDO_CHOICES: readonly UndoSendSeconds[] = [0, 5, 10, 30];

const useStyles = makeStyles({
  drawer: { width: '420px', maxWidth: '100vw' },
  section: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalM, paddingBlock: tokens.spacingVerticalM },
  card: {
    display: 'flex',
    flexDirection: 'column',
    gap: tokens.spacingVerticalS,
    padding: tokens.spacingHorizontalM,
    borderRadius: tokens.borderRadiusMedium,
    border: `1px solid ${tokens.colorNeutralStroke2}`,
    backgroundColor: tokens.colorNeutralBackground2,
  },
  who: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalM, minWidth: 0 },
  email: { fontWeight: tokens.fontWeightSemibold, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', minWidth: 0 },
  sigRow: { display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: tokens.spacingHorizontalS },
  sigText: { display: 'flex', flexDirection: 'column', minWidth: 0 },
  muted: { color: tokens.colorNeutralForeground3 },
  actions: { display: 'flex', gap: tokens.spacingHorizontalS, flexWrap: 'wrap' },
  status: { color: tokens.colorNeutralForeground3 },
  about: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalM },
  // a row of choices wraps as a whole choice, never inside one label
  row: { flexWrap: 'wrap', '& label': { whiteSpace: 'nowrap' } },
  aboutText: { display: 'flex', flexDirection: 'column' },
});

/** The account of the current folder, else the first account. */
function useRulesAccount(): AccountView | null {
  return useMail((s) => s.accounts.find((a) => a.id === s.current?.accountId) ?? s.accounts[0] ?? null);
}

/** "No signature", or the count with the default's name after " · ". */
export function signatureSummary(account: AccountView, t: Translate, lang: string): string {
  const set = readSignatures(account);
  if (set.items.length === 0) return t('sigNone');
  const count = set.items.length === 1 ? t('sigCountOne') : t('sigCount', { count: set.items.length });
  const id = set.items.some((s) => s.id === set.defaultNew) ? set.defaultNew : set.defaultReply;
  const at = set.items.findIndex((s) => s.id === id);
  if (at < 0) return count;
  return `${count} · ${t('sigDefaultIs', { name: signatureLabel(set.items[at]!, at, t, lang) })}`;
}

function AccountCard({ account, confirm }: { account: AccountView; confirm: ReturnType<typeof useConfirm>['confirm'] }) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const updateAccount = useMail((s) => s.updateAccount);
  const removeAccount = useMail((s) => s.removeAccount);
  const openSignatures = useMail((s) => s.openSignatures);
  const [name, setName] = useState(account.displayName);
  // A fresh record (after a save, or from elsewhere) resets the copy.
  useEffect(() => setName(account.displayName), [account]);
  const save = () => {
    updateAccount(account.id, { displayName: name }).catch(() => {});
  };
  const remove = async () => {
    const yes = await confirm({
      title: t('removeAccount'),
      body: t('removeAccountConfirm', { email: account.email }),
      confirmLabel: t('removeAccount'),
    });
    if (yes) removeAccount(account.id).catch(() => {});
  };
  return (
    <div className={styles.card} data-account={account.id}>
      <div className={styles.who}>
        <SenderAvatar name={account.displayName} email={account.email} size={40} />
        <Text className={styles.email} dir="ltr" title={account.email}>
          {account.email}
        </Text>
      </div>
      <Field label={t('displayName')}>
        <Input value={name} dir="auto" onChange={(_, d) => setName(d.value)} />
      </Field>
      <div className={styles.sigRow}>
        <div className={styles.sigText}>
          <Text weight="semibold">{t('signature')}</Text>
          <Text size={200} className={styles.muted}>
            {signatureSummary(account, t, lang)}
          </Text>
        </div>
        <Button onClick={() => openSignatures(account.id)}>{t('signaturesButton')}</Button>
      </div>
      <div className={styles.actions}>
        <Button appearance="primary" disabled={name === account.displayName} onClick={save}>
          {t('save')}
        </Button>
        <Button onClick={() => void remove()}>{t('removeAccount')}</Button>
      </div>
    </div>
  );
}

function Choices<K extends keyof Prefs>({
  label,
  hint,
  pref,
  options,
  layout,
}: {
  label: string;
  hint?: string;
  pref: K;
  options: readonly { value: Prefs[K]; label: string }[];
  layout: 'horizontal' | 'vertical';
}) {
  const styles = useStyles();
  const value = useMail((s) => s.prefs[pref]);
  const setPrefs = useMail((s) => s.setPrefs);
  return (
    <Field label={label} hint={hint}>
      <RadioGroup
        layout={layout}
        className={layout === 'horizontal' ? styles.row : undefined}
        value={String(value)}
        onChange={(_, d) => {
          const picked = options.find((o) => String(o.value) === d.value);
          if (picked) setPrefs({ [pref]: picked.value } as Partial<Prefs>);
        }}
      >
        {options.map((o) => (
          <Radio key={String(o.value)} value={String(o.value)} label={o.label} />
        ))}
      </RadioGroup>
    </Field>
  );
}

type SwitchPref = 'focusedInbox' | 'senderImages' | 'previewText' | 'markReadOnOpen' | 'blockExternalImages' | 'desktopNotifications';
const SWITCHES: readonly [SwitchPref, string][] = [
  ['focusedInbox', 'focusedInbox'],
  ['senderImages', 'senderImages'],
  ['previewText', 'previewText'],
  ['markReadOnOpen', 'markReadOnOpen'],
  ['blockExternalImages', 'externalImages'],
  ['desktopNotifications', 'desktopNotifications'],
];

function PrefSwitch({ pref, label }: { pref: SwitchPref; label: string }) {
  const checked = useMail((s) => s.prefs[pref]);
  const setPrefs = useMail((s) => s.setPrefs);
  return <Switch checked={checked} label={label} onChange={(_, d) => setPrefs({ [pref]: d.checked } as Partial<Prefs>)} />;
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  const styles = useStyles();
  const id = useId();
  return (
    <section className={styles.section} aria-labelledby={id}>
      <Subtitle2 as="h3" id={id}>
        {title}
      </Subtitle2>
      {children}
    </section>
  );
}

function RulesSection() {
  const styles = useStyles();
  const t = useT();
  const account = useRulesAccount();
  const info = useMail((s) => (account ? s.mailRules[account.id] : undefined));
  const openAutoReply = useMail((s) => s.openAutoReply);
  const openRules = useMail((s) => s.openRules);
  const unsupported = info?.supported === false;
  const disabled = !account || unsupported;
  return (
    <Section title={t('rulesSection')}>
      <Text className={styles.muted}>{t('rulesSectionHint')}</Text>
      <div className={styles.actions}>
        <Button disabled={disabled} onClick={() => account && openAutoReply(account.id)}>
          {t('autoReplyButton')}
        </Button>
        <Button disabled={disabled} onClick={() => account && openRules(account.id)}>
          {t('rulesButton')}
        </Button>
      </div>
      {account && unsupported && (
        <Text role="status" className={styles.status}>
          {t('rulesUnavailable', { email: `\u2068${account.email}\u2069` })}
        </Text>
      )}
    </Section>
  );
}

export function SettingsPanel() {
  const styles = useStyles();
  const t = useT();
  const wanted = useMail((s) => s.settingsOpen);
  // The drawer opens in a task of its own after the render asking for it, so that the dialog it comes back
  // from (the signature editor's Save) is gone first; it closes at once. (A deferred value came back at once
  // whenever its render for the close had not finished, and the drawer then mounted in the dialog's commit.)
  const [shown, setShown] = useState(wanted);
  useEffect(() => {
    if (!wanted) {
      setShown(false);
      return;
    }
    const timer = setTimeout(() => setShown(true), 0);
    return () => clearTimeout(timer);
  }, [wanted]);
  const open = shown && wanted;
  const accounts = useMail((s) => s.accounts);
  const openSettings = useMail((s) => s.openSettings);
  const openAddAccount = useMail((s) => s.openAddAccount);
  const loadMailRules = useMail((s) => s.loadMailRules);
  const rulesAccount = useRulesAccount();
  const cached = useMail((s) => (rulesAccount ? s.mailRules[rulesAccount.id] !== undefined : true));
  const { confirm, confirmDialog } = useConfirm();
  const titleId = useId();
  useRestoreFocus(open);

  useEffect(() => {
    if (open && rulesAccount && !cached) loadMailRules(rulesAccount.id).catch(() => {});
  }, [open, rulesAccount, cached, loadMailRules]);

  const undoLabel = (n: UndoSendSeconds) => (n === 0 ? t('undoSendOff') : t('undoSendSeconds', { n }));
  return (
    <>
      <OverlayDrawer
        open={open}
        position="end"
        className={styles.drawer}
        aria-labelledby={titleId}
        onOpenChange={(_, d) => openSettings(d.open)}
      >
        <DrawerHeader>
          <DrawerHeaderTitle
            heading={{ id: titleId }}
            action={<Button appearance="subtle" aria-label={t('close')} icon={<Dismiss24Regular />} onClick={() => openSettings(false)} />}
          >
            {t('settings')}
          </DrawerHeaderTitle>
        </DrawerHeader>
        <DrawerBody>
          <Section title={t('accounts')}>
            {accounts.map((a) => (
              <AccountCard key={a.id} account={a} confirm={confirm} />
            ))}
            <div>
              <Button onClick={() => openAddAccount(true)}>{t('addAccount')}</Button>
            </div>
          </Section>
          <Divider />
          <RulesSection />
          <Divider />
          <Section title={t('appearance')}>
            <Choices
              label={t('theme')}
              pref="theme"
              layout="horizontal"
              options={[
                { value: 'light', label: t('themeLight') },
                { value: 'dark', label: t('themeDark') },
                { value: 'system', label: t('themeSystem') },
              ]}
            />
            <Choices
              label={t('language')}
              pref="lang"
              layout="horizontal"
              options={[
                { value: 'ar', label: 'العربية' },
                { value: 'en', label: 'English' },
              ]}
            />
            <Choices
              label={t('density')}
              pref="density"
              layout="horizontal"
              options={[
                { value: 'roomy', label: t('densityRoomy') },
                { value: 'compact', label: t('densityCompact') },
              ]}
            />
            <Choices
              label={t('readingPane')}
              pref="readingPane"
              layout="vertical"
              options={[
                { value: 'right', label: t('readingRight') },
                { value: 'bottom', label: t('readingBottom') },
                { value: 'off', label: t('readingOff') },
              ]}
            />
          </Section>
          <Divider />
          <Section title={t('mailSettings')}>
            {SWITCHES.map(([pref, label]) => (
              <PrefSwitch key={pref} pref={pref} label={t(label)} />
            ))}
            <Choices
              label={t('readReceiptsLabel')}
              hint={t('readReceiptsHint')}
              pref="readReceipts"
              layout="vertical"
              options={[
                { value: 'ask', label: t('readReceiptsAsk') },
                { value: 'always', label: t('readReceiptsAlways') },
                { value: 'never', label: t('readReceiptsNever') },
              ]}
            />
            <Choices
              label={t('undoSendLabel')}
              hint={t('undoSendHint')}
              pref="undoSendSeconds"
              layout="horizontal"
              options={UNDO_CHOICES.map((n) => ({ value: n, label: undoLabel(n) }))}
            />
          </Section>
          <Divider />
          <Section title={t('about')}>
            <div className={styles.about}>
              <AppTile size={56} title={t('appLogoLabel')} />
              <div className={styles.aboutText}>
                <Text weight="bold">{t('appName')}</Text>
                <Text>{t('version', { v: APP_VERSION })}</Text>
              </div>
            </div>
          </Section>
        </DrawerBody>
      </OverlayDrawer>
      {confirmDialog}
    </>
  );
}
