export type Lang = 'ar' | 'en';
export type Locale = 'ar-IQ' | 'en-US';

/** The locale of every number, date and plural of the interface language. */
export function localeFor(lang: string): Locale {
  return lang === 'ar' ? 'ar-IQ' : 'en-US';
}

export function isLang(value: unknown): value is Lang {
  return value === 'ar' || value === 'en';
}
