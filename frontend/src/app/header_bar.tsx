// The bar across the top of the main window: apps menu, brand, search, announcements, settings, account menu.
import {
  Button,
  Divider,
  Menu,
  MenuDivider,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  Popover,
  PopoverSurface,
  PopoverTrigger,
  Text,
  Tooltip,
  makeStyles,
  mergeClasses,
  tokens,
} from '@fluentui/react-components';
import { AlertRegular } from '@fluentui/react-icons/svg/alert';
import { AppsRegular } from '@fluentui/react-icons/svg/apps';
import { SettingsRegular } from '@fluentui/react-icons/svg/settings';
import { useId } from 'react';
import { useMail } from '../mail/store/store_context';
import { HeaderSearchBox } from '../mail/views/search_box';
import { formatNumber } from '../shared/format/format_number';
import { AppLogo } from '../shared/ui/logo';
import { SenderAvatar } from '../shared/ui/sender_avatar';
import { useIsDark, useT } from '../shared/ui/use_t';
import { useAnnouncements } from './announcements';

const useStyles = makeStyles({
  bar: {
    height: '48px',
    display: 'flex',
    alignItems: 'center',
    gap: tokens.spacingHorizontalXS,
    paddingInline: tokens.spacingHorizontalS,
    backgroundColor: tokens.colorBrandBackground,
    color: tokens.colorNeutralForegroundOnBrand,
    boxSizing: 'border-box',
    ':global(html[data-titlebar="mac-overlay"]) &': { paddingLeft: '78px' },
  },
  barDark: { backgroundColor: tokens.colorNeutralBackground2, color: tokens.colorNeutralForeground1 },
  button: {
    color: 'inherit',
    ':hover': { color: 'inherit', backgroundColor: 'rgba(255, 255, 255, 0.16)' },
    ':hover:active': { color: 'inherit', backgroundColor: 'rgba(255, 255, 255, 0.24)' },
  },
  buttonDark: { ':hover': { backgroundColor: tokens.colorSubtleBackgroundHover } },
  // the avatar alone, without the room of a text button around it
  avatarButton: { minWidth: 'auto', paddingInline: tokens.spacingHorizontalXS },
  brand: {
    width: '252px',
    flexShrink: 0,
    display: 'flex',
    alignItems: 'center',
    gap: tokens.spacingHorizontalS,
    fontSize: tokens.fontSizeBase400,
    fontWeight: tokens.fontWeightSemibold,
    overflow: 'hidden',
  },
  search: { flexGrow: 1, display: 'flex', justifyContent: 'center', minWidth: 0 },
  bell: { position: 'relative', display: 'inline-flex' },
  badge: {
    position: 'absolute',
    top: '2px',
    insetInlineEnd: '0',
    minWidth: '16px',
    height: '16px',
    paddingInline: '4px',
    boxSizing: 'border-box',
    borderRadius: '8px',
    backgroundColor: tokens.colorPaletteRedBackground3,
    color: tokens.colorNeutralForegroundOnBrand,
    fontSize: '10px',
    lineHeight: '16px',
    textAlign: 'center',
    pointerEvents: 'none',
  },
  popover: {
    width: '320px',
    maxHeight: '420px',
    overflowY: 'auto',
    boxSizing: 'border-box',
    backgroundColor: tokens.colorNeutralBackground1,
    boxShadow: tokens.shadow16,
    borderRadius: tokens.borderRadiusMedium,
  },
  popoverHead: { display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: tokens.spacingVerticalS },
  popoverTitle: { margin: 0 },
  item: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalXXS, paddingBlock: tokens.spacingVerticalS },
  card: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalM, padding: tokens.spacingHorizontalM },
  cardText: { display: 'flex', flexDirection: 'column', minWidth: 0 },
});

