import { memoryStore } from '../../testing/memory_store';
import { formatSearchQuery } from './format_search';
import { parseSearchQuery, unknownFilters } from './parse_search';
import { addRecentSearch, clearRecentSearches, recentSearches, RECENT_SEARCHES_KEY } from './recent_searches';
import { activeFilters, hasSearchTerms, normaliseCriteria, textOnly, withoutFilter, type SearchCriteria } from './search_criteria';

describe('parseSearchQuery', () => {
  it.each([
    ['from:ali report', { text: 'report', from: 'ali' }],
    ['من:علي تقرير', { text: 'تقرير', from: 'علي' }],
    ['after:2026-01-01', { text: '', since: '2026-01-01' }],
    ['subject:"weekly plan" is:unread has:attachments', { text: '', subject: 'weekly plan', unread: true, hasAttachments: true }],
    ['is:غير مقروءة', { text: '', unread: true }],
    ['is:غير_مقروءة', { text: '', unread: true }],
    ['is:غير\u00A0مقروءة', { text: '', unread: true }],
    ['غير مقروءة', { text: '', unread: true }],
    ['مرفقات', { text: '', hasAttachments: true }],
    ['تحتوي على مرفقات عقد', { text: 'عقد', hasAttachments: true }],
    ['مُميّز IS:FLAGGED', { text: '', flagged: true }],
    ['is:unknownthing', { text: 'is:unknownthing' }],
    ['from: ali', { text: 'ali' }],
    ['from:', { text: '' }],
    ['from:a from:b', { text: '', from: 'b' }],
    ['"is:unread"', { text: 'is:unread' }],
    ['"say \\"hi\\"" a\\b', { text: 'say "hi" a\\b' }],
    ['"open ended', { text: 'open ended' }],
    ['""   x', { text: 'x' }],
    ['الى:سارة قبل:2026-02-01 ٱلموضوع:عرض', { text: '', to: 'سارة', before: '2026-02-01', subject: 'عرض' }],
    ['\u2066from:ali@x.org\u2069 \u200Fhello', { text: 'hello', from: 'ali@x.org' }],
    ['  lots   of\tspace ', { text: 'lots of space' }],
  ])('%j', (typed, criteria) => {
    expect(parseSearchQuery(typed)).toEqual(criteria);
  });
});

describe('unknownFilters', () => {
  it.each([
    ['is:unknownthing is:unread has:foo is:unknownthing', ['is:unknownthing', 'has:foo']],
    ['is:غير مقروءة', []],
    ['"is:odd" from:is:x Has:Thing', ['Has:Thing']],
    ['is: nothing', []],
  ])('%j', (typed, found) => {
    expect(unknownFilters(typed)).toEqual(found);
  });
});

describe('formatSearchQuery', () => {
  it('writes an address in Arabic isolated, and the unread flag as one token', () => {
    const criteria = { from: 'ali@x.org', unread: true };
    const text = formatSearchQuery(criteria, 'ar');
    expect(text).toBe('من:\u2066ali@x.org\u2069 غير\u00A0مقروءة');
    expect(parseSearchQuery(text)).toEqual({ text: '', ...criteria });
  });

  it.each([
    [{ text: 'is:unread' }, 'en', '"is:unread"'],
    [{ text: 'report', from: 'ali', hasAttachments: true }, 'en', 'report from:ali has:attachment'],
    [{ subject: 'weekly plan', flagged: true }, 'en', 'subject:"weekly plan" is:flagged'],
    [{ subject: 'عرض', since: '2026-01-01' }, 'ar', 'الموضوع:عرض منذ:\u20662026-01-01\u2069'],
    [{ text: 'غير مقروءة x' }, 'ar', '"غير" "مقروءة" x'],
    [{ text: 'تحتوي على', hasAttachments: true }, 'ar', '"تحتوي" "على" مرفقات'],
    [{ text: 'is:غير مقروءة' }, 'ar', '"is:غير" "مقروءة"'],
  ] as Array<[SearchCriteria, string, string]>)('%j in %s', (criteria, lang, text) => {
    expect(formatSearchQuery(criteria, lang)).toBe(text);
  });
});

