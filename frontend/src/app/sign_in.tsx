// Signing in with an address and a password: the sign-in page and the add-account dialog share the form. The
// password lives only in the form's state and the one add_account call.
import {
  Button,
  Card,
  Dialog,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Field,
  Input,
  Link,
  MessageBar,
  MessageBarBody,
  Spinner,
  Text,
  Title2,
  makeStyles,
  tokens,
} from '@fluentui/react-components';
import { EyeOffRegular } from '@fluentui/react-icons/svg/eye-off';
import { EyeRegular } from '@fluentui/react-icons/svg/eye';
import { GlobeRegular } from '@fluentui/react-icons/svg/globe';
import { useState, type FormEvent } from 'react';
import { describeError } from '../i18n/describe_error';
import { useMail } from '../mail/store/store_context';
import { isValidEmail } from '../shared/address/email_syntax';
import { AppLogo, Wordmark } from '../shared/ui/logo';
import { useFocusOnOpen } from '../shared/ui/focus';
import { useT } from '../shared/ui/use_t';

const EXAMPLE_ADDRESS = 'name@company.com';

const useStyles = makeStyles({
  form: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalM },
  actions: { display: 'flex', justifyContent: 'flex-end', gap: tokens.spacingHorizontalS, marginTop: tokens.spacingVerticalS },
  page: {
    height: '100%',
    overflowY: 'auto',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    gap: tokens.spacingVerticalL,
    padding: tokens.spacingHorizontalXXL,
    boxSizing: 'border-box',
    backgroundColor: tokens.colorNeutralBackground2,
  },
  card: { width: '100%', maxWidth: '440px', padding: tokens.spacingHorizontalXXL, boxSizing: 'border-box' },
  brand: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalM, fontSize: tokens.fontSizeHero700, fontWeight: tokens.fontWeightSemibold },
  heading: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalXS },
  language: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalXS, color: tokens.colorNeutralForeground2 },
});

interface FormError {
  code: string;
  message: string;
}

export function SignInForm({ onDone, onCancel }: { onDone?: () => void; onCancel?: () => void }) {
  const styles = useStyles();
  const t = useT();
  const addAccount = useMail((s) => s.addAccount);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<FormError | unknown | null>(null);
  const emailRef = useFocusOnOpen<HTMLInputElement>(true);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const address = email.trim();
    if (!isValidEmail(address)) {
      setError({ code: 'invalidEmail', message: email });
      return;
    }
    if (password === '') return;
    setBusy(true);
    setError(null);
    try {
      await addAccount(address, password);
      onDone?.();
    } catch (err) {
      setError(err ?? { code: 'generic', message: '' });
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className={styles.form} onSubmit={submit} noValidate>
      {error !== null && (
        <MessageBar intent="error" role="alert">
          <MessageBarBody>{describeError(error, t)}</MessageBarBody>
        </MessageBar>
      )}
      <Field label={t('email')} required>
        <Input
          ref={emailRef}
          type="email"
          dir="ltr"
          autoComplete="username"
          placeholder={EXAMPLE_ADDRESS}
          value={email}
          disabled={busy}
          autoFocus
          onChange={(_, d) => setEmail(d.value)}
        />
      </Field>
      <Field label={t('password')} required>
        <Input
          type={shown ? 'text' : 'password'}
          dir="ltr"
          autoComplete="current-password"
          value={password}
          disabled={busy}
          onChange={(_, d) => setPassword(d.value)}
          contentAfter={
            <Button
              appearance="transparent"
              size="small"
              disabled={busy}
              icon={shown ? <EyeOffRegular /> : <EyeRegular />}
              aria-label={shown ? t('hidePassword') : t('showPassword')}
              title={shown ? t('hidePassword') : t('showPassword')}
              onClick={() => setShown((v) => !v)}
            />
          }
        />
      </Field>
      <div className={styles.actions}>
        {onCancel && (
          <Button disabled={busy} onClick={onCancel}>
            {t('cancel')}
          </Button>
        )}
        <Button
          appearance="primary"
          type="submit"
          disabled={busy || email === '' || password === ''}
          icon={busy ? <Spinner size="tiny" /> : undefined}
        >
          {busy ? t('signingIn') : t('signIn')}
        </Button>
      </div>
    </form>
  );
}

export function SignInPage() {
  const styles = useStyles();
  const t = useT();
  const lang = useMail((s) => s.prefs.lang);
  const setPrefs = useMail((s) => s.setPrefs);
  return (
    <main className={styles.page}>
      <Card className={styles.card}>
        <div className={styles.brand}>
          <AppLogo size={84} title={t('appLogoLabel')} />
          <Wordmark name={t('appName')} />
        </div>
        <div className={styles.heading}>
          <Title2 as="h1">{t('loginTitle')}</Title2>
          <Text>{t('loginSubtitle')}</Text>
        </div>
        <SignInForm />
      </Card>
      <div className={styles.language}>
        <GlobeRegular aria-hidden />
        {lang === 'ar' ? (
          <Link as="button" lang="en" onClick={() => setPrefs({ lang: 'en' })}>
            English
          </Link>
        ) : (
          <Link as="button" lang="ar" onClick={() => setPrefs({ lang: 'ar' })}>
            العربية
          </Link>
        )}
      </div>
    </main>
  );
}

export function AddAccountDialog() {
  const t = useT();
  const open = useMail((s) => s.addAccountOpen);
  const openAddAccount = useMail((s) => s.openAddAccount);
  const close = () => openAddAccount(false);
  return (
    <Dialog open={open} onOpenChange={(_, d) => !d.open && close()}>
      <DialogSurface style={{ maxWidth: 460 }}>
        <DialogBody>
          <DialogTitle>{t('addAccount')}</DialogTitle>
          <DialogContent>
            <Text as="p">{t('loginSubtitle')}</Text>
            {open && <SignInForm onDone={close} onCancel={close} />}
          </DialogContent>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}
