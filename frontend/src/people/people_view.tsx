// The people view: navigation (all, favourites, frequent, groups), the list, the details, and their dialogs.
import {
  Button,
  Menu,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  SearchBox,
  Spinner,
  Text,
  makeStyles,
  mergeClasses,
  tokens,
} from '@fluentui/react-components';
import { AddRegular } from '@fluentui/react-icons/svg/add';
import { DismissRegular } from '@fluentui/react-icons/svg/dismiss';
import { MailRegular } from '@fluentui/react-icons/svg/mail';
import { MoreHorizontalRegular } from '@fluentui/react-icons/svg/more-horizontal';
import { PeopleRegular } from '@fluentui/react-icons/svg/people';
import { PeopleTeamRegular } from '@fluentui/react-icons/svg/people-team';
import { PersonRegular } from '@fluentui/react-icons/svg/person';
import { HistoryRegular } from '@fluentui/react-icons/svg/history';
import { StarFilled, StarRegular } from '@fluentui/react-icons/svg/star';
import { useEffect, useMemo, useRef, useState, type ChangeEvent, type KeyboardEvent, type ReactElement } from 'react';
import type { Address, Contact } from '../desktop/types';
import { useMail, useMailStore } from '../mail/store/store_context';
import { formatNumber } from '../shared/format/format_number';
import { useConfirm } from '../shared/ui/dialogs';
import { focusLost, useLater } from '../shared/ui/focus';
import { SenderAvatar } from '../shared/ui/sender_avatar';
import { useLang, useT } from '../shared/ui/use_t';
import { ADDRESS_BOOK_MAX_BYTES, emailKey, type ContactGroup, type Person, type PersonFields } from './address_book';
import { composeTo } from './compose_to';
import { ContactDialog } from './contact_dialog';
import { ContactExportDialog } from './contact_export_dialog';
import { decodeContactFile, parseContactFile, type ParsedContacts } from './contact_file';
import { ContactImportDialog } from './contact_import_dialog';
import { GroupDialog } from './group_dialog';
import { groupMemberList, groupsOfPerson } from './groups';
import { findJunkOnlySenders, type JunkAccount } from './junk_only';
import {
  isAutomatedAddress,
  openGroup,
  peopleSections,
  recentNames,
  selectionKey,
  type PeopleEntry,
  type PeopleSelection,
  type PeopleViewKind,
} from './people_entries';
import { findPersonByEmail, personLabel } from './person';
import { PersonDetails, RecentContactDetails } from './person_details';

export const CONTACT_FILE_ACCEPT = '.vcf,.vcard,.csv,text/vcard,text/x-vcard,text/csv';
const NARROW = '@media (max-width: 1100px)';

