import { stripBidiControls } from '../../shared/format/bidi';
import { normaliseCriteria, type NormalCriteria, type SearchCriteria } from './search_criteria';
import { fieldOfName, flagOfPhrase } from './search_words';

// Every white-space character but the no-break space, which joins the words of a phrase.
const SEPARATOR = /[^\S\u00A0]/u;
const NAME_COLON = /^([^\s:"]+):/u;
const MAX_PHRASE_TOKENS = 3;

const isSeparator = (ch: string) => SEPARATOR.test(ch);

/** A quoted phrase starting at the quote at i: its content and the index after it. */
function readQuoted(text: string, i: number): [string, number] {
  let content = '';
  let at = i + 1;
  while (at < text.length) {
    const ch = text[at]!;
    if (ch === '\\' && (text[at + 1] === '"' || text[at + 1] === '\\')) {
      content += text[at + 1];
      at += 2;
    } else if (ch === '"') {
      return [content, at + 1];
    } else {
      content += ch;
      at += 1;
    }
  }
  return [content, at];
}

function readToken(text: string, i: number): [string, number] {
  let at = i;
  while (at < text.length && !isSeparator(text[at]!)) at += 1;
  return [text.slice(i, at), at];
}

function skipSeparators(text: string, i: number): number {
  let at = i;
  while (at < text.length && isSeparator(text[at]!)) at += 1;
  return at;
}

type Step =
  | { kind: 'phrase'; words: string[]; next: number }
  | { kind: 'field'; next: number }
  | { kind: 'flag'; next: number }
  | { kind: 'word'; token: string; next: number };

/** One step of the walk the parser and unknownFilters share; `into` receives what it sets. */
function step(text: string, i: number, into: SearchCriteria): Step {
  if (text[i] === '"') {
    const [content, next] = readQuoted(text, i);
    return { kind: 'phrase', words: content.trim() === '' ? [] : [content.trim()], next };
  }
  const named = NAME_COLON.exec(text.slice(i));
  const field = named ? fieldOfName(named[1]!) : undefined;
  if (named && field) {
    const start = i + named[0].length;
    const [value, next] =
      text[start] === '"' ? readQuoted(text, start) : readToken(text, start);
    if (value.trim() !== '') into[field] = value.trim();
    return { kind: 'field', next };
  }
  // Up to three tokens, longest phrase first; a quote ends the run.
  const tokens: Array<[string, number]> = [];
  for (let at = i; tokens.length < MAX_PHRASE_TOKENS && at < text.length && text[at] !== '"'; ) {
    const [token, end] = readToken(text, at);
    tokens.push([token, end]);
    at = skipSeparators(text, end);
  }
  for (let n = tokens.length; n >= 1; n--) {
    const flag = flagOfPhrase(tokens.slice(0, n).map(([t]) => t).join(' '));
    if (flag) {
      into[flag] = true;
      return { kind: 'flag', next: tokens[n - 1]![1] };
    }
  }
  const [token, next] = readToken(text, i);
  return { kind: 'word', token, next };
}

function walk(typed: string, visit: (s: Step) => void, into: SearchCriteria): void {
  const text = stripBidiControls(typed);
  for (let i = skipSeparators(text, 0); i < text.length; i = skipSeparators(text, i)) {
    const s = step(text, i, into);
    visit(s);
    i = s.next;
  }
}

/** Typed search text to criteria in normal form. */
export function parseSearchQuery(typed: string): NormalCriteria {
  const criteria: SearchCriteria = { text: '' };
  const words: string[] = [];
  walk(
    typed,
    (s) => {
      if (s.kind === 'phrase') words.push(...s.words);
      else if (s.kind === 'word') words.push(s.token);
    },
    criteria,
  );
  criteria.text = words.join(' ');
  return normaliseCriteria(criteria);
}

const FILTER_LIKE = /^(?:has|is):./iu;

/** The "has:" and "is:" tokens that the parser kept as free words, each once. */
export function unknownFilters(typed: string): string[] {
  const found: string[] = [];
  walk(
    typed,
    (s) => {
      if (s.kind === 'word' && FILTER_LIKE.test(s.token) && !found.includes(s.token)) found.push(s.token);
    },
    {},
  );
  return found;
}
