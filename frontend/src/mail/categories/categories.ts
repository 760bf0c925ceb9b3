import type { AccountView } from '../../desktop/types';
import { isPlainObject } from '../../shared/storage/local_store';
import { categoryFromKeyword, categoryKeyword } from './category_keyword';

export type BuiltInKey = 'red' | 'orange' | 'yellow' | 'green' | 'blue' | 'purple';

export interface Category {
  name: string;
  color: string;
  nameKey?: BuiltInKey;
}

export interface MessageCategory {
  name: string;
  label: string;
  color: string;
  known: boolean;
}

export const DEFAULT_CATEGORY_COLOR = '#8A8886';
export const NEW_CATEGORY_COLOR = '#0F6CBD';

interface BuiltIn {
  key: BuiltInKey;
  name: string;
  color: string;
  labels: Readonly<Record<'ar' | 'en', string>>;
}

const BUILT_INS: readonly BuiltIn[] = [
  { key: 'red', name: 'Red', color: '#C50F1F', labels: { en: 'Red', ar: 'أحمر' } },
  { key: 'orange', name: 'Orange', color: '#CA5010', labels: { en: 'Orange', ar: 'برتقالي' } },
  { key: 'yellow', name: 'Yellow', color: '#F2B600', labels: { en: 'Yellow', ar: 'أصفر' } },
  { key: 'green', name: 'Green', color: '#107C10', labels: { en: 'Green', ar: 'أخضر' } },
  { key: 'blue', name: 'Blue', color: '#0F6CBD', labels: { en: 'Blue', ar: 'أزرق' } },
  { key: 'purple', name: 'Purple', color: '#8764B8', labels: { en: 'Purple', ar: 'بنفسجي' } },
];

/** The colour picker's swatches with the dictionary key of each one's name. */
export const categoryPalette: ReadonlyArray<{ color: string; labelKey: string }> = [
  { color: '#C50F1F', labelKey: 'colorRed' },
  { color: '#CA5010', labelKey: 'colorOrange' },
  { color: '#F2B600', labelKey: 'colorYellow' },
  { color: '#107C10', labelKey: 'colorGreen' },
  { color: '#0F6CBD', labelKey: 'colorBlue' },
  { color: '#8764B8', labelKey: 'colorPurple' },
  { color: '#8A8886', labelKey: 'colorGray' },
  { color: '#242424', labelKey: 'colorBlack' },
];

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;
const langOf = (lang: string) => (lang === 'ar' ? 'ar' : 'en');
const keywordId = (name: string) => categoryKeyword(name).toLowerCase();

export function builtInCategories(): Category[] {
  return BUILT_INS.map((b) => ({ name: b.name, color: b.color, nameKey: b.key }));
}

function builtInNamed(name: string): BuiltIn | undefined {
  return BUILT_INS.find((b) => b.name === name);
}

export function categoryLabel(category: Pick<Category, 'name' | 'nameKey'>, lang: string): string {
  const builtIn = category.nameKey ? BUILT_INS.find((b) => b.key === category.nameKey) : undefined;
  return builtIn ? builtIn.labels[langOf(lang)] : category.name;
}

/** The account's categories, cleaned; the built-in six when it never stored a list. */
export function accountCategories(account: Pick<AccountView, 'categories'> | null | undefined): Category[] {
  const stored = account?.categories;
  if (!Array.isArray(stored)) return builtInCategories();
  const seen = new Set<string>();
  const list: Category[] = [];
  for (const entry of stored) {
    if (!isPlainObject(entry) || typeof entry.name !== 'string' || entry.name.trim() === '') continue;
    const name = entry.name;
    const id = keywordId(name);
    if (seen.has(id)) continue;
    seen.add(id);
    const color = typeof entry.color === 'string' && HEX_COLOR.test(entry.color) ? entry.color : DEFAULT_CATEGORY_COLOR;
    const builtIn = builtInNamed(name);
    const category: Category = { name, color };
    if (builtIn) category.nameKey = builtIn.key;
    list.push(category);
  }
  return list;
}

/** The categories a message's keywords name: the account's known ones in list order, then unknown ones. */
export function messageCategories(
  keywords: readonly string[] | null | undefined,
  categories: readonly Category[],
  lang = 'en',
): MessageCategory[] {
  const decoded: string[] = [];
  for (const keyword of keywords ?? []) {
    const name = categoryFromKeyword(keyword);
    if (name !== null) decoded.push(name);
  }
  if (decoded.length === 0) return [];
  const remaining = new Map<string, string>();
  for (const name of decoded) if (!remaining.has(keywordId(name))) remaining.set(keywordId(name), name);
  const result: MessageCategory[] = [];
  for (const category of categories) {
    const id = keywordId(category.name);
    if (!remaining.has(id)) continue;
    remaining.delete(id);
    result.push({ name: category.name, label: categoryLabel(category, lang), color: category.color, known: true });
  }
  for (const name of remaining.values()) {
    const builtIn = builtInNamed(name);
    result.push({
      name,
      label: builtIn ? builtIn.labels[langOf(lang)] : name,
      color: DEFAULT_CATEGORY_COLOR,
      known: false,
    });
  }
  return result;
}

/** Whether another category already has this name, or shows it as its label in this language. */
export function isCategoryNameTaken(
  categories: readonly Category[],
  name: string,
  lang: string,
  except?: Category,
): boolean {
  const wanted = keywordId(name.trim());
  return categories.some(
    (c) => c !== except && (keywordId(c.name) === wanted || keywordId(categoryLabel(c, lang)) === wanted),
  );
}
