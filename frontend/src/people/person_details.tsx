// The details card of the people view: a saved person, or an address known only from recent mail.
import { Button, Text, makeStyles, tokens } from '@fluentui/react-components';
import { CallRegular } from '@fluentui/react-icons/svg/call';
import { DeleteRegular } from '@fluentui/react-icons/svg/delete';
import { EditRegular } from '@fluentui/react-icons/svg/edit';
import { MailRegular } from '@fluentui/react-icons/svg/mail';
import { PersonAddRegular } from '@fluentui/react-icons/svg/person-add';
import { StarFilled, StarRegular } from '@fluentui/react-icons/svg/star';
import { useEffect, useState } from 'react';
import type { Contact, MessageSummary } from '../desktop/types';
import { useMail } from '../mail/store/store_context';
import { displaySubject } from '../shared/address/subject';
import { formatListDate } from '../shared/format/format_date';
import { SenderAvatar } from '../shared/ui/sender_avatar';
import { useLang, useT } from '../shared/ui/use_t';
import type { ContactGroup, Person } from './address_book';
import { personLabel } from './person';

export const RECENT_SEARCHED_ADDRESSES = 3;
export const RECENT_SHOWN = 8;

const useStyles = makeStyles({
  root: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalL, padding: tokens.spacingHorizontalXL, overflowY: 'auto' },
  head: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalL },
  heading: { margin: 0, fontSize: tokens.fontSizeBase500, fontWeight: tokens.fontWeightSemibold, overflowWrap: 'anywhere' },
  muted: { color: tokens.colorNeutralForeground3, display: 'block' },
  buttons: { display: 'flex', flexWrap: 'wrap', gap: tokens.spacingHorizontalS },
  section: { display: 'flex', flexDirection: 'column', alignItems: 'flex-start', gap: tokens.spacingVerticalXS },
  sectionTitle: { margin: 0, fontSize: tokens.fontSizeBase300, fontWeight: tokens.fontWeightSemibold, color: tokens.colorNeutralForeground2 },
  notes: { whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' },
  chips: { display: 'flex', flexWrap: 'wrap', gap: tokens.spacingHorizontalXS },
  message: { justifyContent: 'space-between', width: '100%', maxWidth: '520px', gap: tokens.spacingHorizontalM },
  subject: { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  date: { flexShrink: 0, color: tokens.colorNeutralForeground3 },
  ltr: { unicodeBidi: 'isolate' },
});

const telHref = (phone: string) => `tel:${phone.replace(/[^0-9+]/g, '')}`;

/** Up to 8 recent messages with any of the addresses, from the current account (else the first). */
export function RecentMessages({ emails }: { emails: readonly string[] }) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const api = useMail((s) => s.api);
  const accountId = useMail((s) => s.current?.accountId ?? s.accounts[0]?.id ?? null);
  const setView = useMail((s) => s.setView);
  const showMessage = useMail((s) => s.showMessage);
  const [found, setFound] = useState<MessageSummary[]>([]);
  const wanted = emails.slice(0, RECENT_SEARCHED_ADDRESSES).join('\n');

  useEffect(() => {
    setFound([]);
    if (!api || !accountId || wanted === '') return;
    let stale = false;
    void (async () => {
      const all: MessageSummary[] = [];
      // One search at a time: each holds one of the account's two sessions.
      for (const email of wanted.split('\n')) {
        try {
          all.push(...(await api.search(accountId, email, null)));
        } catch {
          // nothing from this address
        }
        if (stale) return;
      }
      const seen = new Set<string>();
      const unique = all.filter((m) => {
        const key = `${m.folder}\n${m.uid}`;
        if (seen.has(key)) return false;
        seen.add(key);
        return true;
      });
      unique.sort((a, b) => ((b.date ?? '') > (a.date ?? '') ? 1 : (b.date ?? '') < (a.date ?? '') ? -1 : 0));
      setFound(unique.slice(0, RECENT_SHOWN));
    })();
    return () => {
      stale = true;
    };
  }, [api, accountId, wanted]);

  if (found.length === 0) return null;
  const now = new Date();
  return (
    <section className={styles.section} aria-labelledby="people-recent-mail">
      <h3 id="people-recent-mail" className={styles.sectionTitle}>
        {t('recentMail')}
      </h3>
      {found.map((m) => (
        <Button
          key={`${m.folder}\n${m.uid}`}
          appearance="subtle"
          className={styles.message}
          onClick={() => {
            setView('mail');
            void showMessage(m.folder, m.uid);
          }}
        >
          <span className={styles.subject} dir="auto">
            {displaySubject(m, t)}
          </span>
          <span className={styles.date}>{m.date ? formatListDate(m.date, lang, now) : ''}</span>
        </Button>
      ))}
    </section>
  );
}

