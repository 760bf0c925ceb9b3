import { isolateLtr } from '../../shared/format/bidi';
import { flagFilters, normaliseCriteria, textFilters, type SearchCriteria } from './search_criteria';
import { fieldOfName, flagOfPhrase, writtenFieldNames, writtenFlags } from './search_words';

const RTL_LETTER = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF]/u;
const NEEDS_QUOTES = /[\s"\\]/u;
const NAME_COLON = /^([^\s:"]+):/u;

function quoted(word: string): string {
  return `"${word.replace(/[\\"]/g, (c) => `\\${c}`)}"`;
}

function readsAsSyntax(word: string): boolean {
  if (word.startsWith('"')) return true;
  const named = NAME_COLON.exec(word);
  return (named !== null && fieldOfName(named[1]!) !== undefined) || flagOfPhrase(word) !== undefined;
}

/** Criteria as search text in the language; parseSearchQuery of it gives the criteria back. */
export function formatSearchQuery(criteria: SearchCriteria, lang: string): string {
  const language = lang === 'ar' ? 'ar' : 'en';
  const normal = normaliseCriteria(criteria);
  const rest: string[] = [];
  for (const name of textFilters) {
    const value = normal[name];
    if (value === undefined) continue;
    let written = NEEDS_QUOTES.test(value) ? quoted(value) : value;
    if (language === 'ar' && !RTL_LETTER.test(value)) written = isolateLtr(written);
    rest.push(`${writtenFieldNames[language][name]}:${written}`);
  }
  for (const flag of flagFilters) if (normal[flag]) rest.push(writtenFlags[language][flag]);

  const words = normal.text === '' ? [] : normal.text.split(' ');
  const marked = words.map(readsAsSyntax);
  // Words that would join into a flag phrase, with each other or with what follows them, are quoted too.
  const following = rest.join(' ').split(/[^\S\u00A0]+/u).filter((t) => t !== '');
  const tokens = [...words, ...following];
  for (let start = 0; start < words.length; start++) {
    for (const length of [3, 2]) {
      const run = tokens.slice(start, start + length);
      if (run.length === length && flagOfPhrase(run.join(' ')) !== undefined) {
        for (let k = start; k < Math.min(start + length, words.length); k++) marked[k] = true;
      }
    }
  }
  const parts = words.map((w, k) => (marked[k] ? quoted(w) : w));
  return [...parts, ...rest].join(' ');
}
