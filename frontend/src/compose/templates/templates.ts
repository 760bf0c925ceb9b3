// Message templates: their stored form in the account record, their first line, and saving them.
import type { AccountView } from '../../desktop/types';
import { describeError, isCommandError } from '../../i18n/describe_error';
import type { Notice } from '../../i18n/toast_bus';
import type { Translate } from '../../i18n/translate';
import type { AccountPatch } from '../../desktop/types';
import { isBlankHtml, sanitizeFragment } from '../signatures/signatures';
import { jsonBytes } from '../json_bytes';

export interface MessageTemplate {
  id: string;
  name: string;
  subject: string;
  html: string;
}

export const TEMPLATES_MAX_BYTES = 983040;
export const FIRST_LINE_MAX = 90;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function readTemplates(account: Pick<AccountView, 'templates'> | null | undefined): MessageTemplate[] {
  const value = account?.templates;
  if (!Array.isArray(value)) return [];
  const list: MessageTemplate[] = [];
  for (const item of value) {
    if (!isObject(item) || typeof item.id !== 'string' || typeof item.html !== 'string') continue;
    list.push({
      id: item.id,
      name: typeof item.name === 'string' ? item.name : '',
      subject: typeof item.subject === 'string' ? item.subject : '',
      html: item.html,
    });
  }
  return list;
}

export function newTemplateId(random: () => number = Math.random): string {
  return `tpl-${random().toString(36).slice(2, 10)}`;
}

export function templatesBytes(list: readonly MessageTemplate[]): number {
  return jsonBytes(list);
}

const BLOCKS = 'p, div, li, h1, h2, h3, h4, h5, h6, tr, blockquote';

/** The first line of text of a template, cut to 90 characters with "…"; null when it has no text. */
export function templateFirstLine(html: string): string | null {
  const body = new DOMParser().parseFromString(`<body>${sanitizeFragment(html)}</body>`, 'text/html').body;
  for (const br of body.querySelectorAll('br')) br.replaceWith('\n');
  for (const block of body.querySelectorAll(BLOCKS)) block.append('\n');
  for (const raw of (body.textContent ?? '').split('\n')) {
    const line = raw.replace(/\s+/gu, ' ').trim();
    if (line === '') continue;
    const chars = [...line];
    return chars.length > FIRST_LINE_MAX ? `${chars.slice(0, FIRST_LINE_MAX).join('').trimEnd()}…` : line;
  }
  return null;
}

/** What of the composer's HTML makes a template: the text above a quote, without the signature; null when blank. */
export function templateFromMessage(html: string): string | null {
  const body = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html').body;
  for (const el of body.querySelectorAll('[data-signature]')) el.remove();
  const rule = [...body.children].find((el) => el.localName === 'hr');
  if (rule) {
    while (rule.nextSibling) rule.nextSibling.remove();
    rule.remove();
  }
  const clean = sanitizeFragment(body.innerHTML);
  return isBlankHtml(clean) ? null : clean;
}

export interface TemplateSaver {
  updateAccount(id: string, patch: AccountPatch): Promise<unknown>;
  notify(notice: Notice): void;
}

/** Stores the list (null when empty); one that is too large is refused before any call. */
export async function saveTemplates(
  store: TemplateSaver,
  accountId: string,
  list: readonly MessageTemplate[],
  t: Translate,
): Promise<boolean> {
  if (templatesBytes(list) > TEMPLATES_MAX_BYTES) {
    store.notify({ title: t('tplTooLarge'), intent: 'error' });
    return false;
  }
  try {
    await store.updateAccount(accountId, { templates: list.length === 0 ? null : list });
    return true;
  } catch (err) {
    const tooLarge = isCommandError(err) && err.code === 'tooLarge';
    store.notify({ title: tooLarge ? t('tplTooLarge') : describeError(err, t), intent: 'error' });
    return false;
  }
}
