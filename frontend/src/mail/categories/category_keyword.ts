import { base32Decode, base32Encode } from './base32';

export const CATEGORY_PREFIX = '$cat_';
/** A keyword of the system has at most 50 characters, so a name has at most 28 bytes of UTF-8. */
export const MAX_CATEGORY_KEYWORD = 50;
export const MAX_CATEGORY_BYTES = 28;

const encoder = new TextEncoder();
const strictDecoder = new TextDecoder('utf-8', { fatal: true });

export function categoryKeyword(name: string): string {
  return CATEGORY_PREFIX + base32Encode(encoder.encode(name));
}

/** The category name a keyword carries, or null. */
export function categoryFromKeyword(keyword: string): string | null {
  if (keyword.length <= CATEGORY_PREFIX.length || keyword.slice(0, 5).toLowerCase() !== CATEGORY_PREFIX) return null;
  const bytes = base32Decode(keyword.slice(5).toUpperCase());
  if (!bytes) return null;
  try {
    return strictDecoder.decode(bytes);
  } catch {
    return null;
  }
}

export function isValidCategoryName(name: string): boolean {
  return name !== '' && categoryKeyword(name).length <= MAX_CATEGORY_KEYWORD;
}

/** Bytes left for the name (negative when it is too long). */
export function categoryRoom(name: string): number {
  return MAX_CATEGORY_BYTES - encoder.encode(name).length;
}
