import { parseDigits } from '../shared/format/digits';
import type { Lang } from './locale';

/** CLDR plural categories in the order a plural text lists its forms. */
export const pluralCategories: Readonly<Record<Lang, readonly Intl.LDMLPluralRule[]>> = {
  en: ['one', 'other'],
  ar: ['zero', 'one', 'two', 'few', 'many', 'other'],
};

/** A count as translate reads it: numbers as they are, texts only when they are plain digits; else NaN. */
export function parseCount(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string') return parseDigits(value);
  return Number.NaN;
}
