import type { Folder, MailRule, RuleAction } from '../desktop/types';
import { translate } from '../i18n/translate';
import { folder } from '../testing/store_harness';
import { reasonKey } from './reason_text';
import { changeActionType, finishedRule, hasProblems, moved, newRuleId, ruleProblems, startingRule, withRule } from './rule_records';
import { ruleSummary } from './rule_summary';

const FSI = '\u2068';
const PDI = '\u2069';
const NBSP = '\u00A0';
const iso = (s: string) => FSI + s + PDI;
const tr = (lang: string) => (key: string, params?: Record<string, string | number>) => translate(lang, key, params);

const rule = (fields: Partial<MailRule>): MailRule => ({
  id: 'rule-1',
  name: 'r',
  enabled: true,
  matchAll: true,
  conditions: [],
  actions: [{ type: 'markRead' }],
  stop: false,
  ...fields,
});

const folders: Folder[] = [folder('INBOX'), folder('Work'), folder('Archive', { role: 'archive' })];

describe('ruleSummary', () => {
  it.each([
    {
      what: 'a run of one field and op, joined by "or"',
      lang: 'en',
      rule: rule({
        matchAll: false,
        conditions: [
          { field: 'from', op: 'contains', value: 'a' },
          { field: 'from', op: 'contains', value: 'b' },
        ],
        actions: [{ type: 'moveTo', folder: 'Work' }],
      }),
      text: `${iso(`From contains ${iso('a')} or${NBSP}${iso('b')}`)} → ${iso(`Move to ${iso('Work')}`)}`,
    },
    {
      what: 'two groups joined by "and", actions in order, the stop note',
      lang: 'en',
      rule: rule({
        conditions: [
          { field: 'subject', op: 'is', value: 'x' },
          { field: 'from', op: 'notContains', value: 'y' },
        ],
        actions: [{ type: 'forward', to: 'z@example.org', keepCopy: true }, { type: 'flag' }],
        stop: true,
      }),
      text:
        `${iso(`Subject is ${iso('x')}`)} and${NBSP}${iso(`From doesn’t contain ${iso('y')}`)} → ` +
        `${iso(`Forward to ${iso('z@example.org')}`)}, ${iso('Flag')} (stops other rules)`,
    },
    {
      what: 'no condition, mark read',
      lang: 'en',
      rule: rule({}),
      text: `All messages → ${iso('Mark as read')}`,
    },
    {
      what: 'a special folder by its role, a deleted folder by its path',
      lang: 'en',
      rule: rule({ actions: [{ type: 'copyTo', folder: 'Archive' }, { type: 'moveTo', folder: 'Gone/Old' }] }),
      text: `All messages → ${iso(`Copy to ${iso('Archive')}`)}, ${iso(`Move to ${iso('Gone/Old')}`)}`,
    },
    {
      what: 'Arabic: its connector, its arrow and its comma',
      lang: 'ar',
      rule: rule({
        matchAll: true,
        conditions: [
          { field: 'from', op: 'contains', value: 'a' },
          { field: 'from', op: 'contains', value: 'b' },
        ],
        actions: [{ type: 'markRead' }, { type: 'moveTo', folder: 'Work' }],
      }),
      text: `${iso(`من يحتوي على ${iso('a')} و${NBSP}${iso('b')}`)} ← ${iso('تعليم كمقروءة')}، ${iso(`نقل إلى ${iso('Work')}`)}`,
    },
  ])('$what', ({ lang, rule: r, text }) => {
    expect(ruleSummary(r, folders, lang, tr(lang))).toBe(text);
  });
});

describe('reasonKey', () => {
  it.each([
    ['ManageSieve server did not answer', 'rulesWhyNoAnswer'],
    ['No answer from server', 'rulesWhyNoAnswer'],
    ['Connection TIMED OUT', 'rulesWhyNoAnswer'],
    ['server does not offer STARTTLS', 'rulesWhyInsecure'],
    ['no secure connection', 'rulesWhyInsecure'],
    ['no ManageSieve service', 'rulesWhyNone'],
    [null, 'rulesWhyNone'],
  ])('%s gives %s', (reason, key) => {
    expect(reasonKey(reason)).toBe(key);
  });
});