// A small fixed-seed generator, so a failure names criteria that can be replayed.
function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = [
  'report', 'تقرير', 'is:unread', 'has:attachment', 'مرفقات', 'غير', 'مقروءة', 'مقروء', 'تحتوي', 'على', 'معلمة',
  'from:x', 'من:علي', 'x:y', '"q', 'a"b', 'a\\b', '\\', 'is:', 'has:foo', 'is:غير', 'مميز', 'IS:FLAGGED', 'بعد:غد',
  'ali@x.org', 'Re:', '"', 'إلى', 'is:flagged', 'has:مرفق', 'غير_مقروءة',
];
const VALUES = ['ali', 'ali@x.org', 'سارة', 'weekly plan', 'say "hi"', 'a\\b', 'is:unread', 'مرفقات', 'x:y', '"', 'غير مقروءة', '2026-01-01'];
const TEXT_FIELDS = ['from', 'to', 'subject', 'body', 'since', 'before'] as const;
const FLAGS = ['hasAttachments', 'unread', 'flagged'] as const;

function generate(next: () => number): SearchCriteria {
  const pick = <T,>(list: readonly T[]) => list[Math.floor(next() * list.length)]!;
  const criteria: SearchCriteria = {
    text: Array.from({ length: Math.floor(next() * 5) }, () => pick(WORDS)).join(' '),
  };
  for (const field of TEXT_FIELDS) if (next() < 0.3) criteria[field] = pick(VALUES);
  for (const flag of FLAGS) if (next() < 0.3) criteria[flag] = true;
  return criteria;
}

describe('search text round trip', () => {
  const next = random(20260101);
  const cases = Array.from({ length: 3000 }, () => generate(next));
  it.each(['ar', 'en'])('parseSearchQuery of formatSearchQuery gives the criteria back in %s', (lang) => {
    const failures = cases.filter((c) => JSON.stringify(parseSearchQuery(formatSearchQuery(c, lang))) !== JSON.stringify(normaliseCriteria(c)));
    expect(failures.slice(0, 3).map((c) => [c, formatSearchQuery(c, lang), parseSearchQuery(formatSearchQuery(c, lang))])).toEqual([]);
  });
});

describe('criteria helpers', () => {
  it('normalises, lists and removes filters in filter order', () => {
    const c = { text: '  a  b ', flagged: true, from: ' ali ', to: '  ', unread: false };
    expect(normaliseCriteria(c)).toEqual({ text: 'a b', from: 'ali', flagged: true });
    expect(activeFilters(c)).toEqual(['from', 'flagged']);
    expect(withoutFilter(c, 'from')).toEqual({ text: 'a b', flagged: true });
    expect(textOnly(c)).toEqual({ text: 'a b' });
    expect([hasSearchTerms({ text: ' ' }), hasSearchTerms({ unread: true }), hasSearchTerms({ text: 'x' })]).toEqual([false, true, true]);
  });
});

describe('recent searches', () => {
  it('keeps eight per account, the latest first, each once', () => {
    const store = memoryStore();
    for (let i = 1; i <= 9; i++) addRecentSearch(' Ali@X.org ', `q${i}`, store);
    expect(addRecentSearch('ali@x.org', 'q5', store)).toEqual(['q5', 'q9', 'q8', 'q7', 'q6', 'q4', 'q3', 'q2']);
    expect(addRecentSearch('ali@x.org', '   ', store)).toHaveLength(8);
    expect(recentSearches('sara@x.org', store)).toEqual([]);
    clearRecentSearches('ALI@x.org', store);
    expect(recentSearches('ali@x.org', store)).toEqual([]);
  });

  it.each([
    ['a list', '[1,2]', []],
    ['not JSON', '{', []],
    ['members of the wrong type', '{"a@x.org":"q","b@x.org":["", 3, "ok"]}', ['ok']],
  ])('ignores a stored value that is %s', (_name, stored, list) => {
    const store = memoryStore({ [RECENT_SEARCHES_KEY]: stored });
    expect(recentSearches('b@x.org', store)).toEqual(list);
    expect(() => addRecentSearch('b@x.org', 'new', memoryStore({ [RECENT_SEARCHES_KEY]: stored }, { write: true }))).not.toThrow();
  });
});
