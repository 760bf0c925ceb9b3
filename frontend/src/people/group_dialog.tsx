// A new or edited group: its name and its members' addresses.
import {
  Field,
  Input,
  makeStyles,
  tokens,
} from '@fluentui/react-components';
import { useRef, useState, type FormEvent } from 'react';
import { AddressInput } from '../compose/views/address_input';
import type { Address } from '../desktop/types';
import { useMail } from '../mail/store/store_context';
import { isValidEmail } from '../shared/address/email_syntax';
import { FormDialog } from '../shared/ui/form_dialog';
import { useT } from '../shared/ui/use_t';
import { emptyAddressBook, newBookId, uniqueEmails, type ContactGroup } from './address_book';
import { groupMemberList, groupNameTaken } from './groups';

const useStyles = makeStyles({
  surface: { width: 'min(520px, calc(100vw - 24px))', maxWidth: 'none', maxHeight: 'calc(100vh - 24px)', boxSizing: 'border-box' },
  content: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalM },
});

export const GROUP_NAME_MAX = 100;

export function GroupDialog({
  group,
  onClose,
  onSaved,
}: {
  group: ContactGroup | null;
  onClose: () => void;
  onSaved: (groupId: string) => void;
}) {
  const styles = useStyles();
  const t = useT();
  const book = useMail((s) => s.addressBook) ?? emptyAddressBook();
  const changeAddressBook = useMail((s) => s.changeAddressBook);
  const notify = useMail((s) => s.notify);
  const [name, setName] = useState(group?.name ?? '');
  const [members, setMembers] = useState<Address[]>(() => (group ? groupMemberList(group, book) : []));
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);

  const nameError = name.trim() === '' ? t('ctErrGroupName') : groupNameTaken(book, name, group?.id ?? null) ? t('ctErrGroupTaken') : null;
  const membersError = members.some((m) => !isValidEmail(m.email)) ? t('ctErrBadMembers') : null;

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (saving) return;
    setTried(true);
    if (nameError) {
      nameRef.current?.focus();
      return;
    }
    if (membersError) return;
    const id = group?.id ?? newBookId('g');
    const next: ContactGroup = { id, name: name.trim(), members: uniqueEmails(members.map((m) => m.email)) };
    setSaving(true);
    const saved = await changeAddressBook((b) => ({
      ...b,
      groups: b.groups.some((g) => g.id === id) ? b.groups.map((g) => (g.id === id ? next : g)) : [...b.groups, next],
    }));
    setSaving(false);
    if (!saved) return;
    notify({ title: t('ctGroupSaved'), intent: 'success' });
    onSaved(id);
  };

  return (
    <FormDialog
      title={t(group ? 'ctEditGroup' : 'ctNewGroup')}
      mark={{ 'data-group-dialog': '' }}
      surfaceClassName={styles.surface}
      contentClassName={styles.content}
      saving={saving}
      onSubmit={(e) => void save(e)}
      onClose={onClose}
    >
      <Field
        label={t('ctGroupName')}
        required
        validationState={tried && nameError ? 'error' : 'none'}
        validationMessage={tried && nameError ? nameError : undefined}
      >
        <Input ref={nameRef} dir="auto" maxLength={GROUP_NAME_MAX} value={name} onChange={(_, d) => setName(d.value)} />
      </Field>
      <Field
        label={t('ctGroupMembers')}
        hint={t('ctGroupMembersHint')}
        validationState={tried && membersError ? 'error' : 'none'}
        validationMessage={tried && membersError ? membersError : undefined}
      >
        <AddressInput value={members} onChange={setMembers} label={t('ctGroupMembers')} />
      </Field>
    </FormDialog>
  );
}
