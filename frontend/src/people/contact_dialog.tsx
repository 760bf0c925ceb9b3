// A new or edited person, with a warning and a merge when one of its addresses already belongs to someone.
import {
  Button,
  Field,
  Input,
  MessageBar,
  MessageBarActions,
  MessageBarBody,
  Textarea,
  makeStyles,
  tokens,
} from '@fluentui/react-components';
import { AddRegular } from '@fluentui/react-icons/svg/add';
import { DismissRegular } from '@fluentui/react-icons/svg/dismiss';
import { useRef, useState, type FormEvent } from 'react';
import { useMail } from '../mail/store/store_context';
import { isValidEmail } from '../shared/address/email_syntax';
import { FormDialog } from '../shared/ui/form_dialog';
import { useT } from '../shared/ui/use_t';
import { useLater } from '../shared/ui/focus';
import { emptyAddressBook, newBookId, type AddressBook, type Person, type PersonFields } from './address_book';
import { followEmailChanges } from './groups';
import { checkPersonForm, findPersonWithAnyEmail, mergePerson, personLabel, tidyPersonForm } from './person';

const isolate = (text: string) => `\u2068${text}\u2069`;

const useStyles = makeStyles({
  surface: { width: 'min(520px, calc(100vw - 24px))', maxWidth: 'none', maxHeight: 'calc(100vh - 24px)', boxSizing: 'border-box' },
  content: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalM },
  rows: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalS },
  row: { display: 'flex', alignItems: 'flex-end', gap: tokens.spacingHorizontalXS },
  grow: { flexGrow: 1 },
  add: { alignSelf: 'flex-start' },
  pair: {
    display: 'grid',
    gridTemplateColumns: '1fr 1fr',
    gap: tokens.spacingHorizontalM,
    '@media (max-width: 640px)': { gridTemplateColumns: '1fr' },
  },
  notes: { '& textarea': { resize: 'vertical' } },
});

type Form = { name: string; emails: string[]; phones: string[]; company: string; jobTitle: string; notes: string };

function startForm(person: Person | null, prefill: Partial<PersonFields> | null): Form {
  const from = person ?? prefill ?? {};
  const list = (l: readonly string[] | undefined) => (l && l.length > 0 ? [...l] : ['']);
  return {
    name: from.name ?? '',
    emails: list(from.emails),
    phones: list(from.phones),
    company: from.company ?? '',
    jobTitle: from.jobTitle ?? '',
    notes: from.notes ?? '',
  };
}

