// Rule records as the editor and the list handle them: new ids, blank rules, type changes and validation.
import type { MailRule, MailRules, RuleAction, RuleCondition } from '../desktop/types';
import { isValidEmail } from '../shared/address/email_syntax';

export type ActionType = RuleAction['type'];

export const FIELDS: readonly RuleCondition['field'][] = ['from', 'to', 'cc', 'toOrCc', 'subject', 'body'];
export const OPS: readonly RuleCondition['op'][] = ['contains', 'notContains', 'is'];
export const ACTION_TYPES: readonly ActionType[] = ['moveTo', 'copyTo', 'markRead', 'flag', 'forward'];

export const fieldLabelKeys: Readonly<Record<RuleCondition['field'], string>> = {
  from: 'ruleFieldFrom',
  to: 'ruleFieldTo',
  cc: 'ruleFieldCc',
  toOrCc: 'ruleFieldToOrCc',
  subject: 'ruleFieldSubject',
  body: 'ruleFieldBody',
};

export const opLabelKeys: Readonly<Record<RuleCondition['op'], string>> = {
  contains: 'ruleOpContains',
  notContains: 'ruleOpNotContains',
  is: 'ruleOpIs',
};

export const actionLabelKeys: Readonly<Record<ActionType, string>> = {
  moveTo: 'ruleActMove',
  copyTo: 'ruleActCopy',
  markRead: 'ruleActMarkRead',
  flag: 'ruleActFlag',
  forward: 'ruleActForward',
};

export function newRuleId(random: () => number = Math.random): string {
  return `rule-${random().toString(36).slice(2, 10)}`;
}

export function blankRule(id = newRuleId()): MailRule {
  return { id, name: '', enabled: true, matchAll: true, conditions: [], actions: [], stop: false };
}

export const newCondition = (): RuleCondition => ({ field: 'from', op: 'contains', value: '' });
export const newAction = (): RuleAction => ({ type: 'moveTo', folder: '' });

/** The rule "Add rule" opens: one empty From condition and one move without a folder. */
export function startingRule(id = newRuleId()): MailRule {
  return { ...blankRule(id), conditions: [newCondition()], actions: [newAction()] };
}

/** The action of another type, keeping what fits: the folder between move and copy, the address only from forward. */
export function changeActionType(action: RuleAction, type: ActionType): RuleAction {
  if (type === 'moveTo' || type === 'copyTo') {
    const folder = action.type === 'moveTo' || action.type === 'copyTo' ? action.folder : '';
    return { type, folder };
  }
  if (type === 'forward') {
    return action.type === 'forward' ? { ...action } : { type, to: '', keepCopy: false };
  }
  return { type };
}

export const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

export function displayName(rule: MailRule, t: (key: string) => string): string {
  return rule.name.trim() || t('ruleUnnamed');
}

export interface RuleProblems {
  name?: string;
  actions?: string;
  values: Record<number, string>;
  /** Keyed by the action's index: its folder or address problem. */
  actionFields: Record<number, string>;
}

export function ruleProblems(rule: MailRule): RuleProblems {
  const problems: RuleProblems = { values: {}, actionFields: {} };
  if (rule.name.trim() === '') problems.name = 'ruleErrName';
  if (rule.actions.length === 0) problems.actions = 'ruleErrActions';
  rule.conditions.forEach((c, i) => {
    if (c.value.trim() === '') problems.values[i] = 'ruleErrValue';
  });
  rule.actions.forEach((a, i) => {
    if ((a.type === 'moveTo' || a.type === 'copyTo') && a.folder.trim() === '') problems.actionFields[i] = 'ruleErrFolder';
    if (a.type === 'forward' && !isValidEmail(a.to.trim())) problems.actionFields[i] = 'ruleErrEmail';
  });
  return problems;
}

export function hasProblems(p: RuleProblems): boolean {
  return !!p.name || !!p.actions || Object.keys(p.values).length > 0 || Object.keys(p.actionFields).length > 0;
}

/** The rule as it is saved: name, values and forward addresses trimmed. */
export function finishedRule(rule: MailRule): MailRule {
  return {
    ...rule,
    name: rule.name.trim(),
    conditions: rule.conditions.map((c) => ({ ...c, value: c.value.trim() })),
    actions: rule.actions.map((a) => (a.type === 'forward' ? { ...a, to: a.to.trim() } : { ...a })),
  };
}

/** The list with an edited rule in its place, or a new one at the end. */
export function withRule(rules: readonly MailRule[], rule: MailRule): MailRule[] {
  const at = rules.findIndex((r) => r.id === rule.id);
  return at < 0 ? [...rules, rule] : rules.map((r, i) => (i === at ? rule : r));
}

export function moved(rules: readonly MailRule[], index: number, by: -1 | 1): MailRule[] {
  const other = index + by;
  if (index < 0 || other < 0 || other >= rules.length) return [...rules];
  const next = [...rules];
  [next[index], next[other]] = [next[other]!, next[index]!];
  return next;
}

export function deepCopy<T>(value: T): T {
  return structuredClone(value);
}

export type { MailRule, MailRules };
