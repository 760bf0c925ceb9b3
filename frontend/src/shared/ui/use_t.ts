import { createContext, useContext } from 'react';
import type { Lang } from '../../i18n/locale';
import type { Translate } from '../../i18n/translate';
import { useMail } from '../../mail/store/store_context';

/** translate bound to the interface language; the same function until the language changes. */
export function useT(): Translate {
  return useMail((s) => s.t);
}

export function useLang(): Lang {
  return useMail((s) => s.prefs.lang);
}

export const DarkContext = createContext(false);

/** Whether the dark theme is in effect; false where no root provides it. */
export function useIsDark(): boolean {
  return useContext(DarkContext);
}
