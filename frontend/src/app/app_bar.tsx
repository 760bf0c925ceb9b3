// The narrow switch between the mail and the people view, at the start side of the window.
import { Button, Tooltip, makeStyles, mergeClasses, tokens } from '@fluentui/react-components';
import { MailFilled, MailRegular } from '@fluentui/react-icons/svg/mail';
import { PeopleFilled, PeopleRegular } from '@fluentui/react-icons/svg/people';
import { useMail } from '../mail/store/store_context';
import { useT } from '../shared/ui/use_t';

const useStyles = makeStyles({
  bar: {
    width: '52px',
    flexShrink: 0,
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    gap: tokens.spacingVerticalS,
    paddingBlock: tokens.spacingVerticalS,
    backgroundColor: tokens.colorNeutralBackground3,
    borderInlineEndWidth: '1px',
    borderInlineEndStyle: 'solid',
    borderInlineEndColor: tokens.colorNeutralStroke2,
  },
  button: { width: '40px', height: '40px', minWidth: '40px', position: 'relative' },
  pressed: {
    color: tokens.colorBrandForeground1,
    backgroundColor: tokens.colorNeutralBackground1,
    boxShadow: tokens.shadow4,
    '::before': {
      content: '""',
      position: 'absolute',
      insetInlineStart: '0',
      top: '8px',
      bottom: '8px',
      width: '3px',
      borderRadius: '2px',
      backgroundColor: tokens.colorBrandBackground,
    },
  },
});

export function AppBar() {
  const styles = useStyles();
  const t = useT();
  const view = useMail((s) => s.view);
  const setView = useMail((s) => s.setView);
  const entries = [
    { id: 'mail' as const, label: t('mail'), on: <MailFilled />, off: <MailRegular /> },
    { id: 'people' as const, label: t('people'), on: <PeopleFilled />, off: <PeopleRegular /> },
  ];
  return (
    <nav className={styles.bar} aria-label={t('appBarLabel')}>
      {entries.map((e) => {
        const pressed = view === e.id;
        return (
          <Tooltip key={e.id} content={e.label} relationship="label" positioning="after">
            <Button
              appearance="subtle"
              className={mergeClasses(styles.button, pressed && styles.pressed)}
              aria-pressed={pressed}
              icon={pressed ? e.on : e.off}
              onClick={() => setView(e.id)}
            />
          </Tooltip>
        );
      })}
    </nav>
  );
}
