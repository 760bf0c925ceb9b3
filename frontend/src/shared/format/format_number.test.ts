import { formatNumber, formatSize } from './format_number';
import { isolateAuto, isolateLtr, stripBidiControls } from './bidi';
import { parseDigits, toAsciiDigits } from './digits';

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1,023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [10239, '10 KB'],
    [10240, '10 KB'],
    [1048064, '1 MB'], // 1023.5 KB rounds to 1024 KB
    [1048063, '1,023 KB'],
    [26214400, '25 MB'],
    [1024 ** 4, '1,024 GB'],
    [1024 ** 5, '1,048,576 GB'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
  ])('%d bytes in English', (bytes, text) => {
    expect(formatSize(bytes, 'en')).toBe(text);
  });

  it.each([
    [26214400, '٢٥ م.ب'],
    [1536, '١٫٥ ك.ب'],
    [512, '٥١٢ بايت'],
    [3 * 1024 ** 3, '٣ غ.ب'],
  ])('%d bytes in Arabic', (bytes, text) => {
    expect(formatSize(bytes, 'ar')).toBe(text);
  });
});

describe('numbers and digits', () => {
  it.each([
    [1234, 'en', '1,234'],
    [1234, 'ar', '١٬٢٣٤'],
    [0, 'ar', '٠'],
  ])('formatNumber(%d, %s)', (value, lang, text) => {
    expect(formatNumber(value, lang)).toBe(text);
  });

  it.each([
    ['١٢', 12],
    ['۱۲', 12],
    [' 7 ', 7],
    ['٠٧', 7],
    ['7a', Number.NaN],
    ['', Number.NaN],
    ['-1', Number.NaN],
    ['1.5', Number.NaN],
  ])('parseDigits(%j)', (text, value) => {
    expect(parseDigits(text)).toBe(value);
  });

  it('maps both Arabic digit sets', () => {
    expect(toAsciiDigits('٠١٢٣٤٥٦٧٨٩ ۰۱۲۳۴۵۶۷۸۹')).toBe('0123456789 0123456789');
  });
});

describe('directional text', () => {
  it('isolates', () => {
    expect(isolateLtr('ali@example.org')).toBe('\u2066ali@example.org\u2069');
    expect(isolateAuto('تقرير.pdf')).toBe('\u2068تقرير.pdf\u2069');
  });

  it.each([
    ['every control', '\u200Ea\u200Fb\u061Cc\u202Ad\u202Ee\u2066f\u2069', 'abcdef'],
    ['letters, digits and ZWNJ untouched', 'م\u200Cأ abc ١٢٣', 'م\u200Cأ abc ١٢٣'],
  ])('stripBidiControls: %s', (_name, text, stripped) => {
    expect(stripBidiControls(text)).toBe(stripped);
  });
});
