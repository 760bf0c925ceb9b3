// The group editor's address field: chips and a text field, with AddressInput's props so the composer's picker
// can take its place once it is in the tree.
import { Button, Input, Tooltip, makeStyles, tokens } from '@fluentui/react-components';
import { DismissRegular } from '@fluentui/react-icons/svg/dismiss';
import { useState, type KeyboardEvent } from 'react';
import type { Address } from '../desktop/types';
import { addressLabel } from '../shared/address/address_text';
import { parseAddressList } from '../shared/address/address_list';
import { isValidEmail } from '../shared/address/email_syntax';
import { useT } from '../shared/ui/use_t';
import { emailKey } from './address_book';

const useStyles = makeStyles({
  box: {
    display: 'flex',
    flexWrap: 'wrap',
    gap: tokens.spacingHorizontalXS,
    alignItems: 'center',
    padding: tokens.spacingHorizontalXS,
    border: `1px solid ${tokens.colorNeutralStroke1}`,
    borderRadius: tokens.borderRadiusMedium,
  },
  chip: {
    display: 'inline-flex',
    alignItems: 'center',
    gap: '2px',
    paddingInlineStart: tokens.spacingHorizontalS,
    borderRadius: tokens.borderRadiusCircular,
    backgroundColor: tokens.colorNeutralBackground3,
  },
  bad: { color: tokens.colorPaletteRedForeground1 },
  input: { flexGrow: 1, minWidth: '160px' },
});

export function MemberPicker({
  value,
  onChange,
  label,
  autoFocus,
}: {
  value: Address[];
  onChange: (list: Address[]) => void;
  label: string;
  autoFocus?: boolean;
}) {
  const styles = useStyles();
  const t = useT();
  const [text, setText] = useState('');
  const add = (typed: string) => {
    const keys = new Set(value.map((a) => emailKey(a.email)));
    const next = [...value];
    for (const a of parseAddressList(typed)) {
      if (keys.has(emailKey(a.email))) continue;
      keys.add(emailKey(a.email));
      next.push(a);
    }
    setText('');
    if (next.length !== value.length) onChange(next);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' && text.trim() !== '') {
      e.preventDefault();
      add(text);
    } else if (e.key === 'Backspace' && text === '' && value.length > 0) {
      onChange(value.slice(0, -1));
    }
  };
  return (
    <div className={styles.box}>
      {value.map((a) => (
        <span key={emailKey(a.email)} className={styles.chip} data-member-chip="">
          <Tooltip content={a.email} relationship="description">
            <span className={isValidEmail(a.email) ? undefined : styles.bad} dir="auto">
              {addressLabel(a)}
            </span>
          </Tooltip>
          <Button
            size="small"
            appearance="transparent"
            icon={<DismissRegular />}
            aria-label={t('chipRemove', { name: addressLabel(a) })}
            onClick={() => onChange(value.filter((x) => x !== a))}
          />
        </span>
      ))}
      <Input
        className={styles.input}
        appearance="underline"
        dir="auto"
        aria-label={label}
        autoFocus={autoFocus}
        value={text}
        onChange={(_, d) => {
          if (/[,;]\s*$/.test(d.value)) add(d.value);
          else setText(d.value);
        }}
        onKeyDown={onKey}
        onBlur={() => text.trim() !== '' && add(text)}
      />
    </div>
  );
}