describe('changeActionType', () => {
  const forward: RuleAction = { type: 'forward', to: 'a@b.c', keepCopy: true };
  it.each<[RuleAction, RuleAction['type'], RuleAction]>([
    [{ type: 'moveTo', folder: 'Work' }, 'copyTo', { type: 'copyTo', folder: 'Work' }],
    [{ type: 'copyTo', folder: 'Work' }, 'moveTo', { type: 'moveTo', folder: 'Work' }],
    [{ type: 'moveTo', folder: 'Work' }, 'forward', { type: 'forward', to: '', keepCopy: false }],
    [forward, 'moveTo', { type: 'moveTo', folder: '' }],
    [forward, 'forward', forward],
    [{ type: 'moveTo', folder: 'Work' }, 'flag', { type: 'flag' }],
    [{ type: 'flag' }, 'copyTo', { type: 'copyTo', folder: '' }],
  ])('%j to %s', (from, type, to) => {
    expect(changeActionType(from, type)).toEqual(to);
  });

  it('loses the address going from forward to move and back', () => {
    expect(changeActionType(changeActionType(forward, 'moveTo'), 'forward')).toEqual({ type: 'forward', to: '', keepCopy: false });
  });
});

describe('rule validation', () => {
  it.each([
    { what: 'a blank name', rule: rule({ name: '   ' }), problems: { name: 'ruleErrName', values: {}, actionFields: {} } },
    { what: 'no action', rule: rule({ actions: [] }), problems: { actions: 'ruleErrActions', values: {}, actionFields: {} } },
    {
      what: 'a blank value, a move without folder, a bad address',
      rule: rule({
        conditions: [{ field: 'from', op: 'is', value: 'ok' }, { field: 'to', op: 'is', value: ' ' }],
        actions: [{ type: 'moveTo', folder: ' ' }, { type: 'forward', to: 'nobody', keepCopy: false }],
      }),
      problems: { values: { 1: 'ruleErrValue' }, actionFields: { 0: 'ruleErrFolder', 1: 'ruleErrEmail' } },
    },
  ])('$what', ({ rule: r, problems }) => {
    expect(ruleProblems(r)).toEqual(problems);
    expect(hasProblems(ruleProblems(r))).toBe(true);
  });

  it('passes the starting rule once filled, and trims what it saves', () => {
    const r = startingRule('rule-x');
    r.name = '  Boss ';
    r.conditions[0]!.value = ' boss@example.org ';
    r.actions = [{ type: 'forward', to: ' me@example.org ', keepCopy: true }];
    expect(hasProblems(ruleProblems(r))).toBe(false);
    expect(finishedRule(r)).toEqual({
      ...r,
      name: 'Boss',
      conditions: [{ field: 'from', op: 'contains', value: 'boss@example.org' }],
      actions: [{ type: 'forward', to: 'me@example.org', keepCopy: true }],
    });
  });
});

describe('rule lists', () => {
  const a = rule({ id: 'a' });
  const b = rule({ id: 'b' });
  it('puts an edited rule in its place and a new one at the end', () => {
    expect(withRule([a, b], { ...a, name: 'x' }).map((r) => [r.id, r.name])).toEqual([['a', 'x'], ['b', 'r']]);
    expect(withRule([a], b).map((r) => r.id)).toEqual(['a', 'b']);
  });
  it('swaps with a neighbour and leaves the ends alone', () => {
    expect(moved([a, b], 0, 1).map((r) => r.id)).toEqual(['b', 'a']);
    expect(moved([a, b], 0, -1).map((r) => r.id)).toEqual(['a', 'b']);
    expect(moved([a, b], 1, 1).map((r) => r.id)).toEqual(['a', 'b']);
  });
  it('makes ids of "rule-" and up to 8 base-36 characters', () => {
    expect(newRuleId(() => 0.123456789)).toMatch(/^rule-[0-9a-z]{1,8}$/);
  });
});
