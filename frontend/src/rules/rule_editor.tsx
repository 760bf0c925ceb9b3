// The editor of one rule: its name, conditions, actions and the stop switch, checked before it is handed back.
import {
  Button,
  Checkbox,
  DialogActions,
  Dropdown,
  Field,
  Input,
  MessageBar,
  MessageBarBody,
  Option,
  Radio,
  RadioGroup,
  Text,
  Tooltip,
  makeStyles,
  tokens,
} from '@fluentui/react-components';
import { AddRegular, DeleteRegular } from '@fluentui/react-icons';
import { useEffect, useMemo, useRef, useState } from 'react';
import type { MailRule, RuleAction, RuleCondition } from '../desktop/types';
import { folderLabel } from '../mail/folders/folder_label';
import { buildFolderTree } from '../mail/folders/folder_tree';
import { useMail } from '../mail/store/store_context';
import { formatNumber } from '../shared/format/format_number';
import { useLang, useT } from '../shared/ui/use_t';
import {
  ACTION_TYPES,
  FIELDS,
  OPS,
  actionLabelKeys,
  changeActionType,
  fieldLabelKeys,
  finishedRule,
  hasProblems,
  newAction,
  newCondition,
  opLabelKeys,
  ruleProblems,
  sameJson,
} from './rule_records';
import { AccountLine, DialogHeader, ErrorBar } from './shared_pieces';

const useStyles = makeStyles({
  body: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalM, marginTop: tokens.spacingVerticalS },
  section: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalS, border: 'none', padding: 0, margin: 0 },
  legend: { fontWeight: tokens.fontWeightSemibold, padding: 0, marginBottom: tokens.spacingVerticalXS },
  row: { display: 'flex', flexWrap: 'wrap', alignItems: 'flex-end', gap: tokens.spacingHorizontalS },
  grow: { flexGrow: 1, minWidth: '160px' },
  narrow: { minWidth: '140px' },
  hint: { color: tokens.colorNeutralForeground3 },
});

function FolderPicker({ accountId, value, onChange, error }: { accountId: string; value: string; onChange: (path: string) => void; error?: string }) {
  const t = useT();
  const folders = useMail((s) => s.folders[accountId]);
  const levels = useMail((s) => s.prefs.folderOrder[accountId]);
  const rows = useMemo(() => buildFolderTree(folders ?? [], levels).filter((r) => r.folder.selectable), [folders, levels]);
  const chosen = rows.find((r) => r.folder.path === value);
  const missing = value !== '' && !chosen;
  const shown = chosen ? folderLabel(chosen.folder, t) : missing ? t('ruleFolderMissing', { folder: value }) : '';
  return (
    <Field label={t('ruleFolder')} className={useStyles().grow} validationMessage={error} validationState={error ? 'error' : 'none'}>
      <Dropdown
        placeholder={t('ruleChooseFolder')}
        value={shown}
        selectedOptions={value ? [value] : []}
        onOptionSelect={(_, d) => d.optionValue !== undefined && onChange(d.optionValue)}
      >
        {rows.map((r) => (
          <Option key={r.folder.path} value={r.folder.path} text={folderLabel(r.folder, t)}>
            <span style={{ paddingInlineStart: 12 * r.depth }}>{folderLabel(r.folder, t)}</span>
          </Option>
        ))}
        {missing && (
          <Option value={value} text={t('ruleFolderMissing', { folder: value })}>
            {t('ruleFolderMissing', { folder: value })}
          </Option>
        )}
      </Dropdown>
    </Field>
  );
}

export interface RuleEditorProps {
  accountId: string;
  initial: MailRule;
  isNew: boolean;
  busy: boolean;
  error: unknown;
  onSave: (rule: MailRule) => void;
  onLeave: () => void;
  onClose: () => void;
  setDirty: (dirty: boolean) => void;
}

