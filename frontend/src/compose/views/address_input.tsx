// Recipients as chips with a text field and suggestions from the address book and recent correspondents.
import {
  Avatar,
  Tag,
  TagPicker,
  TagPickerControl,
  TagPickerGroup,
  TagPickerInput,
  TagPickerList,
  TagPickerOption,
  makeStyles,
  tokens,
  type TagPickerProps,
} from '@fluentui/react-components';
import { PeopleRegular } from '@fluentui/react-icons/svg/people';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { Address, Contact } from '../../desktop/types';
import { useMail, useMailStore } from '../../mail/store/store_context';
import { parseAddressList } from '../../shared/address/address_list';
import { addressLabel } from '../../shared/address/address_text';
import { isValidEmail } from '../../shared/address/email_syntax';
import { initialsOf } from '../../shared/address/initials';
import { useT } from '../../shared/ui/use_t';
import { SUGGESTIONS_MAX, addAddresses, endsEntry, suggestionsFor } from './address_entry';

const useStyles = makeStyles({
  picker: { flexGrow: 1, minWidth: 0 },
  invalid: { color: tokens.colorPaletteRedForeground1 },
});

export interface AddressInputProps {
  value: Address[];
  onChange: (next: Address[]) => void;
  autoFocus?: boolean;
  label: string;
}

export function AddressInput({ value, onChange, autoFocus, label }: AddressInputProps) {
  const styles = useStyles();
  const t = useT();
  const store = useMailStore();
  const api = useMail((s) => s.api);
  const book = useMail((s) => s.addressBook);
  const [text, setText] = useState('');
  const [recent, setRecent] = useState<Contact[]>([]);
  const asked = useRef(0);
  const query = text.trim();

  useEffect(() => {
    if (query === '' || !api) return;
    void store.getState().loadAddressBook();
    const request = ++asked.current;
    api
      .listContacts(query)
      .then((answer) => {
        if (request === asked.current && Array.isArray(answer)) setRecent(answer.slice(0, SUGGESTIONS_MAX));
      })
      .catch(() => undefined);
  }, [api, query, store]);

  const all = useMemo(() => suggestionsFor(query, book, query === '' ? [] : recent), [query, book, recent]);
  const chosen = new Set(value.map((a) => a.email.toLowerCase()));
  const offered = all.filter((s) => s.kind === 'group' || !chosen.has(s.key));

  const addText = (raw: string) => {
    const parsed = parseAddressList(raw);
    if (parsed.length > 0) onChange(addAddresses(value, parsed));
    setText('');
  };

  const onOptionSelect: TagPickerProps['onOptionSelect'] = (_e, data) => {
    const key = data.value;
    const hit = all.find((s) => s.key === key);
    if (hit?.kind === 'group') onChange(addAddresses(value, hit.members));
    else if (chosen.has(key.toLowerCase())) onChange(value.filter((a) => a.email.toLowerCase() !== key.toLowerCase()));
    else if (hit) onChange(addAddresses(value, [hit.address]));
    setText('');
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if ((e.key === 'Enter' || e.key === 'Tab') && text.trim() !== '' && all.length === 0) {
      if (e.key === 'Enter') e.preventDefault();
      addText(text);
    } else if (e.key === 'Backspace' && text === '' && value.length > 0) {
      onChange(value.slice(0, -1));
    }
  };

  return (
    <TagPicker
      onOptionSelect={onOptionSelect}
      selectedOptions={value.map((a) => a.email.toLowerCase())}
      open={offered.length > 0 && query !== ''}
    >
      <TagPickerControl className={styles.picker}>
        <TagPickerGroup aria-label={label}>
          {value.map((a) => {
            const name = addressLabel(a);
            return (
              <Tag
                key={a.email.toLowerCase()}
                value={a.email.toLowerCase()}
                title={a.email}
                aria-label={t('chipRemove', { name })}
                media={<Avatar size={20} name={name} initials={initialsOf(name)} />}
                dismissIcon={{ 'aria-label': t('chipRemove', { name }) }}
                className={isValidEmail(a.email) ? undefined : styles.invalid}
              >
                <bdi>{name}</bdi>
              </Tag>
            );
          })}
        </TagPickerGroup>
        <TagPickerInput
          aria-label={label}
          autoFocus={autoFocus}
          value={text}
          dir="auto"
          onChange={(e) => {
            const next = e.target.value;
            if (endsEntry(next)) addText(next);
            else setText(next);
          }}
          onKeyDown={onKeyDown}
          onBlur={() => {
            if (text.trim() !== '') addText(text);
          }}
        />
      </TagPickerControl>
      <TagPickerList>
        {offered.map((s) =>
          s.kind === 'group' ? (
            <TagPickerOption key={s.key} value={s.key} media={<Avatar size={24} icon={<PeopleRegular />} />} secondaryContent={t('ctMembersCount', { n: s.count })}>
              {s.name}
            </TagPickerOption>
          ) : (
            <TagPickerOption
              key={s.key}
              value={s.key}
              text={addressLabel(s.address)}
              media={<Avatar size={24} name={addressLabel(s.address)} initials={initialsOf(addressLabel(s.address))} />}
              secondaryContent={s.address.email}
            >
              {addressLabel(s.address)}
            </TagPickerOption>
          ),
        )}
      </TagPickerList>
    </TagPicker>
  );
}