export function ContactDialog({
  person,
  prefill,
  onClose,
  onSaved,
}: {
  person: Person | null;
  prefill: Partial<PersonFields> | null;
  onClose: () => void;
  onSaved: (personId: string) => void;
}) {
  const styles = useStyles();
  const t = useT();
  const book = useMail((s) => s.addressBook) ?? emptyAddressBook();
  const changeAddressBook = useMail((s) => s.changeAddressBook);
  const notify = useMail((s) => s.notify);
  const [form, setForm] = useState<Form>(() => startForm(person, prefill));
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const mergeRef = useRef<HTMLButtonElement>(null);
  const rowsRef = useRef<HTMLDivElement>(null);
  const later = useLater();

  const check = checkPersonForm(form);
  const tidy = tidyPersonForm(form);
  const duplicate = findPersonWithAnyEmail(book, tidy.emails.filter((e) => isValidEmail(e)), person?.id ?? null);
  const duplicateEmail = duplicate
    ? tidy.emails.find((e) => duplicate.emails.some((d) => d.toLowerCase() === e.toLowerCase()))
    : undefined;

  const setList = (field: 'emails' | 'phones', list: string[]) => setForm((f) => ({ ...f, [field]: list.length > 0 ? list : [''] }));
  const addRow = (field: 'emails' | 'phones') => {
    setList(field, [...form[field], '']);
    later(() => {
      const inputs = rowsRef.current?.querySelectorAll<HTMLInputElement>(`[data-${field}] input`);
      inputs?.[inputs.length - 1]?.focus();
    }, 0);
  };

  const finish = async (edit: (b: AddressBook) => AddressBook, notice: string, id: string) => {
    setSaving(true);
    const saved = await changeAddressBook(edit);
    setSaving(false);
    if (!saved) return;
    notify({ title: t(notice), intent: 'success' });
    onSaved(id);
  };

  const save = (e: FormEvent) => {
    e.preventDefault();
    if (saving) return;
    if (!check.ok) {
      setTried(true);
      if (check.empty) nameRef.current?.focus();
      else rowsRef.current?.querySelectorAll<HTMLInputElement>('[data-emails] input')[check.badEmails[0]!]?.focus();
      return;
    }
    if (duplicate) {
      mergeRef.current?.focus();
      return;
    }
    const id = person?.id ?? newBookId('p');
    const fields = { ...tidy, emails: [...tidy.emails], phones: [...tidy.phones] };
    void finish(
      (b) => {
        const old = b.people.find((p) => p.id === id);
        if (!old) return { ...b, people: [...b.people, { ...fields, id, favorite: false }] };
        return {
          people: b.people.map((p) => (p.id === id ? { ...p, ...fields, id, favorite: p.favorite } : p)),
          groups: [...followEmailChanges(b.groups, old.emails, fields.emails)],
        };
      },
      'ctSaved',
      id,
    );
  };

  const merge = () => {
    if (saving || !duplicate) return;
    const dupId = duplicate.id;
    const keptId = person?.id ?? dupId;
    void finish(
      (b) => {
        const dup = b.people.find((p) => p.id === dupId);
        const edited = person ? b.people.find((p) => p.id === person.id) : undefined;
        if (!dup) return b;
        if (!edited) {
          return { ...b, people: b.people.map((p) => (p.id === dupId ? mergePerson(dup, tidy) : p)) };
        }
        const result = { ...mergePerson({ ...edited, ...tidy, emails: [...tidy.emails], phones: [...tidy.phones] }, dup), favorite: edited.favorite || dup.favorite };
        return {
          people: b.people.filter((p) => p.id !== dupId).map((p) => (p.id === edited.id ? result : p)),
          groups: [...followEmailChanges(b.groups, edited.emails, result.emails)],
        };
      },
      'ctMerged',
      keptId,
    );
  };

  const listRows = (field: 'emails' | 'phones') =>
    form[field].map((value, i) => {
      const bad = field === 'emails' && tried && check.badEmails.includes(i);
      const n = i + 1;
      return (
        <div key={i} className={styles.row} {...{ [`data-${field}`]: '' }}>
          <Field
            className={styles.grow}
            label={t(field === 'emails' ? 'ctEmailN' : 'ctPhoneN', { n })}
            validationState={bad ? 'error' : 'none'}
            validationMessage={bad ? t('ctErrBadEmail') : undefined}
          >
            <Input
              type={field === 'emails' ? 'email' : 'tel'}
              dir="ltr"
              value={value}
              onChange={(_, d) => setList(field, form[field].map((x, j) => (j === i ? d.value : x)))}
            />
          </Field>
          <Button
            appearance="subtle"
            icon={<DismissRegular />}
            aria-label={t(field === 'emails' ? 'ctRemoveEmailN' : 'ctRemovePhoneN', { n })}
            onClick={() => setList(field, form[field].filter((_, j) => j !== i))}
          />
        </div>
      );
    });

  return (
    <FormDialog
      title={t(person ? 'ctEditContact' : 'ctNewContact')}
      mark={{ 'data-contact-dialog': '' }}
      surfaceClassName={styles.surface}
      contentClassName={styles.content}
      saving={saving}
      onSubmit={save}
      onClose={onClose}
    >
      {duplicate && duplicateEmail && (
        <MessageBar intent="warning" data-duplicate-bar="">
          <MessageBarBody>{t('ctDuplicate', { email: isolate(duplicateEmail), name: isolate(personLabel(duplicate)) })}</MessageBarBody>
          <MessageBarActions>
            <Button ref={mergeRef} size="small" onClick={merge} disabled={saving}>
              {t('ctMerge')}
            </Button>
          </MessageBarActions>
        </MessageBar>
      )}
      <Field
        label={t('ctName')}
        validationState={tried && check.empty ? 'error' : 'none'}
        validationMessage={tried && check.empty ? t('ctErrNeedNameOrEmail') : undefined}
      >
        <Input ref={nameRef} dir="auto" value={form.name} onChange={(_, d) => setForm((f) => ({ ...f, name: d.value }))} />
      </Field>
      <div ref={rowsRef} className={styles.rows}>
        {listRows('emails')}
        <Button className={styles.add} appearance="transparent" icon={<AddRegular />} onClick={() => addRow('emails')}>
          {t('ctAddEmail')}
        </Button>
        {listRows('phones')}
        <Button className={styles.add} appearance="transparent" icon={<AddRegular />} onClick={() => addRow('phones')}>
          {t('ctAddPhone')}
        </Button>
      </div>
      <div className={styles.pair}>
        <Field label={t('ctCompany')}>
          <Input dir="auto" value={form.company} onChange={(_, d) => setForm((f) => ({ ...f, company: d.value }))} />
        </Field>
        <Field label={t('ctJobTitle')}>
          <Input dir="auto" value={form.jobTitle} onChange={(_, d) => setForm((f) => ({ ...f, jobTitle: d.value }))} />
        </Field>
      </div>
      <Field label={t('ctNotes')} className={styles.notes}>
        <Textarea dir="auto" rows={3} resize="vertical" value={form.notes} onChange={(_, d) => setForm((f) => ({ ...f, notes: d.value }))} />
      </Field>
    </FormDialog>
  );
}