const useStyles = makeStyles({
  root: { flexGrow: 1, display: 'flex', minHeight: 0, minWidth: 0, gap: tokens.spacingHorizontalS, padding: tokens.spacingHorizontalS },
  nav: {
    width: '236px',
    flexShrink: 0,
    display: 'flex',
    flexDirection: 'column',
    gap: '2px',
    overflowY: 'auto',
    paddingInline: tokens.spacingHorizontalXS,
    [NARROW]: { width: '190px' },
  },
  navTitle: { margin: 0, padding: `${tokens.spacingVerticalM} ${tokens.spacingHorizontalS}`, fontSize: tokens.fontSizeBase400, fontWeight: tokens.fontWeightSemibold },
  navItem: { justifyContent: 'flex-start', width: '100%', fontWeight: tokens.fontWeightRegular, minWidth: 0 },
  navCurrent: { backgroundColor: tokens.colorNeutralBackground1Selected, fontWeight: tokens.fontWeightSemibold },
  navLabel: {
    flexGrow: 1,
    textAlign: 'start',
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    whiteSpace: 'nowrap',
    // the narrow column has no room for "All contacts" and "Frequent contacts" in Arabic: two lines, then the dots
    [NARROW]: { whiteSpace: 'normal', display: '-webkit-box', WebkitLineClamp: 2, WebkitBoxOrient: 'vertical', overflowWrap: 'anywhere' },
  },
  navCount: { color: tokens.colorNeutralForeground3, marginInlineStart: tokens.spacingHorizontalS },
  groupsHead: { display: 'flex', alignItems: 'center', justifyContent: 'space-between', paddingInlineStart: tokens.spacingHorizontalS, marginTop: tokens.spacingVerticalM },
  groupsTitle: { margin: 0, fontSize: tokens.fontSizeBase300, fontWeight: tokens.fontWeightSemibold, color: tokens.colorNeutralForeground2 },
  card: {
    display: 'flex',
    flexDirection: 'column',
    minHeight: 0,
    backgroundColor: tokens.colorNeutralBackground1,
    borderRadius: tokens.borderRadiusLarge,
    boxShadow: tokens.shadow4,
  },
  list: { width: '360px', flexShrink: 0, [NARROW]: { width: '300px' } },
  details: { flexGrow: 1, minWidth: 0 },
  toolbar: { display: 'flex', gap: tokens.spacingHorizontalS, padding: tokens.spacingHorizontalM, paddingBottom: 0 },
  search: { margin: tokens.spacingHorizontalM, width: 'auto', maxWidth: 'none' },
  groupHead: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalS, paddingInline: tokens.spacingHorizontalM, paddingBottom: tokens.spacingVerticalS },
  groupName: { margin: 0, fontSize: tokens.fontSizeBase400, fontWeight: tokens.fontWeightSemibold, overflowWrap: 'anywhere' },
  grow: { flexGrow: 1, minWidth: 0 },
  scroll: { flexGrow: 1, overflowY: 'auto', minHeight: 0 },
  ul: { listStyle: 'none', margin: 0, padding: 0 },
  letter: {
    position: 'sticky',
    top: 0,
    zIndex: 1,
    padding: `${tokens.spacingVerticalXS} ${tokens.spacingHorizontalL}`,
    backgroundColor: tokens.colorNeutralBackground1,
    color: tokens.colorBrandForeground1,
    fontWeight: tokens.fontWeightSemibold,
  },
  rowItem: { display: 'flex', alignItems: 'center', paddingInlineEnd: tokens.spacingHorizontalS },
  row: {
    flexGrow: 1,
    minWidth: 0,
    display: 'flex',
    alignItems: 'center',
    gap: tokens.spacingHorizontalM,
    padding: `${tokens.spacingVerticalS} ${tokens.spacingHorizontalL}`,
    border: 'none',
    background: 'none',
    color: 'inherit',
    font: 'inherit',
    textAlign: 'start',
    cursor: 'pointer',
    borderRadius: tokens.borderRadiusMedium,
    ':hover': { backgroundColor: tokens.colorNeutralBackground1Hover },
    ':focus-visible': { outline: `2px solid ${tokens.colorStrokeFocus2}`, outlineOffset: '-2px' },
  },
  rowSelected: { backgroundColor: tokens.colorNeutralBackground1Selected },
  rowText: { display: 'flex', flexDirection: 'column', minWidth: 0, flexGrow: 1 },
  rowLabel: { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  rowSub: { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', color: tokens.colorNeutralForeground3, fontSize: tokens.fontSizeBase200 },
  star: { color: tokens.colorPaletteYellowForeground1, flexShrink: 0 },
  empty: { display: 'flex', flexDirection: 'column', alignItems: 'center', gap: tokens.spacingVerticalM, padding: tokens.spacingHorizontalXXL, textAlign: 'center' },
  emptyButtons: { display: 'flex', gap: tokens.spacingHorizontalS, flexWrap: 'wrap', justifyContent: 'center' },
  nothing: {
    flexGrow: 1,
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    gap: tokens.spacingVerticalM,
    color: tokens.colorNeutralForeground3,
  },
  nothingIcon: { fontSize: '64px', width: '64px', height: '64px', color: tokens.colorNeutralForeground4 },
  hidden: { display: 'none' },
});

type Dialogs = { kind: 'contact'; person: Person | null; prefill: Partial<PersonFields> | null } | { kind: 'group'; group: ContactGroup | null } | { kind: 'export' };

const DIALOG_FOCUS_DELAY_MS = 60;

/** Up and Down (and Home, End) move between the rows of the list. */
function onRowsKey(e: KeyboardEvent<HTMLElement>) {
  if (!['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(e.key)) return;
  const rows = [...e.currentTarget.querySelectorAll<HTMLElement>('[data-people-row]')];
  const at = rows.indexOf(document.activeElement as HTMLElement);
  let next = at;
  if (e.key === 'ArrowDown') next = Math.min(rows.length - 1, at + 1);
  else if (e.key === 'ArrowUp') next = Math.max(0, at - 1);
  else if (e.key === 'Home') next = 0;
  else next = rows.length - 1;
  e.preventDefault();
  rows[next]?.focus();
}

export function PeopleView() {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const store = useMailStore();
  const api = useMail((s) => s.api);
  const accounts = useMail((s) => s.accounts);
  const folders = useMail((s) => s.folders);
  const book = useMail((s) => s.addressBook);
  const bookFailed = useMail((s) => s.addressBookFailed);
  const loadAddressBook = useMail((s) => s.loadAddressBook);
  const changeAddressBook = useMail((s) => s.changeAddressBook);
  const notify = useMail((s) => s.notify);
  const { confirm, confirmDialog } = useConfirm();

  const [contacts, setContacts] = useState<Contact[]>([]);
  const [frequent, setFrequent] = useState<Contact[] | null>(null);
  const [view, setView] = useState<PeopleViewKind>({ kind: 'all' });
  const [selection, setSelection] = useState<PeopleSelection | null>(null);
  const [search, setSearch] = useState('');
  const [dialog, setDialog] = useState<Dialogs | null>(null);
  const [importing, setImporting] = useState<{ fileName: string; parsed: ParsedContacts } | null>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const manageRef = useRef<HTMLButtonElement>(null);
  const focusBefore = useRef<HTMLElement | null>(null);
  const later = useLater();

  useEffect(() => {
    void loadAddressBook();
  }, [api, loadAddressBook]);

  // Which account has which junk folder; a stable text, so that a folder refresh does not start a new run.
  const junkKey = accounts.map((a) => `${a.id}\t${(folders[a.id] ?? []).find((f) => f.role === 'junk')?.path ?? ''}`).join('\n');
  useEffect(() => {
    if (!api) return;
    let stale = false;
    setFrequent(null);
    const junkAccounts: JunkAccount[] = junkKey === '' ? [] : junkKey.split('\n').map((line) => {
      const [id, junk] = line.split('\t');
      return { id: id!, junk: junk || null };
    });
    void (async () => {
      let list: Contact[] = [];
      try {
        list = await api.listContacts(null);
      } catch {
        // no recent correspondents to show
      }
      if (stale) return;
      setContacts(list);
      const candidates = list.filter((c) => !isAutomatedAddress(c.email));
      const junkOnly = await findJunkOnlySenders(api, junkAccounts, candidates, () => stale);
      if (stale) return;
      setFrequent(candidates.filter((c) => !junkOnly.has(emailKey(c.email))));
    })();
    return () => {
      stale = true;
    };
  }, [api, junkKey]);

  const group = book ? openGroup(book, view) : undefined;
  useEffect(() => {
    if (book && view.kind === 'group' && !group) setView({ kind: 'all' });
  }, [book, view, group]);

  const sections = useMemo(
    () => (book ? peopleSections({ book, view, frequent, contacts, search, lang }) : []),
    [book, view, frequent, contacts, search, lang],
  );
  const names = useMemo(() => recentNames(contacts), [contacts]);
  const listed = useMemo(() => new Set(sections.flatMap((s) => s.entries.map((e) => selectionKey(e.select)))), [sections]);

  const shownSelection = selection && (search.trim() === '' || listed.has(selectionKey(selection))) ? selection : null;
  const selectedPerson =
    shownSelection && book
      ? 'personId' in shownSelection
        ? book.people.find((p) => p.id === shownSelection.personId)
        : findPersonByEmail(book, shownSelection.email)
      : undefined;

  const openDialog = (next: Dialogs) => {
    focusBefore.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setDialog(next);
  };
  // From a menu: once the menu has closed and given the focus back, or the modal opens hidden behind it.
  const openFromMenu = (next: Dialogs) => later(() => openDialog(next), 0);
  const giveFocusBack = () => {
    const before = focusBefore.current;
    later(() => {
      if (!focusLost()) return;
      if (before && before.isConnected) before.focus();
      else manageRef.current?.focus();
    }, DIALOG_FOCUS_DELAY_MS);
  };
  const closeDialog = () => {
    setDialog(null);
    setImporting(null);
    giveFocusBack();
  };
  const showAll = () => {
    setView({ kind: 'all' });
    setSearch('');
  };

  const compose = (to: Address[]) => void composeTo(store, to);

  const deletePerson = async (person: Person) => {
    const ok = await confirm({ title: t('ctDeleteTitle'), body: t('ctDeleteBody', { name: personLabel(person) }), confirmLabel: t('delete') });
    if (!ok) return;
    const keys = new Set(person.emails.map(emailKey));
    const saved = await changeAddressBook((b) => ({
      people: b.people.filter((p) => p.id !== person.id),
      groups: b.groups.map((g) => ({ ...g, members: g.members.filter((m) => !keys.has(emailKey(m))) })),
    }));
    if (!saved) return;
    setSelection(null);
    notify({ title: t('ctDeleted'), intent: 'success' });
  };

  const deleteGroup = async (g: ContactGroup) => {
    const ok = await confirm({ title: t('ctDeleteGroupTitle'), body: t('ctDeleteGroupBody', { name: g.name }), confirmLabel: t('delete') });
    if (!ok) return;
    const saved = await changeAddressBook((b) => ({ ...b, groups: b.groups.filter((x) => x.id !== g.id) }));
    if (!saved) return;
    showAll();
    notify({ title: t('ctGroupDeleted'), intent: 'success' });
  };

  const removeMember = async (g: ContactGroup, entry: PeopleEntry) => {
    const email = entry.removeEmail!;
    const key = emailKey(email);
    const at = g.members.findIndex((m) => emailKey(m) === key);
    const saved = await changeAddressBook((b) => ({
      ...b,
      groups: b.groups.map((x) => (x.id === g.id ? { ...x, members: x.members.filter((m) => emailKey(m) !== key) } : x)),
    }));
    if (!saved) return;
    notify({
      title: t('ctMemberRemoved', { name: entry.label }),
      intent: 'success',
      action: {
        label: t('undo'),
        run: () =>
          void changeAddressBook((b) => ({
            ...b,
            groups: b.groups.map((x) => {
              if (x.id !== g.id || x.members.some((m) => emailKey(m) === key)) return x;
              const members = [...x.members];
              members.splice(Math.min(Math.max(at, 0), members.length), 0, email);
              return { ...x, members };
            }),
          })),
      },
    });
  };

  const onFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    // Reset at once, so that choosing the same file again fires another change.
    e.target.value = '';
    if (!file) return;
    if (file.size > ADDRESS_BOOK_MAX_BYTES) {
      notify({ title: t('ctImportTooBig'), intent: 'error' });
      return;
    }
    let text: string;
    try {
      text = decodeContactFile(new Uint8Array(await file.arrayBuffer()));
    } catch {
      notify({ title: t('ctImportUnreadable'), intent: 'error' });
      return;
    }
    const parsed = parseContactFile(text);
    if (!parsed) {
      notify({ title: t('ctImportUnknown'), intent: 'error' });
      return;
    }
    await loadAddressBook();
    if (!store.getState().addressBook) return;
    focusBefore.current = manageRef.current;
    setImporting({ fileName: file.name, parsed });
  };

  const startImport = () => fileRef.current?.click();
  const hasPeople = (book?.people.length ?? 0) > 0;

  // navigation
  const counts = {
    favorites: book?.people.filter((p) => p.favorite).length ?? 0,
    all: book?.people.length ?? 0,
  };
  const navItem = (key: string, current: boolean, icon: ReactElement, label: string, count: number | null, onClick: () => void) => (
    <Button
      key={key}
      appearance="subtle"
      className={mergeClasses(styles.navItem, current && styles.navCurrent)}
      icon={icon}
      aria-current={current ? 'page' : undefined}
      onClick={onClick}
    >
      <span className={styles.navLabel} dir="auto">
        {label}
      </span>
      {count !== null && <span className={styles.navCount}>{formatNumber(count, lang)}</span>}
    </Button>
  );
  const goTo = (next: PeopleViewKind) => {
    setView(next);
    setSelection(null);
  };

  const viewTitle =
    view.kind === 'group' ? (group?.name ?? '') : view.kind === 'favorites' ? t('favorites') : view.kind === 'frequent' ? t('ctFrequent') : t('allContacts');

  let listBody;
  if (!book && !bookFailed) {
    listBody = <Spinner className={styles.empty} size="small" label={t('loading')} />;
  } else if (!book) {
    listBody = (
      <div className={styles.empty} role="alert">
        <Text>{t('ctLoadFailed')}</Text>
        <Button onClick={() => void loadAddressBook()}>{t('ctRetry')}</Button>
      </div>
    );
  } else if (view.kind === 'frequent' && frequent === null) {
    listBody = <Spinner className={styles.empty} size="small" label={t('loading')} />;
  } else if (sections.length === 0) {
    const emptyKey =
      search.trim() !== '' && (view.kind === 'group' ? (group?.members.length ?? 0) > 0 : view.kind === 'frequent' ? (frequent?.length ?? 0) > 0 : view.kind === 'favorites' ? counts.favorites > 0 : hasPeople)
        ? 'ctNoMatch'
        : view.kind === 'favorites'
          ? 'ctNoFavorites'
          : view.kind === 'frequent'
            ? 'noContacts'
            : view.kind === 'group'
              ? 'ctNoMembers'
              : 'ctNoSaved';
    listBody = (
      <div className={styles.empty}>
        <Text>{t(emptyKey)}</Text>
        {emptyKey === 'ctNoSaved' && search.trim() === '' && (
          <div className={styles.emptyButtons}>
            <Button appearance="primary" onClick={() => openDialog({ kind: 'contact', person: null, prefill: null })}>
              {t('ctNewContact')}
            </Button>
            <Button onClick={startImport}>{t('ctImport')}</Button>
          </div>
        )}
      </div>
    );
  } else {
    const current = shownSelection ? selectionKey(shownSelection) : null;
    listBody = (
      <ul className={styles.ul} aria-label={viewTitle} onKeyDown={onRowsKey} data-people-list="">
        {sections.map((section) => [
          section.letter !== null && (
            <li key={`letter-${section.letter}`} className={styles.letter} aria-hidden="true">
              {section.letter}
            </li>
          ),
          ...section.entries.map((entry) => {
            const selected = current === selectionKey(entry.select);
            return (
              <li key={entry.key} className={styles.rowItem}>
                <button
                  type="button"
                  data-people-row=""
                  className={mergeClasses(styles.row, selected && styles.rowSelected)}
                  aria-current={selected ? 'true' : undefined}
                  onClick={() => setSelection(entry.select)}
                >
                  <SenderAvatar name={entry.label} email={entry.seed} size={36} />
                  <span className={styles.rowText}>
                    <span className={styles.rowLabel} dir="auto" data-row-label="">
                      {entry.label}
                    </span>
                    {entry.sub && (
                      <span className={styles.rowSub} dir="auto">
                        {entry.sub}
                      </span>
                    )}
                  </span>
                  {entry.favorite && <StarFilled className={styles.star} aria-label={t('favorites')} />}
                </button>
                {entry.removeEmail && group && (
                  <Button
                    appearance="subtle"
                    size="small"
                    icon={<DismissRegular />}
                    aria-label={`${t('ctRemoveMember')}: ${entry.label}`}
                    onClick={() => void removeMember(group, entry)}
                  />
                )}
              </li>
            );
          }),
        ])}
      </ul>
    );
  }

  let details;
  if (selectedPerson && book) {
    const person = selectedPerson;
    details = (
      <PersonDetails
        person={person}
        groups={groupsOfPerson(book, person)}
        onCompose={(email) => compose([{ name: person.name.trim() || null, email }])}
        onEdit={() => openDialog({ kind: 'contact', person, prefill: null })}
        onToggleFavorite={() =>
          void changeAddressBook((b) => ({ ...b, people: b.people.map((p) => (p.id === person.id ? { ...p, favorite: !p.favorite } : p)) }))
        }
        onDelete={() => void deletePerson(person)}
        onOpenGroup={(id) => goTo({ kind: 'group', id })}
      />
    );
  } else if (shownSelection && 'email' in shownSelection) {
    const key = emailKey(shownSelection.email);
    const contact = contacts.find((c) => emailKey(c.email) === key) ?? { email: shownSelection.email, name: names.get(key) ?? null, count: 0, lastUsed: '' };
    details = (
      <RecentContactDetails
        contact={contact}
        onCompose={() => compose([{ name: contact.name, email: contact.email }])}
        onSave={() => openDialog({ kind: 'contact', person: null, prefill: { name: contact.name ?? '', emails: [contact.email] } })}
      />
    );
  } else {
    details = (
      <div className={styles.nothing}>
        <PersonRegular className={styles.nothingIcon} aria-hidden="true" />
        <Text>{t('ctSelectContact')}</Text>
      </div>
    );
  }

  return (
    <div className={styles.root} data-people-view="">
      <nav className={styles.nav} aria-labelledby="people-nav-title">
        <h2 id="people-nav-title" className={styles.navTitle}>
          {t('contacts')}
        </h2>
        {navItem('favorites', view.kind === 'favorites', <StarRegular />, t('favorites'), book ? counts.favorites : null, () => goTo({ kind: 'favorites' }))}
        {navItem('all', view.kind === 'all', <PeopleRegular />, t('allContacts'), book ? counts.all : null, () => goTo({ kind: 'all' }))}
        {navItem('frequent', view.kind === 'frequent', <HistoryRegular />, t('ctFrequent'), frequent ? frequent.length : null, () => goTo({ kind: 'frequent' }))}
        <div className={styles.groupsHead}>
          <h3 className={styles.groupsTitle}>{t('ctGroups')}</h3>
          <Button appearance="subtle" size="small" icon={<AddRegular />} aria-label={t('ctNewGroup')} onClick={() => openDialog({ kind: 'group', group: null })} />
        </div>
        {(book?.groups ?? []).map((g) =>
          navItem(`g-${g.id}`, view.kind === 'group' && view.id === g.id, <PeopleTeamRegular />, g.name, g.members.length, () => goTo({ kind: 'group', id: g.id })),
        )}
      </nav>

      <section className={mergeClasses(styles.card, styles.list)} aria-label={viewTitle}>
        <div className={styles.toolbar}>
          <Button appearance="primary" icon={<AddRegular />} onClick={() => openDialog({ kind: 'contact', person: null, prefill: null })}>
            {t('ctNewContact')}
          </Button>
          <Menu>
            <MenuTrigger disableButtonEnhancement>
              <Button ref={manageRef} icon={<MoreHorizontalRegular />}>
                {t('ctManage')}
              </Button>
            </MenuTrigger>
            <MenuPopover>
              <MenuList>
                <MenuItem onClick={startImport}>{t('ctImport')}</MenuItem>
                <MenuItem disabled={!hasPeople} onClick={() => openFromMenu({ kind: 'export' })}>
                  {t('ctExport')}
                </MenuItem>
                <MenuItem onClick={() => openFromMenu({ kind: 'group', group: null })}>{t('ctNewGroup')}</MenuItem>
              </MenuList>
            </MenuPopover>
          </Menu>
        </div>
        <SearchBox
          className={styles.search}
          aria-label={t('searchPeople')}
          placeholder={t('searchPeople')}
          value={search}
          dismiss={{ 'aria-label': t('clearSearch') }}
          onChange={(_, d) => setSearch(d.value)}
        />
        {group && (
          <div className={styles.groupHead} data-group-head="">
            <div className={styles.grow}>
              <h3 className={styles.groupName} dir="auto">
                {group.name}
              </h3>
              <Text size={200}>{t('ctMembersCount', { n: group.members.length })}</Text>
            </div>
            <Button
              icon={<MailRegular />}
              disabled={group.members.length === 0}
              onClick={() => compose(groupMemberList(group, book!, names))}
            >
              {t('sendEmail')}
            </Button>
            <Menu>
              <MenuTrigger disableButtonEnhancement>
                <Button appearance="subtle" icon={<MoreHorizontalRegular />} aria-label={t('ctGroupOptions')} />
              </MenuTrigger>
              <MenuPopover>
                <MenuList>
                  <MenuItem onClick={() => openFromMenu({ kind: 'group', group })}>{t('ctEditGroup')}</MenuItem>
                  <MenuItem onClick={() => void deleteGroup(group)}>{t('ctDeleteGroup')}</MenuItem>
                </MenuList>
              </MenuPopover>
            </Menu>
          </div>
        )}
        <div className={styles.scroll}>{listBody}</div>
        <input
          ref={fileRef}
          type="file"
          className={styles.hidden}
          accept={CONTACT_FILE_ACCEPT}
          tabIndex={-1}
          aria-hidden="true"
          data-contact-file-input=""
          onChange={(e) => void onFile(e)}
        />
      </section>

      <section className={mergeClasses(styles.card, styles.details)} aria-label={t('people')}>
        {details}
      </section>

      {dialog?.kind === 'contact' && (
        <ContactDialog
          person={dialog.person}
          prefill={dialog.prefill}
          onClose={closeDialog}
          onSaved={(id) => {
            closeDialog();
            showAll();
            setSelection({ personId: id });
          }}
        />
      )}
      {dialog?.kind === 'group' && (
        <GroupDialog
          group={dialog.group}
          onClose={closeDialog}
          onSaved={(id) => {
            closeDialog();
            setView({ kind: 'group', id });
            setSelection(null);
            setSearch('');
          }}
        />
      )}
      {dialog?.kind === 'export' && book && <ContactExportDialog people={book.people} onClose={closeDialog} />}
      {importing && (
        <ContactImportDialog
          fileName={importing.fileName}
          parsed={importing.parsed}
          onClose={closeDialog}
          onDone={() => {
            showAll();
            closeDialog();
          }}
        />
      )}
      {confirmDialog}
    </div>
  );
}
