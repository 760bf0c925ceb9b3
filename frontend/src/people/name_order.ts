const MARKS = /[\u064B-\u065F\u0670\u0300-\u036F]/gu;
const LETTER = /^\p{L}$/u;
const ARABIC_LETTER = /^\p{Script=Arabic}$/u;

/** The section letter of a label: its first letter without marks, upper-cased; "#" for anything else. */
export function initialOf(text: string): string {
  const first = text.trim().normalize('NFD').replace(MARKS, '');
  const ch = first === '' ? '' : String.fromCodePoint(first.codePointAt(0)!);
  return LETTER.test(ch) ? ch.toLocaleUpperCase() : '#';
}

function rank(initial: string, lang: string): number {
  if (initial === '#') return 2;
  const arabic = ARABIC_LETTER.test(initial);
  return arabic === (lang === 'ar') ? 0 : 1;
}

/** The interface's own script first, the other script next, labels without a leading letter last. */
export function nameComparator(lang: string): (a: string, b: string) => number {
  const collator = new Intl.Collator(lang === 'ar' ? 'ar' : 'en', { sensitivity: 'base', numeric: true });
  return (a, b) => rank(initialOf(a), lang) - rank(initialOf(b), lang) || collator.compare(a, b);
}

export interface InitialSection<T> {
  letter: string;
  items: T[];
}

export function groupByInitial<T>(items: readonly T[], label: (item: T) => string, lang: string): InitialSection<T>[] {
  const compare = nameComparator(lang);
  const sorted = [...items].sort((a, b) => compare(label(a), label(b)));
  const sections = new Map<string, T[]>();
  for (const item of sorted) {
    const letter = initialOf(label(item));
    let list = sections.get(letter);
    if (!list) sections.set(letter, (list = []));
    list.push(item);
  }
  return [...sections].map(([letter, list]) => ({ letter, items: list })).sort((a, b) => compare(a.letter, b.letter));
}
