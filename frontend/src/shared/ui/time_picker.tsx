// A time field: a free-form combo box of the day's slots that also reads typed times (either digit set, with
// or without a morning or afternoon mark). It reports "HH:MM" (or empty) and whether the typed text is unreadable.
import { Combobox, Option, makeStyles, type ComboboxProps } from '@fluentui/react-components';
import { useEffect, useMemo, useState } from 'react';
import { timeSlots } from '../dates/calendar_grid';
import { formatTimeValue } from '../dates/day_format';
import { parseTypedTime } from '../dates/typed_input';
import { useLang, useT } from './use_t';

export interface TimePickerProps {
  /** "HH:MM" or empty. */
  value: string;
  onChange: (time: string) => void;
  onInvalid?: (invalid: boolean) => void;
  /** Minutes between the offered slots. */
  step?: number;
  /** Passed to the combo box (id, aria-label, aria-describedby, ...). */
  fieldProps?: Omit<ComboboxProps, 'value' | 'onChange' | 'onBlur' | 'onOptionSelect' | 'freeform' | 'children'>;
}

const useStyles = makeStyles({
  field: { width: '100%', minWidth: 0 },
  list: { maxHeight: '240px' },
});

export function TimePicker({ value, onChange, onInvalid, step = 30, fieldProps }: TimePickerProps) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const [text, setText] = useState(() => formatTimeValue(value, lang));
  const [typing, setTyping] = useState(false);
  const options = useMemo(() => {
    const slots = timeSlots(step);
    return value && /^\d{2}:\d{2}$/.test(value) && !slots.includes(value) ? [...slots, value].sort() : slots;
  }, [step, value]);

  useEffect(() => {
    if (!typing) setText(formatTimeValue(value, lang));
  }, [value, lang, typing]);

  return (
    <Combobox
      {...fieldProps}
      className={styles.field}
      listbox={{ className: styles.list }}
      freeform
      autoComplete="off"
      placeholder={fieldProps?.placeholder ?? t('timePlaceholder')}
      value={text}
      selectedOptions={value ? [value] : []}
      input={{ dir: 'auto' }}
      onChange={(e) => {
        const typed = e.target.value;
        setTyping(true);
        setText(typed);
        onChange(parseTypedTime(typed) ?? '');
        onInvalid?.(typed.trim() !== '' && parseTypedTime(typed) === null);
      }}
      onBlur={() => {
        const time = parseTypedTime(text);
        if (time) {
          setTyping(false);
          setText(formatTimeValue(time, lang));
        }
      }}
      onOptionSelect={(_, d) => {
        if (!d.optionValue) return;
        setTyping(false);
        setText(formatTimeValue(d.optionValue, lang));
        onChange(d.optionValue);
        onInvalid?.(false);
      }}
    >
      {options.map((slot) => (
        <Option key={slot} value={slot} text={formatTimeValue(slot, lang)}>
          {formatTimeValue(slot, lang)}
        </Option>
      ))}
    </Combobox>
  );
}
