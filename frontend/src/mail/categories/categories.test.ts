import type { Flags } from '../../desktop/types';
import { base32Decode, base32Encode } from './base32';
import { accountCategories, categoryLabel, isCategoryNameTaken, messageCategories } from './categories';
import { categoryFromKeyword, categoryKeyword, categoryRoom, isValidCategoryName } from './category_keyword';
import { applyFlagChange, hasCategory, isPinned } from './keywords';

const encoder = new TextEncoder();

describe('category keywords', () => {
  it.each(['Red', 'عمل', 'Ünïcode', '😀 fun', 'a', 'ab', 'abc', 'abcd', 'abcde', 'a'.repeat(28)])(
    '%s makes the round trip',
    (name) => {
      expect(categoryFromKeyword(categoryKeyword(name))).toBe(name);
    },
  );

  it('matches the RFC 4648 alphabet and case rules', () => {
    expect(categoryKeyword('Red')).toBe('$cat_KJSWI');
    expect(categoryFromKeyword('$CAT_kjswi')).toBe('Red');
    expect(base32Encode(encoder.encode('foobar'))).toBe('MZXW6YTBOI');
    expect(Array.from(base32Decode('MZXW6YTBOI')!)).toEqual(Array.from(encoder.encode('foobar')));
  });

  it.each([
    ['the prefix alone', '$cat_'],
    ['a character outside the alphabet', '$cat_1'],
    ['left-over bits that are not zero', '$cat_KJSWJ'],
    ['five left-over bits', '$cat_KJSWIA'],
    ['bytes that are not UTF-8', `$cat_${base32Encode(Uint8Array.from([0xff, 0xfe]))}`],
    ['another keyword', '$Pinned'],
  ])('%s decodes to no category', (_name, keyword) => {
    expect(categoryFromKeyword(keyword)).toBeNull();
  });

  it.each([
    ['a'.repeat(28), true, 0],
    ['a'.repeat(29), false, -1],
    ['ع'.repeat(14), true, 0],
    ['ع'.repeat(15), false, -2],
    ['a'.repeat(30), false, -2],
    ['', false, 28],
  ])('%s: valid %s, room %d', (name, valid, room) => {
    expect(isValidCategoryName(name)).toBe(valid);
    expect(categoryRoom(name)).toBe(room);
  });
});

describe('account categories', () => {
  it.each([
    ['no stored list', {}, ['Red', 'Orange', 'Yellow', 'Green', 'Blue', 'Purple']],
    ['null', { categories: null }, ['Red', 'Orange', 'Yellow', 'Green', 'Blue', 'Purple']],
    ['an empty list', { categories: [] }, []],
    ['bad entries and repeats', { categories: [{ name: '  ' }, 'x', { name: 'Work', color: '#abcdef' }, { name: 'Work' }, { name: 'work' }] }, ['Work', 'work']],
  ])('%s', (_name, account, names) => {
    expect(accountCategories(account).map((c) => c.name)).toEqual(names);
  });

  it('reads a stored Red with a bad colour as the built-in red in grey, and drops a second Red', () => {
    const list = accountCategories({ categories: [{ name: 'Red', color: '#zzzzzz' }, { name: 'Red', color: '#000000' }] });
    expect(list).toEqual([{ name: 'Red', color: '#8A8886', nameKey: 'red' }]);
    expect(categoryLabel(list[0]!, 'ar')).toBe('أحمر');
  });

  it('shows a message’s known categories in list order, then the unknown ones in grey', () => {
    const list = accountCategories({ categories: [{ name: 'Blue', color: '#0F6CBD' }, { name: 'Work', color: '#107C10' }] });
    const keywords = ['$Pinned', categoryKeyword('Ghost'), categoryKeyword('Work'), categoryKeyword('Blue'), categoryKeyword('Purple')];
    expect(messageCategories(keywords, list, 'ar')).toEqual([
      { name: 'Blue', label: 'أزرق', color: '#0F6CBD', known: true },
      { name: 'Work', label: 'Work', color: '#107C10', known: true },
      { name: 'Ghost', label: 'Ghost', color: '#8A8886', known: false },
      { name: 'Purple', label: 'بنفسجي', color: '#8A8886', known: false },
    ]);
    expect(messageCategories([], list)).toEqual([]);
  });

  it('finds a name taken by name or by its label in the shown language, exactly', () => {
    const list = accountCategories({});
    expect(isCategoryNameTaken(list, 'أحمر', 'ar')).toBe(true);
    expect(isCategoryNameTaken(list, 'أحمر', 'en')).toBe(false);
    expect(isCategoryNameTaken(list, ' Red ', 'en')).toBe(true);
    expect(isCategoryNameTaken(list, 'red', 'en')).toBe(false);
    expect(isCategoryNameTaken(list, 'Red', 'en', list[0])).toBe(false);
  });
});

describe('keywords and flag changes', () => {
  const flags = (keywords: string[]): Flags => ({
    seen: false, flagged: false, answered: false, draft: false, forwarded: false, mdnSent: false, keywords,
  });

  it.each([
    ['adding $pinned to $Pinned changes nothing', ['$Pinned'], { addKeywords: ['$pinned'] }, ['$Pinned']],
    ['removing $PINNED removes $Pinned', ['$Pinned', 'x'], { removeKeywords: ['$PINNED'] }, ['x']],
    ['the first spelling of a repeated add wins', [], { addKeywords: ['$Cat_A', '$cat_a'] }, ['$Cat_A']],
    ['remove then add the same keyword', ['a'], { removeKeywords: ['A'], addKeywords: ['A'] }, ['A']],
  ])('%s', (_name, before, change, after) => {
    expect(applyFlagChange(flags(before), change).keywords).toEqual(after);
  });

  it('replaces the plain flags named and leaves the keywords alone without lists', () => {
    const next = applyFlagChange(flags(['k']), { seen: true, flagged: undefined });
    expect([next.seen, next.flagged, next.keywords]).toEqual([true, false, ['k']]);
  });

  it('reads pins and categories without regard to case', () => {
    expect(isPinned({ flags: flags(['$PINNED']) })).toBe(true);
    expect(hasCategory(['$CAT_kjswi'], 'Red')).toBe(true);
    expect(hasCategory(null, 'Red')).toBe(false);
  });
});
