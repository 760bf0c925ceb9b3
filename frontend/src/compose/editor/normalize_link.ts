// Links in composed mail go only to the web, to mail addresses and to phone numbers.
const KEPT = /^(?:https?:\/\/|mailto:|tel:)\S+$/i;
const HOST = /^[\p{L}\p{N}-]+(?:\.[\p{L}\p{N}-]+)+(?::\d+)?(?:[/?#]\S*)?$/u;
const SCHEME = /^(?:https?:\/\/|mailto:|tel:)/i;

export function normalizeLink(text: string): string | null {
  const value = text.trim();
  if (KEPT.test(value)) return value;
  if (HOST.test(value)) return `https://${value}`;
  return null;
}

/** The editor's check for every link mark, typed, pasted or read back from stored HTML. */
export function isAllowedLink(url: string | null | undefined): boolean {
  return typeof url === 'string' && SCHEME.test(url.trim()) && !/\s/.test(url.trim());
}
