import type { FlagChange, Flags } from '../../desktop/types';
import { categoryKeyword } from './category_keyword';

export const PIN_KEYWORD = '$Pinned';

const lower = (k: string) => k.toLowerCase();

/** Keywords of the system compare without regard to case. */
export function hasKeyword(keywords: readonly string[] | null | undefined, keyword: string): boolean {
  if (!keywords) return false;
  const wanted = lower(keyword);
  return keywords.some((k) => lower(k) === wanted);
}

export function isPinned(message: { flags: Pick<Flags, 'keywords'> }): boolean {
  return hasKeyword(message.flags.keywords, PIN_KEYWORD);
}

export function hasCategory(keywords: readonly string[] | null | undefined, name: string): boolean {
  return hasKeyword(keywords, categoryKeyword(name));
}

/** The local image of a flag change: flags replaced, keywords removed and added without regard to case. */
export function applyFlagChange(flags: Flags, change: FlagChange): Flags {
  const { addKeywords, removeKeywords, ...simple } = change;
  const next: Flags = { ...flags };
  for (const [name, value] of Object.entries(simple) as Array<[keyof typeof simple, boolean | undefined]>) {
    if (value !== undefined) next[name] = value;
  }
  if (addKeywords || removeKeywords) {
    const removed = new Set((removeKeywords ?? []).map(lower));
    const keywords = flags.keywords.filter((k) => !removed.has(lower(k)));
    const held = new Set(keywords.map(lower));
    for (const k of addKeywords ?? []) {
      if (!held.has(lower(k))) {
        held.add(lower(k));
        keywords.push(k);
      }
    }
    next.keywords = keywords;
  }
  return next;
}
