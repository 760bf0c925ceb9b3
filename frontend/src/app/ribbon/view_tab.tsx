// The view tab: theme, density, reading pane, inbox and conversation settings, the folder pane and the language.
import { Menu, MenuItemRadio, MenuList, MenuPopover, MenuTrigger } from '@fluentui/react-components';
import { ArrowSortRegular } from '@fluentui/react-icons/svg/arrow-sort';
import { ArrowSyncRegular } from '@fluentui/react-icons/svg/arrow-sync';
import { ChatMultipleRegular } from '@fluentui/react-icons/svg/chat-multiple';
import { LayoutColumnTwoRegular } from '@fluentui/react-icons/svg/layout-column-two';
import { LocalLanguageRegular } from '@fluentui/react-icons/svg/local-language';
import { MailInboxRegular } from '@fluentui/react-icons/svg/mail-inbox';
import { TextDensityRegular } from '@fluentui/react-icons/svg/text-density';
import { WeatherMoonRegular } from '@fluentui/react-icons/svg/weather-moon';
import { WeatherSunnyRegular } from '@fluentui/react-icons/svg/weather-sunny';
import type { ReactElement } from 'react';
import { useMail } from '../../mail/store/store_context';
import type { Prefs } from '../../settings/prefs';
import { useIsDark, useT } from '../../shared/ui/use_t';
import { FolderPaneButton, RibbonButton, RibbonDivider } from './ribbon_parts';

function RadioMenu<K extends 'density' | 'readingPane' | 'conversationOrder'>({
  pref,
  icon,
  label,
  options,
}: {
  pref: K;
  icon: ReactElement;
  label: string;
  options: ReadonlyArray<{ value: Prefs[K]; key: string }>;
}) {
  const t = useT();
  const value = useMail((s) => s.prefs[pref]);
  const setPrefs = useMail((s) => s.setPrefs);
  return (
    <Menu
      checkedValues={{ [pref]: [String(value)] }}
      onCheckedValueChange={(_, d) => {
        const next = options.find((o) => String(o.value) === d.checkedItems[0]);
        if (next) setPrefs({ [pref]: next.value } as Partial<Prefs>);
      }}
    >
      <MenuTrigger disableButtonEnhancement>
        <RibbonButton icon={icon} label={label} />
      </MenuTrigger>
      <MenuPopover>
        <MenuList>
          {options.map((o) => (
            <MenuItemRadio key={String(o.value)} name={pref} value={String(o.value)}>
              {t(o.key)}
            </MenuItemRadio>
          ))}
        </MenuList>
      </MenuPopover>
    </Menu>
  );
}

export function ViewTab() {
  const dark = useIsDark();
  const prefs = useMail((s) => s.prefs);
  const setPrefs = useMail((s) => s.setPrefs);
  const syncAll = useMail((s) => s.syncAll);
  return (
    <>
      <RibbonButton
        icon={dark ? <WeatherSunnyRegular /> : <WeatherMoonRegular />}
        label={dark ? 'themeLight' : 'themeDark'}
        onClick={() => setPrefs({ theme: dark ? 'light' : 'dark' })}
      />
      <RadioMenu
        pref="density"
        icon={<TextDensityRegular />}
        label="density"
        options={[
          { value: 'roomy', key: 'densityRoomy' },
          { value: 'compact', key: 'densityCompact' },
        ]}
      />
      <RadioMenu
        pref="readingPane"
        icon={<LayoutColumnTwoRegular />}
        label="readingPane"
        options={[
          { value: 'right', key: 'readingRight' },
          { value: 'bottom', key: 'readingBottom' },
          { value: 'off', key: 'readingOff' },
        ]}
      />
      <RibbonButton
        icon={<MailInboxRegular />}
        label="focusedInbox"
        pressed={prefs.focusedInbox}
        onClick={() => setPrefs({ focusedInbox: !prefs.focusedInbox })}
      />
      <RibbonButton
        icon={<ChatMultipleRegular />}
        label="convView"
        pressed={prefs.conversationView}
        onClick={() => setPrefs({ conversationView: !prefs.conversationView })}
      />
      <RadioMenu
        pref="conversationOrder"
        icon={<ArrowSortRegular />}
        label="convOrder"
        options={[
          { value: 'newestOnTop', key: 'convNewestOnTop' },
          { value: 'oldestOnTop', key: 'convOldestOnTop' },
        ]}
      />
      <FolderPaneButton labelled />
      <RibbonDivider />
      <RibbonButton
        icon={<LocalLanguageRegular />}
        label={prefs.lang === 'ar' ? 'langEnglishName' : 'langArabicName'}
        lang={prefs.lang === 'ar' ? 'en' : 'ar'}
        onClick={() => setPrefs({ lang: prefs.lang === 'ar' ? 'en' : 'ar' })}
      />
      <RibbonButton icon={<ArrowSyncRegular />} label="refresh" iconOnly onClick={() => void syncAll()} />
    </>
  );
}
