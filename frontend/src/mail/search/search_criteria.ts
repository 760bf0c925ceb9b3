import type { SearchQuery } from '../../desktop/types';

export type TextFilter = 'from' | 'to' | 'subject' | 'body' | 'since' | 'before';
export type FlagFilter = 'hasAttachments' | 'unread' | 'flagged';
export type SearchFilter = TextFilter | FlagFilter;

/** The front end's form of the search query; every field but text optional. */
export interface SearchCriteria {
  text?: string;
  from?: string;
  to?: string;
  subject?: string;
  body?: string;
  since?: string;
  before?: string;
  hasAttachments?: boolean;
  unread?: boolean;
  flagged?: boolean;
}

export type NormalCriteria = SearchCriteria & { text: string };

export const textFilters: readonly TextFilter[] = ['from', 'to', 'subject', 'body', 'since', 'before'];
export const flagFilters: readonly FlagFilter[] = ['hasAttachments', 'unread', 'flagged'];
export const filterOrder: readonly SearchFilter[] = [...textFilters, ...flagFilters];

export function normaliseCriteria(criteria: SearchCriteria | SearchQuery): NormalCriteria {
  const normal: NormalCriteria = { text: (criteria.text ?? '').trim().replace(/\s+/gu, ' ') };
  for (const name of textFilters) {
    const value = criteria[name]?.trim();
    if (value) normal[name] = value;
  }
  for (const name of flagFilters) if (criteria[name]) normal[name] = true;
  return normal;
}

export function activeFilters(criteria: SearchCriteria): SearchFilter[] {
  const normal = normaliseCriteria(criteria);
  return filterOrder.filter((name) => normal[name] !== undefined);
}

export function hasSearchTerms(criteria: SearchCriteria): boolean {
  return normaliseCriteria(criteria).text !== '' || activeFilters(criteria).length > 0;
}

export function withoutFilter(criteria: SearchCriteria, filter: SearchFilter): NormalCriteria {
  const normal = normaliseCriteria(criteria);
  delete normal[filter];
  return normal;
}

export function textOnly(criteria: SearchCriteria): NormalCriteria {
  return { text: normaliseCriteria(criteria).text };
}
