import { localeFor } from '../../i18n/locale';

const formats = new Map<string, Intl.NumberFormat>();

function numberFormat(lang: string, maximumFractionDigits?: number): Intl.NumberFormat {
  const locale = localeFor(lang);
  const id = `${locale}/${maximumFractionDigits ?? ''}`;
  let format = formats.get(id);
  if (!format) {
    format = new Intl.NumberFormat(locale, maximumFractionDigits === undefined ? {} : { maximumFractionDigits });
    formats.set(id, format);
  }
  return format;
}

/** Every count the interface shows goes through here (Arabic-Indic digits and separators in Arabic). */
export function formatNumber(value: number | bigint | Date, lang: string): string {
  return numberFormat(lang).format(value instanceof Date ? value.getTime() : value);
}

const UNITS: Readonly<Record<'ar' | 'en', readonly string[]>> = {
  en: ['B', 'KB', 'MB', 'GB'],
  ar: ['بايت', 'ك.ب', 'م.ب', 'غ.ب'],
};

/** A byte count as number and unit; each unit is 1024 of the one before. */
export function formatSize(bytes: number, lang: string): string {
  const units = UNITS[lang === 'ar' ? 'ar' : 'en'];
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  const decimals = () => (value < 10 && unit > 0 ? 1 : 0);
  const shown = () => {
    const scale = 10 ** decimals();
    return Math.round(value * scale) / scale;
  };
  // Decide on the rounded value, so 1023.5 KB is shown as 1 MB and never as 1,024 KB.
  while (shown() >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${numberFormat(lang, decimals()).format(shown())} ${units[unit]}`;
}
