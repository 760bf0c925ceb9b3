import { describe, expect, it } from 'vitest';
import { jsonBytes, jsonStringBytes } from './json_bytes';

const written = (v: unknown) => new TextEncoder().encode(JSON.stringify(v)).length;
const picture = 'data:image/png;base64,' + 'iVBORw0KGgoAAAANSUhEUgAA'.repeat(300);

describe('jsonBytes', () => {
  // each text alone and long (past the length counted in place), inside a signature set
  it.each([
    ['printable ASCII', 'Rana Saleh, Velomir'],
    ['quotes and backslashes', '<img src="x" alt="a \\ b">'],
    ['control characters', 'line\nnext\ttab\r\b\f\u0000\u001f\u007f'],
    ['Arabic', 'رنا صالح — فيلومير'],
    ['emoji and U+2028', 'hi 😀 there\u2028'],
    ['lone surrogates', 'a\ud800b\udc00c\ud83d'],
    ['a surrogate pair split at the end', 'x'.repeat(10) + '\ud83d\ude00\ud83d'],
  ])('counts %s as JSON.stringify writes them', (_, text) => {
    expect(jsonStringBytes(text)).toBe(written(text));
    const long = `<p>${text}</p><img src="${picture}">`.repeat(2);
    expect(jsonStringBytes(long)).toBe(written(long));
    const set = { items: [{ id: 'sig-1', name: text, html: long }, { id: 'sig-2', name: '', html: `<p>${text}</p>` }], defaultNew: 'sig-1', defaultReply: null };
    expect(jsonBytes(set)).toBe(written(set));
  });

  it('answers as JSON.stringify does for values that write nothing or no strings', () => {
    for (const v of [null, 0, [], {}, [undefined, () => 1], { a: undefined }]) expect(jsonBytes(v)).toBe(written(v));
  });
});
