// Arabic-Indic (U+0660..U+0669) and Extended Arabic-Indic (U+06F0..U+06F9) digits read as ASCII digits.
const FOREIGN_DIGITS = /[\u0660-\u0669\u06F0-\u06F9]/g;

export function toAsciiDigits(text: string): string {
  return text.replace(FOREIGN_DIGITS, (d) => String(d.charCodeAt(0) & 0x0f));
}

/** The integer a text of digits spells (any of the three digit sets), else NaN. */
export function parseDigits(text: string): number {
  const ascii = toAsciiDigits(text.trim());
  return /^[0-9]+$/.test(ascii) ? Number.parseInt(ascii, 10) : Number.NaN;
}
