// The size in UTF-8 bytes of a value's JSON text, as the limits of stored signatures and templates count it,
// without writing out the long strings (a picture's data is a megabyte or more) to find it.

const encoder = new TextEncoder();
/** Strings this long are counted in place rather than written out. */
const LONG = 4096;
/** A character that is not one printable ASCII byte in JSON; of those, quotes and backslashes take two. */
const NOT_PRINTABLE_ASCII = /[^\x20-\x7e]/;
const ESCAPED = /["\\]/g;

/** Bytes of JSON.stringify(text): the quotes, escapes, and UTF-8 of the rest (a lone surrogate is escaped). */
export function jsonStringBytes(text: string): number {
  if (!NOT_PRINTABLE_ASCII.test(text)) {
    let n = text.length + 2;
    ESCAPED.lastIndex = 0;
    while (ESCAPED.exec(text)) n++;
    return n;
  }
  let n = 2;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x22 || c === 0x5c) n += 2;
    else if (c < 0x20) n += c === 8 || c === 9 || c === 10 || c === 12 || c === 13 ? 2 : 6;
    else if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        n += 4;
        i++;
      } else n += 6;
    } else if (c >= 0xdc00 && c <= 0xdfff) n += 6;
    else n += 3;
  }
  return n;
}

/** encoder.encode(JSON.stringify(value)).length, with the long strings counted where they stand by
 * `longBytes` (jsonStringBytes, or a record of its answers). */
export function jsonBytes(value: unknown, longBytes: (text: string) => number = jsonStringBytes): number {
  let long = 0;
  const text = JSON.stringify(value, (_key, v: unknown) => {
    if (typeof v !== 'string' || v.length < LONG) return v;
    long += longBytes(v) - 2;
    return '';
  });
  return encoder.encode(text ?? '').length + long;
}
