// The rules dialog: the account's rules as the server last accepted them, saved at every change, and the
// editor of one rule.
import {
  Button,
  Dialog,
  DialogBody,
  DialogSurface,
  Menu,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  Switch,
  Text,
  makeStyles,
  mergeClasses,
  tokens,
} from '@fluentui/react-components';
import { AddRegular, CheckmarkRegular, MoreHorizontalRegular } from '@fluentui/react-icons';
import { useCallback, useEffect, useRef, useState } from 'react';
import type { MailRule, MailRules } from '../desktop/types';
import { useMail } from '../mail/store/store_context';
import { isMenuOpenOutside, useFocusOnOpen, useRestoreFocus } from '../shared/ui/focus';
import { useLang, useT } from '../shared/ui/use_t';
import { RuleEditor } from './rule_editor';
import { deepCopy, displayName, moved, sameJson, startingRule, withRule } from './rule_records';
import { ruleSummary } from './rule_summary';
import { AccountPicker, DialogHeader, ErrorBar, StatusShell, useLeaveGuard, useRulesLoader } from './shared_pieces';

export const SAVED_STATUS_MS = 4000;

const useStyles = makeStyles({
  surface: { maxWidth: 'min(720px, calc(100vw - 24px))', width: '100%', maxHeight: 'calc(100vh - 24px)', overflowY: 'auto' },
  body: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalM, marginTop: tokens.spacingVerticalS },
  intro: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalXS, color: tokens.colorNeutralForeground2 },
  empty: {
    display: 'flex',
    flexDirection: 'column',
    gap: tokens.spacingVerticalXS,
    padding: tokens.spacingHorizontalXL,
    border: `1px dashed ${tokens.colorNeutralStroke1}`,
    borderRadius: tokens.borderRadiusMedium,
    textAlign: 'center',
  },
  list: { listStyle: 'none', margin: 0, padding: 0, display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalXS },
  row: {
    display: 'grid',
    gridTemplateColumns: 'auto 1fr auto',
    alignItems: 'center',
    columnGap: tokens.spacingHorizontalS,
    padding: tokens.spacingVerticalS,
    borderBottom: `1px solid ${tokens.colorNeutralStroke3}`,
  },
  off: { opacity: 0.6 },
  text: { display: 'flex', flexDirection: 'column', minWidth: 0 },
  summary: { color: tokens.colorNeutralForeground2, fontSize: tokens.fontSizeBase200, overflowWrap: 'anywhere' },
  footer: { display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginTop: tokens.spacingVerticalL },
  status: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalXS, color: tokens.colorNeutralForeground2 },
});

interface EditorState {
  rule: MailRule;
  isNew: boolean;
}

