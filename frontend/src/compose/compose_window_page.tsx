// What a compose window shows until the composer takes it over: which message window this is.
import { Text, makeStyles, tokens } from '@fluentui/react-components';
import { useT } from '../shared/ui/use_t';

const useStyles = makeStyles({
  page: {
    display: 'flex',
    flexDirection: 'column',
    gap: tokens.spacingVerticalM,
    padding: tokens.spacingHorizontalXXL,
    height: '100%',
    boxSizing: 'border-box',
    backgroundColor: tokens.colorNeutralBackground1,
    color: tokens.colorNeutralForeground1,
  },
});

export function ComposeWindowPage({ composeId }: { composeId: string }) {
  const t = useT();
  const styles = useStyles();
  return (
    <main className={styles.page} aria-labelledby="compose-window-heading">
      <Text as="h1" size={600} weight="semibold" id="compose-window-heading">
        {t('composeWindowHeading')}
      </Text>
      <Text data-testid="compose-id">
        <bdi>{composeId}</bdi>
      </Text>
      <Text>{t('composeWindowNote')}</Text>
    </main>
  );
}
