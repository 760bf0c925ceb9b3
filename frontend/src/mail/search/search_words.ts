import type { FlagFilter, TextFilter } from './search_criteria';

/** The form every field name and flag phrase is compared in. */
export function searchKeyForm(text: string): string {
  return text
    .toLowerCase()
    .replace(/[_\u00A0]+/gu, ' ')
    .replace(/[\u064B-\u065F\u0670\u0640]/gu, '')
    .replace(/[أإآٱ]/gu, 'ا')
    .replace(/ى/gu, 'ي');
}

const FIELD_NAMES: ReadonlyArray<[TextFilter, readonly string[]]> = [
  ['from', ['from', 'من']],
  ['to', ['to', 'إلى', 'الى']],
  ['subject', ['subject', 'الموضوع']],
  ['body', ['body', 'النص']],
  ['since', ['since', 'after', 'منذ', 'بعد']],
  ['before', ['before', 'until', 'حتى', 'قبل']],
];

const FLAG_PHRASES: ReadonlyArray<[FlagFilter, readonly string[]]> = [
  ['hasAttachments', ['has:attachment', 'has:attachments', 'has:مرفق', 'has:مرفقات', 'مرفقات', 'تحتوي على مرفقات']],
  ['unread', ['is:unread', 'is:غير مقروء', 'is:غير مقروءة', 'غير مقروء', 'غير مقروءة']],
  ['flagged', ['is:flagged', 'is:معلمة', 'is:معلم', 'is:مميز', 'معلمة', 'معلم', 'مميز']],
];

const fields = new Map<string, TextFilter>();
for (const [field, names] of FIELD_NAMES) for (const n of names) fields.set(searchKeyForm(n), field);
const flags = new Map<string, FlagFilter>();
const bareFlags = new Set<string>();
for (const [flag, phrases] of FLAG_PHRASES) {
  for (const p of phrases) {
    flags.set(searchKeyForm(p), flag);
    if (!p.includes(':')) bareFlags.add(searchKeyForm(p));
  }
}

export function fieldOfName(name: string): TextFilter | undefined {
  return fields.get(searchKeyForm(name));
}

/** The flag a phrase (words joined by single spaces) sets, in key form. */
export function flagOfPhrase(phrase: string): FlagFilter | undefined {
  return flags.get(searchKeyForm(phrase));
}

export function isBareFlagPhrase(phrase: string): boolean {
  return bareFlags.has(searchKeyForm(phrase));
}

export const writtenFieldNames: Readonly<Record<'ar' | 'en', Readonly<Record<TextFilter, string>>>> = {
  en: { from: 'from', to: 'to', subject: 'subject', body: 'body', since: 'since', before: 'before' },
  ar: { from: 'من', to: 'إلى', subject: 'الموضوع', body: 'النص', since: 'منذ', before: 'حتى' },
};

export const writtenFlags: Readonly<Record<'ar' | 'en', Readonly<Record<FlagFilter, string>>>> = {
  en: { hasAttachments: 'has:attachment', unread: 'is:unread', flagged: 'is:flagged' },
  ar: { hasAttachments: 'مرفقات', unread: 'غير\u00A0مقروءة', flagged: 'معلمة' },
};
