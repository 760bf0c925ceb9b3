// What the helpers give where their tables rest on the engine: ICU's digits, plural rules and date texts, the
// default collator, the text decoders and the random source. The end-to-end tests bundle this file and run
// it inside the real program (never part of the build), so what Node and chromium show is checked in the
// engine that ships the application.
import { translate } from '../i18n/translate';
import { compareFolders } from '../mail/folders/folder_label';
import { newBookId } from '../people/address_book';
import { formatNumber, formatSize } from '../shared/format/format_number';
import { formatFullDate, formatWhen } from '../shared/format/format_date';

export interface EngineFacts {
  defaultLocale: string;
  numbers: { ar: string; en: string; sizeAr: string; sizeEn: string };
  plurals: { n: number; category: string; text: string }[];
  folders: string[];
  when: { lang: 'ar' | 'en'; full: string; when: string }[];
  windows1256: string;
  bookId: { hasRandomUUID: boolean; id: string; fromRandomUUID: boolean };
}

/** "السلام عليكم" in windows-1256. */
const WINDOWS_1256 = [0xc7, 0xe1, 0xd3, 0xe1, 0xc7, 0xe3, 0x20, 0xda, 0xe1, 0xed, 0xdf, 0xe3];

export function engineFacts(): EngineFacts {
  const rules = new Intl.PluralRules('ar-IQ');
  const sample = new Date(2026, 9, 21, 20, 5);
  let drawn = '';
  const recording = {
    randomUUID: () => {
      drawn = globalThis.crypto.randomUUID();
      return drawn;
    },
  };
  const id = newBookId('p', typeof globalThis.crypto?.randomUUID === 'function' ? recording : undefined);
  return {
    defaultLocale: new Intl.Collator().resolvedOptions().locale,
    numbers: {
      ar: formatNumber(1234567, 'ar'),
      en: formatNumber(1234567, 'en'),
      sizeAr: formatSize(1536, 'ar'),
      sizeEn: formatSize(1048064, 'en'),
    },
    plurals: [0, 1, 2, 3, 11, 100].map((n) => ({ n, category: rules.select(n), text: translate('ar', 'attachments', { n }) })),
    folders: ['Zeta', 'alpha', 'Éclair', 'ملفات']
      .map((name) => ({ name, role: null }))
      .sort(compareFolders)
      .map((f) => f.name),
    when: (['en', 'ar'] as const).map((lang) => ({ lang, full: formatFullDate(sample, lang), when: formatWhen(sample, lang) })),
    windows1256: new TextDecoder('windows-1256').decode(new Uint8Array(WINDOWS_1256)),
    bookId: {
      hasRandomUUID: typeof globalThis.crypto?.randomUUID === 'function',
      id,
      fromRandomUUID: drawn !== '' && id === `p-${drawn.replace(/-/g, '').slice(0, 12)}`,
    },
  };
}

const EXPECTED = {
  numbers: { ar: '١٬٢٣٤٬٥٦٧', en: '1,234,567', sizeAr: '١٫٥ ك.ب', sizeEn: '1 MB' },
  plurals: [
    [0, 'zero', 'لا مرفقات'],
    [1, 'one', 'مرفق واحد'],
    [2, 'two', 'مرفقان'],
    [3, 'few', '٣ مرفقات'],
    [11, 'many', '١١ مرفقًا'],
    [100, 'other', '١٠٠ مرفق'],
  ],
  folders: ['ملفات', 'alpha', 'Éclair', 'Zeta'],
  windows1256: 'السلام عليكم',
} as const;

// The engine writes a plain space or U+202F before the mark; ICU data decide which, so only its place is fixed.
const SPACE_BEFORE_MARK = { en: /[0-9]:[0-9]{2}([ \u202F])PM$/u, ar: /[٠-٩]:[٠-٩]{2}([ \u202F])م$/u };

/** What in the facts differs from what the tables assume; empty when the engine agrees. */
export function engineFactProblems(facts: EngineFacts): string[] {
  const problems: string[] = [];
  const same = (what: string, got: unknown, want: unknown) => {
    if (JSON.stringify(got) !== JSON.stringify(want)) problems.push(`${what}: ${JSON.stringify(got)} instead of ${JSON.stringify(want)}`);
  };
  if (!facts.defaultLocale.startsWith('ar')) problems.push(`default locale ${facts.defaultLocale}, not Arabic`);
  same('numbers', facts.numbers, EXPECTED.numbers);
  same('plurals', facts.plurals.map((p) => [p.n, p.category, p.text]), EXPECTED.plurals);
  same('folder order', facts.folders, EXPECTED.folders);
  for (const { lang, full, when } of facts.when) {
    const space = SPACE_BEFORE_MARK[lang].exec(full);
    if (!space) {
      problems.push(`${lang}: no space before the AM/PM mark in ${JSON.stringify(full)}`);
      continue;
    }
    same(`formatWhen in ${lang}`, when, full.slice(0, space.index) + space[0].replace(space[1]!, '\u00A0'));
  }
  same('windows-1256', facts.windows1256, EXPECTED.windows1256);
  if (!facts.bookId.hasRandomUUID) problems.push('crypto.randomUUID is missing');
  else if (!facts.bookId.fromRandomUUID || !/^p-[0-9a-f]{12}$/.test(facts.bookId.id)) {
    problems.push(`newBookId gave ${facts.bookId.id}, not the start of a random UUID`);
  }
  return problems;
}