function RulesList({
  accountId,
  loaded,
  onPick,
  onClose,
  guard,
  onEditorChange,
}: {
  accountId: string;
  loaded: MailRules;
  onPick: (id: string) => void;
  onClose: () => void;
  guard: ReturnType<typeof useLeaveGuard>;
  onEditorChange: (open: boolean, leave: () => void) => void;
}) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const folders = useMail((s) => s.folders[accountId]);
  const saveMailRules = useMail((s) => s.saveMailRules);
  const notify = useMail((s) => s.notify);
  const [rules, setRules] = useState<MailRule[]>(loaded.rules);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [error, setError] = useState<unknown>(null);
  const [status, setStatus] = useState<'idle' | 'saving' | 'saved'>('idle');
  const [editor, setEditor] = useState<EditorState | null>(null);
  const editorRef = useRef<EditorState | null>(null);
  editorRef.current = editor;
  const [focusTarget, setFocusTarget] = useState<{ id: string | null } | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const autoReply = useRef(loaded.autoReply).current;

  useEffect(() => () => clearTimeout(savedTimer.current), []);

  useEffect(() => {
    if (!focusTarget) return;
    const root = listRef.current;
    const target =
      (focusTarget.id !== null && root?.querySelector<HTMLElement>(`[data-more-for="${CSS.escape(focusTarget.id)}"]`)) ||
      root?.querySelector<HTMLElement>('[data-rules-add]');
    target?.focus();
    setFocusTarget(null);
  }, [focusTarget]);

  const saveList = async (next: MailRule[]): Promise<boolean> => {
    busyRef.current = true;
    setBusy(true);
    setError(null);
    setStatus('saving');
    clearTimeout(savedTimer.current);
    try {
      await saveMailRules(accountId, { autoReply, rules: next });
      setRules(next);
      setStatus('saved');
      savedTimer.current = setTimeout(() => setStatus('idle'), SAVED_STATUS_MS);
      return true;
    } catch (e) {
      setError(e);
      setStatus('idle');
      return false;
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const leaveEditor = useCallback(async () => {
    if (!(await guard.confirmLeave())) return;
    setError(null);
    const e = editorRef.current;
    setEditor(null);
    setFocusTarget({ id: e && !e.isNew ? e.rule.id : null });
  }, [guard]);

  useEffect(() => {
    onEditorChange(editor !== null, () => void leaveEditor());
  }, [editor, leaveEditor, onEditorChange]);

  const toggle = (rule: MailRule, enabled: boolean) => {
    if (busyRef.current) return;
    void saveList(rules.map((r) => (r.id === rule.id ? { ...r, enabled } : r)));
  };
  const move = (index: number, by: -1 | 1) => {
    if (busyRef.current) return;
    void saveList(moved(rules, index, by));
  };
  const remove = async (rule: MailRule) => {
    if (busyRef.current) return;
    await new Promise((r) => setTimeout(r, 0));
    const yes = await guard.confirm({
      title: t('ruleDeleteTitle'),
      body: t('ruleDeleteConfirm', { name: displayName(rule, t) }),
      confirmLabel: t('delete'),
    });
    if (!yes || busyRef.current) return;
    if (await saveList(rules.filter((r) => r.id !== rule.id))) {
      notify({ title: t('ruleDeleted'), intent: 'success' });
      setFocusTarget({ id: null });
    }
  };
  const editorSaved = async (rule: MailRule) => {
    const next = withRule(rules, rule);
    guard.setDirty(false);
    if (sameJson(next, rules)) {
      setEditor(null);
      setFocusTarget({ id: rule.id });
      return;
    }
    if (await saveList(next)) {
      setEditor(null);
      setFocusTarget({ id: rule.id });
      notify({ title: t('ruleSaved'), intent: 'success' });
    }
  };

  if (editor) {
    return (
      <div ref={listRef}>
        <RuleEditor
          key={editor.rule.id}
          accountId={accountId}
          initial={editor.rule}
          isNew={editor.isNew}
          busy={busy}
          error={error}
          onSave={(r) => void editorSaved(r)}
          onLeave={() => void leaveEditor()}
          onClose={onClose}
          setDirty={guard.setDirty}
        />
      </div>
    );
  }

  return (
    <div ref={listRef}>
      <DialogHeader title={t('rulesDialogTitle')} onClose={onClose} />
      <div className={styles.body}>
        <AccountPicker accountId={accountId} onPick={onPick} />
        <div className={styles.intro}>
          <Text>{t('rulesIntro')}</Text>
          <Text>{t('rulesOrderHint')}</Text>
        </div>
        {error != null && <ErrorBar error={error} />}
        <div>
          <Button
            data-rules-add=""
            icon={<AddRegular />}
            disabled={busy}
            onClick={() => {
              setError(null);
              setEditor({ rule: startingRule(), isNew: true });
            }}
          >
            {t('rulesAdd')}
          </Button>
        </div>
        {rules.length === 0 ? (
          <div className={styles.empty}>
            <Text weight="semibold">{t('rulesEmptyTitle')}</Text>
            <Text>{t('rulesEmptyBody')}</Text>
          </div>
        ) : (
          <ul className={styles.list} aria-label={t('rulesListLabel')}>
            {rules.map((rule, i) => {
              const name = displayName(rule, t);
              return (
                <li key={rule.id} className={mergeClasses(styles.row, !rule.enabled && styles.off)}>
                  <Switch
                    checked={rule.enabled}
                    aria-label={t('ruleEnabled', { name })}
                    onChange={(_, d) => toggle(rule, d.checked)}
                  />
                  <div className={styles.text}>
                    <Text weight="semibold" dir="auto">
                      {name}
                    </Text>
                    <span className={styles.summary}>{ruleSummary(rule, folders ?? [], lang, t)}</span>
                  </div>
                  <Menu>
                    <MenuTrigger disableButtonEnhancement>
                      <Button
                        appearance="subtle"
                        icon={<MoreHorizontalRegular />}
                        aria-label={t('rulesMoreFor', { name })}
                        data-more-for={rule.id}
                        disabled={busy}
                      />
                    </MenuTrigger>
                    <MenuPopover>
                      <MenuList>
                        <MenuItem
                          onClick={() => {
                            setError(null);
                            setEditor({ rule: deepCopy(rule), isNew: false });
                          }}
                        >
                          {t('ruleEdit')}
                        </MenuItem>
                        <MenuItem disabled={i === 0} onClick={() => move(i, -1)}>
                          {t('ruleMoveUp')}
                        </MenuItem>
                        <MenuItem disabled={i === rules.length - 1} onClick={() => move(i, 1)}>
                          {t('ruleMoveDown')}
                        </MenuItem>
                        <MenuItem onClick={() => void remove(rule)}>{t('ruleDelete')}</MenuItem>
                      </MenuList>
                    </MenuPopover>
                  </Menu>
                </li>
              );
            })}
          </ul>
        )}
      </div>
      <div className={styles.footer}>
        <div role="status" aria-live="polite" className={styles.status}>
          {status === 'saving' && t('rulesSavingInline')}
          {status === 'saved' && (
            <>
              <CheckmarkRegular aria-hidden />
              {t('rulesSavedInline')}
            </>
          )}
        </div>
        <Button onClick={onClose}>{t('close')}</Button>
      </div>
    </div>
  );
}

export function RulesDialog() {
  const styles = useStyles();
  const t = useT();
  const rulesFor = useMail((s) => s.rulesFor);
  const known = useMail((s) => (s.rulesFor ? s.accounts.some((a) => a.id === s.rulesFor) : false));
  const openRules = useMail((s) => s.openRules);
  const open = rulesFor !== null && known;
  const [shown, setShown] = useState<string | null>(rulesFor);
  const accountId = open ? (shown ?? rulesFor) : null;
  const { load, retry } = useRulesLoader(accountId);
  const guard = useLeaveGuard();
  const editor = useRef<{ open: boolean; leave: () => void }>({ open: false, leave: () => {} });
  const surfaceRef = useFocusOnOpen<HTMLDivElement>(open);
  useRestoreFocus(open);

  useEffect(() => setShown(rulesFor), [rulesFor]);

  const close = async () => {
    if (await guard.confirmLeave()) openRules(null);
  };
  const pick = async (id: string) => {
    if (await guard.confirmLeave()) setShown(id);
  };
  const onEditorChange = useCallback((isOpen: boolean, leave: () => void) => {
    editor.current = { open: isOpen, leave };
  }, []);

  let content = null;
  if (accountId) {
    if (load.state === 'ready' && load.info.supported) {
      content = (
        <RulesList
          key={accountId}
          accountId={accountId}
          loaded={load.info.rules}
          onPick={(id) => void pick(id)}
          onClose={() => void close()}
          guard={guard}
          onEditorChange={onEditorChange}
        />
      );
    } else {
      content = (
        <StatusShell
          header={<DialogHeader title={t('rulesDialogTitle')} onClose={() => void close()} />}
          load={load}
          retry={retry}
          picker={<AccountPicker accountId={accountId} onPick={(id) => void pick(id)} />}
          unsupportedTitle={t('rulesUnsupported')}
          onClose={() => void close()}
        />
      );
    }
  }

  return (
    <>
      <Dialog
        open={open}
        onOpenChange={(event, data) => {
          if (data.open) return;
          if (data.type === 'escapeKeyDown') {
            if (isMenuOpenOutside(null)) return;
            if (editor.current.open) {
              event.preventDefault?.();
              editor.current.leave();
              return;
            }
          }
          void close();
        }}
      >
        <DialogSurface ref={surfaceRef} tabIndex={-1} className={styles.surface} aria-label={t('rulesDialogTitle')}>
          <DialogBody style={{ display: 'block' }}>{content}</DialogBody>
        </DialogSurface>
      </Dialog>
      {guard.confirmDialog}
    </>
  );
}
