// The signature editor's working copy: adding, deleting, saving, and the picture data shortened in the source.
import { formatNumber, formatSize } from '../../shared/format/format_number';
import { SIGNATURES_MAX_BYTES, isBlankHtml, sanitizeFragment, type Signature, type SignatureSet } from './signatures';
import { jsonBytes, jsonStringBytes } from '../json_bytes';

export function newSignatureId(random: () => number = Math.random): string {
  return `sig-${random().toString(36).slice(2, 10)}`;
}

export function signaturesBytes(set: SignatureSet, longBytes: (text: string) => number = jsonStringBytes): number {
  return jsonBytes(set, longBytes);
}

/** Appends a signature; the first of an empty list becomes both defaults. */
export function addSignature(set: SignatureSet, signature: Signature): SignatureSet {
  const first = set.items.length === 0;
  return {
    items: [...set.items, signature],
    defaultNew: first ? signature.id : set.defaultNew,
    defaultReply: first ? signature.id : set.defaultReply,
  };
}

/** Removes a signature; answers the new set and the id to select (same position, else the last). */
export function deleteSignature(set: SignatureSet, id: string): { set: SignatureSet; selected: string | null } {
  const at = set.items.findIndex((s) => s.id === id);
  const items = set.items.filter((s) => s.id !== id);
  const next = {
    items,
    defaultNew: set.defaultNew === id ? null : set.defaultNew,
    defaultReply: set.defaultReply === id ? null : set.defaultReply,
  };
  const selected = items[Math.min(Math.max(at, 0), items.length - 1)]?.id ?? null;
  return { set: next, selected };
}

export type SavePlan = { kind: 'save'; set: SignatureSet; blank: number } | { kind: 'tooLarge'; blank: number };

/** known's value for key, made and kept the first time. */
function kept<T>(known: Map<string, T>, key: string, make: (key: string) => T): T {
  let value = known.get(key);
  if (value === undefined) {
    value = make(key);
    known.set(key, value);
  }
  return value;
}

/**
 * sanitizeFragment of signature HTML, each result (and its size in JSON) kept while some signature of the
 * working copy still holds that HTML: a save then sanitises and measures only what changed since the last
 * pass, and a large picture signature is not sanitised again on every render of its preview.
 */
export class SanitisedHtml {
  private readonly known = new Map<string, string>();
  private readonly sizes = new Map<string, number>();

  of(html: string): string {
    return kept(this.known, html, sanitizeFragment);
  }

  /** jsonStringBytes of a text, such as a result of `of`. */
  bytesOf(text: string): number {
    return kept(this.sizes, text, jsonStringBytes);
  }

  /** Forgets the HTML no signature of the set holds any more. */
  keepOnly(set: SignatureSet): void {
    const held = new Set(set.items.map((s) => s.html));
    for (const html of this.known.keys()) if (!held.has(html)) this.known.delete(html);
    const results = new Set(this.known.values());
    for (const text of this.sizes.keys()) if (!results.has(text)) this.sizes.delete(text);
  }
}

/** Sanitises every signature and drops the blank ones (and defaults naming them); refuses a set over the limit. */
export function planSave(
  set: SignatureSet,
  limit = SIGNATURES_MAX_BYTES,
  sanitise: (html: string) => string = sanitizeFragment,
  longBytes: (text: string) => number = jsonStringBytes,
): SavePlan {
  const clean = set.items.map((s) => ({ ...s, html: sanitise(s.html) }));
  const kept = clean.filter((s) => !isBlankHtml(s.html));
  const known = (id: string | null) => (id !== null && kept.some((s) => s.id === id) ? id : null);
  const result = { items: kept, defaultNew: known(set.defaultNew), defaultReply: known(set.defaultReply) };
  const blank = clean.length - kept.length;
  return signaturesBytes(result, longBytes) > limit ? { kind: 'tooLarge', blank } : { kind: 'save', set: result, blank };
}

export const ABBREVIATE_MIN = 100;
const DATA_URL = /data:image\/[a-z0-9.+-]+;base64,[A-Za-z0-9+/=]+/gi;

export interface Abbreviated {
  text: string;
  /** label → the data URL it stands for */
  table: Map<string, string>;
}

/** The source text with long picture data shown as "prefix… (size)", one label per distinct data. */
export function abbreviateSource(html: string, lang: string): Abbreviated {
  const table = new Map<string, string>();
  const byData = new Map<string, string>();
  const text = html.replace(DATA_URL, (url) => {
    const comma = url.indexOf(',');
    const data = url.slice(comma + 1);
    if (data.length < ABBREVIATE_MIN) return url;
    const known = byData.get(url);
    if (known) return known;
    const base = `${url.slice(0, comma + 1)}… (${formatSize(Math.floor((data.length * 3) / 4), lang)}`;
    let label = `${base})`;
    for (let n = 2; table.has(label); n++) label = `${base}, #${formatNumber(n, lang)})`;
    table.set(label, url);
    byData.set(url, label);
    return label;
  });
  return { text, table };
}

/** Puts each label back to its data; a label that names nothing known becomes the empty text. */
export function restoreSource(text: string, table: ReadonlyMap<string, string>): string {
  return text.replace(/data:image\/[a-z0-9.+-]+;base64,… \([^)"'<>]*\)/gi, (label) => table.get(label) ?? '');
}
