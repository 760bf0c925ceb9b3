import { translatorFor } from '../../i18n/translate';
import { addressLabel, formatAddress } from './address_text';
import { parseAddress, parseAddressList, splitAddressList } from './address_list';
import { isValidEmail } from './email_syntax';
import { initialsOf } from './initials';
import { displaySubject } from './subject';

describe('splitAddressList', () => {
  it.each([
    ['a quoted comma stays in its piece', 'a@x.org; "Doe, Jane" <jane@x.org>', ['a@x.org', ' "Doe, Jane" <jane@x.org>']],
    ['an unclosed quote splits at every separator', 'a@x.org; "Doe, Jane <jane@x.org>', ['a@x.org', ' "Doe', ' Jane <jane@x.org>']],
    ['line breaks separate, empty pieces are kept', 'a@x.org\n\nb@x.org,', ['a@x.org', '', 'b@x.org', '']],
    ['an escaped quote inside quotes', '"A \\" B, C" <c@x.org>, d@x.org', ['"A \\" B, C" <c@x.org>', ' d@x.org']],
  ])('%s', (_name, text, pieces) => {
    expect(splitAddressList(text)).toEqual(pieces);
  });
});

describe('parseAddress', () => {
  it.each([
    ['"Doe, Jane" <jane@x.org>', { name: 'Doe, Jane', email: 'jane@x.org' }],
    ['<jane@x.org>', { name: null, email: 'jane@x.org' }],
    ['Jane <>', { name: null, email: 'Jane <>' }],
    ['"A \\"Q\\" B" < q@x.org >', { name: 'A "Q" B', email: 'q@x.org' }],
    ["'Sara' <s@x.org>", { name: 'Sara', email: 's@x.org' }],
    ['"  " <s@x.org>', { name: null, email: 's@x.org' }],
    ['plain@x.org', { name: null, email: 'plain@x.org' }],
  ])('%s', (text, address) => {
    expect(parseAddress(text)).toEqual(address);
  });

  it('parseAddressList drops empty pieces and trims the others', () => {
    expect(parseAddressList(' a@x.org ;; "Doe, J" <j@x.org>\n')).toEqual([
      { name: null, email: 'a@x.org' },
      { name: 'Doe, J', email: 'j@x.org' },
    ]);
  });
});

describe('isValidEmail', () => {
  it.each([
    ['a@b.co', true],
    [' a@b.co ', true],
    ['a@b.c', false],
    ['a@bco', false],
    ['a b@c.org', false],
    ['a@b..org', false],
    ['a@@b.org', false],
    ['a<b@c.org', false],
    ['علي@مثال.عرب', true],
    ['علي@مثال.ع', false],
    ['x@sub.example.org', true],
    ['\u00a0a@b.co\u3000', true],
    ['a\u00a0b@c.org', false],
    ['a@b.co\u2028x', false],
    ['@b.org', false],
    ['a@.org', false],
    ['a@b.org.', false],
    ['a@b.\u{1F600}', false],
    ['a@b.\u{1F600}x', true],
    ['a@b.\ud800\ud800', true],
  ])('%j is %s', (text, valid) => {
    expect(isValidEmail(text)).toBe(valid);
  });
});

describe('initialsOf', () => {
  it.each([
    ['jane.doe@example.org', 'JD'],
    ['<jane.doe@example.org>', 'JD'],
    ['ali@example.org', 'AL'],
    ['Jane Doe', 'JD'],
    ['محمد الأمين', 'م\u200Cأ'],
    ['عبد الرحمن', 'ر'],
    ['عبد', 'ع'],
    ['ال بصري', 'ب'],
    ['الي', 'ا'],
    ['---', '?'],
    ['', '?'],
    ['𝐀lpha 𝐁eta', '𝐀𝐁'],
  ])('%s gives %s', (text, initials) => {
    expect(initialsOf(text)).toBe(initials);
  });
});

describe('labels and subjects', () => {
  it.each([
    [{ name: '  ', email: 'a@x.org' }, 'a@x.org'],
    [{ name: ' Sara ', email: 's@x.org' }, 'Sara'],
    [null, ''],
  ])('addressLabel(%j)', (address, label) => {
    expect(addressLabel(address)).toBe(label);
  });

  it('formatAddress writes the name unquoted', () => {
    expect(formatAddress({ name: 'Doe, Jane', email: 'j@x.org' })).toBe('Doe, Jane <j@x.org>');
    expect(formatAddress({ name: null, email: 'j@x.org' })).toBe('j@x.org');
  });

  it.each([
    ['ar', '   ', '(بلا موضوع)'],
    ['en', '', '(No subject)'],
    ['en', ' Offer ', 'Offer'],
  ])('displaySubject in %s of %j', (lang, subject, text) => {
    expect(displaySubject({ subject }, translatorFor(lang))).toBe(text);
  });
});
