// The one line under a rule's name: its conditions, an arrow in the reading direction, then its actions.
import type { Folder, MailRule, RuleAction, RuleCondition } from '../desktop/types';
import type { Translate } from '../i18n/translate';
import { folderLabel } from '../mail/folders/folder_label';
import { isolateAuto } from '../shared/format/bidi';
import { actionLabelKeys, fieldLabelKeys, opLabelKeys } from './rule_records';

const NBSP = '\u00A0';

function groups(conditions: readonly RuleCondition[]): { field: RuleCondition['field']; op: RuleCondition['op']; values: string[] }[] {
  const out: { field: RuleCondition['field']; op: RuleCondition['op']; values: string[] }[] = [];
  for (const c of conditions) {
    const last = out[out.length - 1];
    if (last && last.field === c.field && last.op === c.op) last.values.push(c.value);
    else out.push({ field: c.field, op: c.op, values: [c.value] });
  }
  return out;
}

function actionText(action: RuleAction, folders: readonly Folder[], t: Translate): string {
  const folderName = (path: string) => {
    const folder = folders.find((f) => f.path === path);
    return isolateAuto(folder ? folderLabel(folder, t) : path);
  };
  switch (action.type) {
    case 'moveTo':
      return t('ruleSumMove', { folder: folderName(action.folder) });
    case 'copyTo':
      return t('ruleSumCopy', { folder: folderName(action.folder) });
    case 'forward':
      return t('ruleSumForward', { to: isolateAuto(action.to) });
    default:
      return t(actionLabelKeys[action.type]);
  }
}

export function ruleSummary(rule: MailRule, folders: readonly Folder[], lang: string, t: Translate): string {
  const connector = t(rule.matchAll ? 'ruleAnd' : 'ruleOr') + NBSP;
  const conditions =
    rule.conditions.length === 0
      ? t('ruleAllMessages')
      : groups(rule.conditions)
          .map((g) =>
            isolateAuto(`${t(fieldLabelKeys[g.field])} ${t(opLabelKeys[g.op])} ${g.values.map(isolateAuto).join(` ${connector}`)}`),
          )
          .join(` ${connector}`);
  const arrow = lang === 'ar' ? '←' : '→';
  const actions = rule.actions.map((a) => isolateAuto(actionText(a, folders, t))).join(lang === 'ar' ? '، ' : ', ');
  return `${conditions} ${arrow} ${actions}${rule.stop ? ` (${t('ruleSumStop')})` : ''}`;
}
