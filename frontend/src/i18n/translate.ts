import { ar } from './dictionary_ar';
import { en, type Dictionary } from './dictionary_en';
import { localeFor, type Lang } from './locale';
import { parseCount, pluralCategories } from './plurals';

export type Params = Readonly<Record<string, string | number>>;
export type Translate = (key: string, params?: Params) => string;

const dictionaries: Readonly<Record<Lang, Dictionary>> = { ar, en };
const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

const pluralRules = new Map<string, Intl.PluralRules>();
const numberFormats = new Map<string, Intl.NumberFormat>();

function cached<T>(map: Map<string, T>, locale: string, make: () => T): T {
  let value = map.get(locale);
  if (value === undefined) map.set(locale, (value = make()));
  return value;
}

function lookup(dict: Dictionary, key: string): string | undefined {
  return Object.hasOwn(dict, key) ? dict[key as keyof Dictionary] : undefined;
}

function pickForm(lang: Lang, forms: string[], count: number): string {
  const locale = localeFor(lang);
  const category = cached(pluralRules, locale, () => new Intl.PluralRules(locale)).select(count);
  const position = Math.max(pluralCategories[lang].indexOf(category), 0);
  return forms[Math.min(position, forms.length - 1)]!;
}

/**
 * The text of key in lang (English, then the key itself, when missing), with its placeholders filled and its
 * plural form chosen by `n` (or `count`). The result is plain text: callers never insert it as HTML.
 */
export function translate(lang: string, key: string, params?: Params): string {
  const language: Lang = lang === 'ar' ? 'ar' : 'en';
  const text = lookup(dictionaries[language], key) ?? lookup(en, key) ?? key;
  if (!params) return text;

  let chosen = text;
  let values: Params = params;
  if (text.includes('|')) {
    const forms = text.split('|');
    const name = Object.hasOwn(params, 'n') ? 'n' : Object.hasOwn(params, 'count') ? 'count' : null;
    const raw = name === null ? undefined : params[name];
    const count = parseCount(raw);
    if (name === null || Number.isNaN(count)) {
      chosen = forms[forms.length - 1]!;
    } else {
      chosen = pickForm(language, forms, count);
      if (typeof raw === 'number') {
        const locale = localeFor(language);
        values = { ...params, [name]: cached(numberFormats, locale, () => new Intl.NumberFormat(locale)).format(raw) };
      }
    }
  }
  return chosen.replace(PLACEHOLDER, (whole, name: string) => (Object.hasOwn(values, name) ? String(values[name]) : whole));
}

/** translate bound to one language. */
export function translatorFor(lang: string): Translate {
  return (key, params) => translate(lang, key, params);
}
