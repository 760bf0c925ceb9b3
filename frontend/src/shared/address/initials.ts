const ADDRESS = /^(?:<([^\s<>@]+)@[^\s<>@]+>|([^\s<>@]+)@[^\s<>@]+)$/u;
const PUNCTUATION = /[<>"@._()[\]+-]/g;
const WORD_START = /^[\p{L}\p{N}]/u;
const ARABIC = /[\u0600-\u06FF]/;
const ZWNJ = '\u200C';

function firstChar(word: string): string {
  return String.fromCodePoint(word.codePointAt(0)!);
}

function arabicInitial(word: string): string {
  // "ال" is the article; names keep their own letter ("الأمين" gives "أ").
  const bare = word.startsWith('ال') && [...word].length >= 4 ? word.slice(2) : word;
  return firstChar(bare);
}

/** The one or two letters of a round avatar; "?" when nothing usable is left. */
export function initialsOf(text: string): string {
  const trimmed = text.trim();
  const address = ADDRESS.exec(trimmed);
  const source = address ? (address[1] ?? address[2]!) : trimmed;
  const words = source
    .replace(PUNCTUATION, ' ')
    .split(/\s+/u)
    .filter((w) => WORD_START.test(w));
  if (words.length === 0) return '?';

  if (ARABIC.test(words[0]!)) {
    const kept = words.filter((w) => w !== 'ال' && w !== 'عبد');
    const first = arabicInitial(kept[0] ?? words[0]!);
    // U+200C keeps the two letters from joining into one shape.
    return kept.length > 1 ? first + ZWNJ + arabicInitial(kept[1]!) : first;
  }
  const letters = words.length === 1 ? [...words[0]!].slice(0, 2).join('') : firstChar(words[0]!) + firstChar(words[1]!);
  return letters.toUpperCase();
}