function Announcements({ buttonClass }: { buttonClass: string }) {
  const styles = useStyles();
  const t = useT();
  const api = useMail((s) => s.api);
  const lang = useMail((s) => s.prefs.lang);
  const { items, unseen, dismissAll } = useAnnouncements(api, lang);
  const badgeId = useId();
  const count = formatNumber(unseen, lang);
  // The badge sits beside the trigger, not inside it: the button alone takes the focus and the popup state.
  return (
    <span className={styles.bell}>
      <Popover positioning="below-end">
        <PopoverTrigger disableButtonEnhancement>
          <Tooltip content={t('notifications')} relationship="label">
            <Button
              appearance="transparent"
              className={buttonClass}
              icon={<AlertRegular />}
              aria-describedby={unseen > 0 ? badgeId : undefined}
            />
          </Tooltip>
        </PopoverTrigger>
        <PopoverSurface className={styles.popover} aria-label={t('notifications')}>
          <div className={styles.popoverHead}>
            <Text as="h2" weight="semibold" size={400} className={styles.popoverTitle}>
              {t('notifications')}
            </Text>
            {unseen > 0 && (
              <Button size="small" onClick={dismissAll}>
                {t('dismiss')}
              </Button>
            )}
          </div>
          {items.length === 0 ? (
            <Text>—</Text>
          ) : (
            items.map((a) => (
              <div key={a.id}>
                <div className={styles.item}>
                  <Text weight="semibold">{a.title}</Text>
                  <Text>{a.body}</Text>
                </div>
                <Divider />
              </div>
            ))
          )}
        </PopoverSurface>
      </Popover>
      {unseen > 0 && (
        <span id={badgeId} className={styles.badge} role="img" aria-label={count}>
          {count}
        </span>
      )}
    </span>
  );
}

function AccountMenu({ buttonClass }: { buttonClass: string }) {
  const styles = useStyles();
  const t = useT();
  const account = useMail((s) => s.accounts.find((a) => a.id === s.current?.accountId) ?? s.accounts[0]);
  const openAddAccount = useMail((s) => s.openAddAccount);
  const openSettings = useMail((s) => s.openSettings);
  if (!account) return null;
  const name = account.displayName.trim() || account.email;
  return (
    <Menu positioning="below-end">
      <MenuTrigger disableButtonEnhancement>
        <Button
          appearance="transparent"
          className={mergeClasses(buttonClass, styles.avatarButton)}
          aria-label={account.email}
          title={account.email}
        >
          <SenderAvatar name={name} email={account.email} size={32} />
        </Button>
      </MenuTrigger>
      <MenuPopover>
        <div className={styles.card}>
          <SenderAvatar name={name} email={account.email} size={48} />
          <div className={styles.cardText}>
            <Text weight="semibold">{name}</Text>
            <Text size={200}>
              <bdi dir="ltr">{account.email}</bdi>
            </Text>
          </div>
        </div>
        <MenuDivider />
        <MenuList>
          <MenuItem onClick={() => openAddAccount(true)}>{t('addAccount')}</MenuItem>
          <MenuItem onClick={() => openSettings(true)}>{t('settings')}</MenuItem>
        </MenuList>
      </MenuPopover>
    </Menu>
  );
}

function HeaderSearch() {
  const styles = useStyles();
  return (
    <div className={styles.search} data-drag-region>
      <HeaderSearchBox />
    </div>
  );
}

export function HeaderBar() {
  const styles = useStyles();
  const t = useT();
  const dark = useIsDark();
  const setView = useMail((s) => s.setView);
  const openSettings = useMail((s) => s.openSettings);
  const buttonClass = mergeClasses(styles.button, dark && styles.buttonDark);
  return (
    <header className={mergeClasses(styles.bar, dark && styles.barDark)} data-drag-region>
      <Menu positioning="below-start">
        <MenuTrigger disableButtonEnhancement>
          <Tooltip content={t('apps')} relationship="label">
            <Button appearance="transparent" className={buttonClass} icon={<AppsRegular />} />
          </Tooltip>
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            <MenuItem onClick={() => setView('mail')}>{t('mail')}</MenuItem>
            <MenuItem onClick={() => setView('people')}>{t('people')}</MenuItem>
          </MenuList>
        </MenuPopover>
      </Menu>
      <div className={styles.brand} data-drag-region>
        <AppLogo size={38} mono={dark ? tokens.colorNeutralForeground1 : '#FFFFFF'} />
        <span data-drag-region>{t('appName')}</span>
      </div>
      <HeaderSearch />
      <Announcements buttonClass={buttonClass} />
      <Tooltip content={t('settings')} relationship="label">
        <Button appearance="transparent" className={buttonClass} icon={<SettingsRegular />} onClick={() => openSettings(true)} />
      </Tooltip>
      <AccountMenu buttonClass={buttonClass} />
    </header>
  );
}