export function RuleEditor({ accountId, initial, isNew, busy, error, onSave, onLeave, onClose, setDirty }: RuleEditorProps) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const [rule, setRule] = useState<MailRule>(initial);
  const [tried, setTried] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const problems = ruleProblems(rule);
  const shown = tried ? problems : { values: {}, actionFields: {} as Record<number, string> };

  useEffect(() => {
    nameRef.current?.focus();
  }, []);
  useEffect(() => {
    setDirty(!sameJson(rule, initial));
  }, [rule, initial, setDirty]);
  useEffect(() => () => setDirty(false), [setDirty]);

  const patch = (fields: Partial<MailRule>) => setRule((r) => ({ ...r, ...fields }));
  const setCondition = (i: number, fields: Partial<RuleCondition>) =>
    setRule((r) => ({ ...r, conditions: r.conditions.map((c, k) => (k === i ? { ...c, ...fields } : c)) }));
  const setAction = (i: number, action: RuleAction) =>
    setRule((r) => ({ ...r, actions: r.actions.map((a, k) => (k === i ? action : a)) }));
  const number = (i: number) => formatNumber(i + 1, lang);

  const save = () => {
    setTried(true);
    if (!hasProblems(problems)) onSave(finishedRule(rule));
  };

  return (
    <>
      <DialogHeader
        title={t(isNew ? 'ruleNewTitle' : 'ruleEditTitle')}
        back={{ label: t('rulesBack'), onBack: onLeave }}
        onClose={onClose}
      />
      <div className={styles.body}>
        <AccountLine accountId={accountId} />
        {error != null && <ErrorBar error={error} />}
        <Field
          label={t('ruleName')}
          validationMessage={shown.name ? t(shown.name) : undefined}
          validationState={shown.name ? 'error' : 'none'}
        >
          <Input ref={nameRef} dir="auto" value={rule.name} onChange={(_, d) => patch({ name: d.value })} />
        </Field>

        <fieldset className={styles.section}>
          <legend className={styles.legend}>{t('ruleConditions')}</legend>
          {rule.conditions.length >= 2 && (
            <RadioGroup
              layout="horizontal"
              aria-label={t('ruleConditions')}
              value={rule.matchAll ? 'all' : 'any'}
              onChange={(_, d) => patch({ matchAll: d.value === 'all' })}
            >
              <Radio value="all" label={t('ruleMatchAll')} />
              <Radio value="any" label={t('ruleMatchAny')} />
            </RadioGroup>
          )}
          {rule.conditions.length === 0 && <Text className={styles.hint}>{t('ruleNoConditions')}</Text>}
          {rule.conditions.map((c, i) => (
            <div key={i} role="group" aria-label={`${t('ruleConditions')} ${number(i)}`} className={styles.row}>
              <Field label={t('ruleField')} className={styles.narrow}>
                <Dropdown
                  value={t(fieldLabelKeys[c.field])}
                  selectedOptions={[c.field]}
                  onOptionSelect={(_, d) => d.optionValue && setCondition(i, { field: d.optionValue as RuleCondition['field'] })}
                >
                  {FIELDS.map((f) => (
                    <Option key={f} value={f}>
                      {t(fieldLabelKeys[f])}
                    </Option>
                  ))}
                </Dropdown>
              </Field>
              <Field label={t('ruleOp')} className={styles.narrow}>
                <Dropdown
                  value={t(opLabelKeys[c.op])}
                  selectedOptions={[c.op]}
                  onOptionSelect={(_, d) => d.optionValue && setCondition(i, { op: d.optionValue as RuleCondition['op'] })}
                >
                  {OPS.map((o) => (
                    <Option key={o} value={o}>
                      {t(opLabelKeys[o])}
                    </Option>
                  ))}
                </Dropdown>
              </Field>
              <Field
                label={t('ruleValue')}
                className={styles.grow}
                validationMessage={shown.values[i] ? t(shown.values[i]) : undefined}
                validationState={shown.values[i] ? 'error' : 'none'}
              >
                <Input dir="auto" placeholder={t('ruleValue')} value={c.value} onChange={(_, d) => setCondition(i, { value: d.value })} />
              </Field>
              <Tooltip content={t('ruleRemoveCondition')} relationship="label">
                <Button
                  appearance="subtle"
                  icon={<DeleteRegular />}
                  onClick={() => setRule((r) => ({ ...r, conditions: r.conditions.filter((_, k) => k !== i) }))}
                />
              </Tooltip>
            </div>
          ))}
          <div>
            <Button icon={<AddRegular />} onClick={() => setRule((r) => ({ ...r, conditions: [...r.conditions, newCondition()] }))}>
              {t('ruleAddCondition')}
            </Button>
          </div>
        </fieldset>

        <fieldset className={styles.section}>
          <legend className={styles.legend}>{t('ruleActions')}</legend>
          {shown.actions && (
            <MessageBar intent="error">
              <MessageBarBody>{t(shown.actions)}</MessageBarBody>
            </MessageBar>
          )}
          {rule.actions.map((a, i) => (
            <div key={i} role="group" aria-label={`${t('ruleActions')} ${number(i)}`} className={styles.row}>
              <Field label={t('ruleActionType')} className={styles.narrow}>
                <Dropdown
                  value={t(actionLabelKeys[a.type])}
                  selectedOptions={[a.type]}
                  onOptionSelect={(_, d) => d.optionValue && setAction(i, changeActionType(a, d.optionValue as RuleAction['type']))}
                >
                  {ACTION_TYPES.map((type) => (
                    <Option key={type} value={type}>
                      {t(actionLabelKeys[type])}
                    </Option>
                  ))}
                </Dropdown>
              </Field>
              {(a.type === 'moveTo' || a.type === 'copyTo') && (
                <FolderPicker
                  accountId={accountId}
                  value={a.folder}
                  onChange={(folder) => setAction(i, { ...a, folder })}
                  error={shown.actionFields[i] ? t(shown.actionFields[i]) : undefined}
                />
              )}
              {a.type === 'forward' && (
                <>
                  <Field
                    label={t('ruleForwardAddress')}
                    className={styles.grow}
                    validationMessage={shown.actionFields[i] ? t(shown.actionFields[i]) : undefined}
                    validationState={shown.actionFields[i] ? 'error' : 'none'}
                  >
                    <Input type="email" dir="ltr" value={a.to} onChange={(_, d) => setAction(i, { ...a, to: d.value })} />
                  </Field>
                  <Checkbox label={t('ruleKeepCopy')} checked={a.keepCopy} onChange={(_, d) => setAction(i, { ...a, keepCopy: !!d.checked })} />
                </>
              )}
              <Tooltip content={t('ruleRemoveAction')} relationship="label">
                <Button
                  appearance="subtle"
                  icon={<DeleteRegular />}
                  onClick={() => setRule((r) => ({ ...r, actions: r.actions.filter((_, k) => k !== i) }))}
                />
              </Tooltip>
            </div>
          ))}
          <div>
            <Button icon={<AddRegular />} onClick={() => setRule((r) => ({ ...r, actions: [...r.actions, newAction()] }))}>
              {t('ruleAddAction')}
            </Button>
          </div>
        </fieldset>

        <Checkbox label={t('ruleStop')} checked={rule.stop} onChange={(_, d) => patch({ stop: !!d.checked })} />
      </div>
      <DialogActions>
        <Button appearance="primary" disabled={busy} onClick={save}>
          {t('save')}
        </Button>
        <Button disabled={busy} onClick={onLeave}>
          {t('cancel')}
        </Button>
      </DialogActions>
    </>
  );
}