export function PersonDetails({
  person,
  groups,
  onCompose,
  onEdit,
  onToggleFavorite,
  onDelete,
  onOpenGroup,
}: {
  person: Person;
  groups: readonly ContactGroup[];
  onCompose: (email: string) => void;
  onEdit: () => void;
  onToggleFavorite: () => void;
  onDelete: () => void;
  onOpenGroup: (id: string) => void;
}) {
  const styles = useStyles();
  const t = useT();
  const api = useMail((s) => s.api);
  const label = personLabel(person);
  return (
    <div className={styles.root} data-person-details="">
      <div className={styles.head}>
        <SenderAvatar name={label} email={person.emails[0] ?? person.name} size={96} />
        <div>
          <h2 className={styles.heading} dir="auto">
            {label}
          </h2>
          {person.jobTitle && (
            <Text className={styles.muted} dir="auto">
              {person.jobTitle}
            </Text>
          )}
          {person.company && (
            <Text className={styles.muted} dir="auto">
              {person.company}
            </Text>
          )}
        </div>
      </div>
      <div className={styles.buttons}>
        <Button appearance="primary" icon={<MailRegular />} disabled={person.emails.length === 0} onClick={() => onCompose(person.emails[0]!)}>
          {t('sendEmail')}
        </Button>
        <Button icon={<EditRegular />} onClick={onEdit}>
          {t('ctEdit')}
        </Button>
        <Button icon={person.favorite ? <StarFilled /> : <StarRegular />} onClick={onToggleFavorite}>
          {t(person.favorite ? 'ctRemoveFavorite' : 'ctAddFavorite')}
        </Button>
        <Button icon={<DeleteRegular />} onClick={onDelete}>
          {t('delete')}
        </Button>
      </div>
      {person.emails.length > 0 && (
        <section className={styles.section}>
          <h3 className={styles.sectionTitle}>{t('ctEmails')}</h3>
          {person.emails.map((e) => (
            <Button key={e} appearance="transparent" dir="ltr" aria-label={t('ctEmailTo', { email: e })} onClick={() => onCompose(e)}>
              {e}
            </Button>
          ))}
        </section>
      )}
      {person.phones.length > 0 && (
        <section className={styles.section}>
          <h3 className={styles.sectionTitle}>{t('ctPhones')}</h3>
          {person.phones.map((p) => (
            <Button
              key={p}
              as="a"
              appearance="transparent"
              icon={<CallRegular />}
              href={telHref(p)}
              aria-label={t('ctCall', { phone: p })}
              onClick={(ev) => {
                ev.preventDefault();
                api?.openLink(telHref(p));
              }}
            >
              {/* the number reads left to right; the icon stays at the start of the line in either direction */}
              <span dir="ltr">{p}</span>
            </Button>
          ))}
        </section>
      )}
      {groups.length > 0 && (
        <section className={styles.section}>
          <h3 className={styles.sectionTitle}>{t('ctGroups')}</h3>
          <div className={styles.chips}>
            {groups.map((g) => (
              <Button key={g.id} size="small" shape="circular" onClick={() => onOpenGroup(g.id)}>
                <span dir="auto">{g.name}</span>
              </Button>
            ))}
          </div>
        </section>
      )}
      {person.notes && (
        <section className={styles.section}>
          <h3 className={styles.sectionTitle}>{t('ctNotes')}</h3>
          <Text className={styles.notes} dir="auto">
            {person.notes}
          </Text>
        </section>
      )}
      <RecentMessages emails={person.emails} />
    </div>
  );
}

export function RecentContactDetails({
  contact,
  onCompose,
  onSave,
}: {
  contact: Contact;
  onCompose: () => void;
  onSave: () => void;
}) {
  const styles = useStyles();
  const t = useT();
  const label = contact.name?.trim() || contact.email;
  return (
    <div className={styles.root} data-recent-details="">
      <div className={styles.head}>
        <SenderAvatar name={label} email={contact.email} size={96} />
        <div>
          <h2 className={styles.heading} dir="auto">
            {label}
          </h2>
          <Text className={styles.muted} dir="ltr">
            {contact.email}
          </Text>
          {contact.count > 0 && <Text className={styles.muted}>{t('emailsCount', { n: contact.count })}</Text>}
        </div>
      </div>
      <div className={styles.buttons}>
        <Button appearance="primary" icon={<MailRegular />} onClick={onCompose}>
          {t('sendEmail')}
        </Button>
        <Button icon={<PersonAddRegular />} onClick={onSave}>
          {t('ctSaveToContacts')}
        </Button>
      </div>
      <RecentMessages emails={[contact.email]} />
    </div>
  );
}
