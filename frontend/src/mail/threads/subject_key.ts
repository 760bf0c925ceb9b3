const BIDI = '\\u200E\\u200F\\u202A-\\u202E\\u2066-\\u2069\\u061C';
const PREFIXES = [
  're', 'fw', 'fwd', 'aw', 'sv', 'رد', 'الرد', 'ردا', 'رد على',
  'إعادة توجيه', 'اعادة توجيه', 'إعادة التوجيه', 'اعادة التوجيه', 'توجيه', 'إع', 'اع',
];
// Longest first, so "رد على" wins over "رد" and "fwd" over "fw".
const ALTERNATIVES = [...PREFIXES].sort((a, b) => b.length - a.length).join('|');
/** "Re:", "FW[2]:", "رد على:" … at the start, with the white space around them. */
export const REPLY_PREFIX = new RegExp(`^\\s*(?:${ALTERNATIVES})\\s*(?:\\[\\d+\\]|\\(\\d+\\))?\\s*[:\\uFF1A]\\s*`, 'iu');
const BIDI_AND_TATWEEL = new RegExp(`[${BIDI}\\u0640]`, 'gu');
const LEADING_BIDI = new RegExp(`^[${BIDI}]+`, 'u');
const ARABIC_MARKS = /[\u064B-\u065F\u0670]/gu;
const MAX_PREFIXES = 12;

function stripPrefixes(text: string): string {
  let current = text;
  for (let i = 0; i < MAX_PREFIXES; i++) {
    const next = current.replace(REPLY_PREFIX, '');
    if (next === current) break;
    current = next;
  }
  return current;
}

/** The key under which subjects of one conversation meet: no reply prefixes, marks or case. */
export function threadSubjectKey(subject: string | null | undefined): string {
  const text = stripPrefixes((subject ?? '').normalize('NFKC').replace(BIDI_AND_TATWEEL, ''));
  return text
    .replace(ARABIC_MARKS, '')
    .replace(/[أإآ]/gu, 'ا')
    .replace(/ى/gu, 'ي')
    .toLowerCase()
    .replace(/\s+/gu, ' ')
    .trim();
}

/** The subject a conversation is shown under; the subject itself when nothing else is left. */
export function stripReplyPrefixes(subject: string): string {
  const trimmed = subject.trim();
  let current = trimmed;
  for (let i = 0; i < MAX_PREFIXES; i++) {
    const next = current.replace(LEADING_BIDI, '').replace(REPLY_PREFIX, '');
    if (next === current) break;
    current = next;
  }
  const rest = current.trim();
  return rest === '' ? trimmed : rest;
}
