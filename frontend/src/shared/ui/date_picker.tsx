// A day field: typed text in either digit set, or a day picked from our own calendar (Fluent v9 has none).
// It reports the machine form "YYYY-MM-DD" (or empty) and, separately, whether the typed text is unreadable.
import {
  Button,
  Input,
  Popover,
  PopoverSurface,
  Tooltip,
  makeStyles,
  mergeClasses,
  tokens,
  type InputProps,
} from '@fluentui/react-components';
import { CalendarRegular } from '@fluentui/react-icons/svg/calendar';
import { ChevronLeftRegular } from '@fluentui/react-icons/svg/chevron-left';
import { ChevronRightRegular } from '@fluentui/react-icons/svg/chevron-right';
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { localeFor } from '../../i18n/locale';
import { monthGrid, weekdayNames } from '../dates/calendar_grid';
import { formatLongDay } from '../dates/day_format';
import { dayOf } from '../dates/day_values';
import { parseTypedDate } from '../dates/typed_input';
import { dayParts, dayText } from '../dates/valid_day';
import { formatNumber } from '../format/format_number';
import { useLang, useT } from './use_t';

export const CALENDAR_WIDTH_PX = 252;

export interface DatePickerProps {
  /** "YYYY-MM-DD" or empty. */
  value: string;
  onChange: (day: string) => void;
  onInvalid?: (invalid: boolean) => void;
  min?: string;
  max?: string;
  /** Passed to the text field (id, aria-label, aria-describedby, ...). */
  fieldProps?: Omit<InputProps, 'value' | 'onChange' | 'onBlur' | 'contentAfter'>;
  /** "Today" for the calendar; tests give their own. */
  today?: () => Date;
  /**
   * A form the calendar opens beside, outside its edge, instead of below the field, where it would cover the
   * form's own controls.
   */
  besideOf?: HTMLElement | null;
}

const useStyles = makeStyles({
  field: { width: '100%', minWidth: 0 },
  surface: {
    width: `${CALENDAR_WIDTH_PX}px`,
    boxSizing: 'border-box',
    padding: tokens.spacingHorizontalS,
    // opened in place, the surface may stand out of a form beyond its edge, where WebKit cuts a drop-shadow
    // filter short; a box shadow looks the same
    filter: 'none',
    boxShadow: tokens.shadow16,
  },
  head: { display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: tokens.spacingVerticalXS },
  title: { fontWeight: tokens.fontWeightSemibold, fontSize: tokens.fontSizeBase300 },
  row: { display: 'grid', gridTemplateColumns: 'repeat(7, 1fr)' },
  weekday: { textAlign: 'center', fontSize: tokens.fontSizeBase200, color: tokens.colorNeutralForeground3, paddingBlock: '2px' },
  cell: {
    minWidth: 0,
    height: '32px',
    padding: 0,
    border: '1px solid transparent',
    borderRadius: tokens.borderRadiusCircular,
    backgroundColor: 'transparent',
    color: tokens.colorNeutralForeground1,
    fontFamily: 'inherit',
    fontSize: tokens.fontSizeBase300,
    cursor: 'pointer',
    ':hover': { backgroundColor: tokens.colorSubtleBackgroundHover },
    ':focus-visible': { outline: `2px solid ${tokens.colorStrokeFocus2}`, outlineOffset: '-2px' },
    ':disabled': { color: tokens.colorNeutralForegroundDisabled, cursor: 'default', backgroundColor: 'transparent' },
  },
  outside: { color: tokens.colorNeutralForeground4 },
  today: { border: `1px solid ${tokens.colorBrandStroke1}` },
  chosen: {
    backgroundColor: tokens.colorBrandBackground,
    color: tokens.colorNeutralForegroundOnBrand,
    ':hover': { backgroundColor: tokens.colorBrandBackgroundHover },
  },
});

function monthOf(day: string | null | undefined): { year: number; month: number } | null {
  const p = day ? dayParts(day) : null;
  return p ? { year: p.year, month: p.month } : null;
}

function shiftDay(day: string, days: number): string {
  const p = dayParts(day)!;
  const d = new Date(Date.UTC(p.year, p.month - 1, p.day + days));
  return dayText(d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate());
}

const outOfRange = (day: string, min?: string, max?: string) => (!!min && day < min) || (!!max && day > max);

interface CalendarProps {
  value: string;
  min?: string;
  max?: string;
  initial: { year: number; month: number };
  today: string;
  onPick: (day: string) => void;
}

/** The month grid: arrows move a roving focus by a day (mirrored in right-to-left text) or a week. */
export function Calendar({ value, min, max, initial, today, onPick }: CalendarProps) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const rtl = lang === 'ar';
  const [shown, setShown] = useState(initial);
  const rows = useMemo(() => monthGrid(shown.year, shown.month, lang), [shown, lang]);
  const firstOfMonth = dayText(shown.year, shown.month, 1);
  const [focusDay, setFocusDay] = useState(() => (monthOf(value)?.month === initial.month && monthOf(value)?.year === initial.year ? value : monthOf(today)?.month === initial.month && monthOf(today)?.year === initial.year ? today : dayText(initial.year, initial.month, 1)));
  const gridRef = useRef<HTMLDivElement>(null);
  const moved = useRef(true); // focus the day when the calendar opens
  const title = new Intl.DateTimeFormat(localeFor(lang), { month: 'long', year: 'numeric', timeZone: 'UTC' }).format(
    new Date(Date.UTC(shown.year, shown.month - 1, 15)),
  );
  const short = weekdayNames(lang);
  const long = weekdayNames(lang, 'long');
  const tabDay = rows.flat().some((c) => c.iso === focusDay) ? focusDay : firstOfMonth;

  useEffect(() => {
    if (!moved.current) return;
    moved.current = false;
    gridRef.current?.querySelector<HTMLButtonElement>(`[data-day="${tabDay}"]`)?.focus();
  });

  const goMonth = (step: number) => {
    const d = new Date(Date.UTC(shown.year, shown.month - 1 + step, 1));
    setShown({ year: d.getUTCFullYear(), month: d.getUTCMonth() + 1 });
    setFocusDay(dayText(d.getUTCFullYear(), d.getUTCMonth() + 1, 1));
  };

  const onKey = (e: KeyboardEvent) => {
    const steps: Record<string, number> = { ArrowUp: -7, ArrowDown: 7, ArrowLeft: rtl ? 1 : -1, ArrowRight: rtl ? -1 : 1 };
    const step = steps[e.key];
    if (step === undefined) return;
    e.preventDefault();
    const next = shiftDay(tabDay, step);
    const p = dayParts(next)!;
    if (p.month !== shown.month || p.year !== shown.year) {
      // a day outside the grid's rows: show its month
      if (!rows.flat().some((c) => c.iso === next)) setShown({ year: p.year, month: p.month });
    }
    setFocusDay(next);
    moved.current = true;
  };

  const Prev = rtl ? ChevronRightRegular : ChevronLeftRegular;
  const Next = rtl ? ChevronLeftRegular : ChevronRightRegular;
  return (
    <div data-calendar>
      <div className={styles.head}>
        <Tooltip content={t('calendarPrev')} relationship="label">
          <Button appearance="subtle" size="small" icon={<Prev />} onClick={() => goMonth(-1)} />
        </Tooltip>
        <span className={styles.title} aria-live="polite" data-calendar-title>
          {title}
        </span>
        <Tooltip content={t('calendarNext')} relationship="label">
          <Button appearance="subtle" size="small" icon={<Next />} onClick={() => goMonth(1)} />
        </Tooltip>
      </div>
      <div className={styles.row} aria-hidden="true">
        {short.map((name, i) => (
          <span key={i} className={styles.weekday} title={long[i]}>
            {name}
          </span>
        ))}
      </div>
      <div role="grid" aria-label={title} ref={gridRef} onKeyDown={onKey}>
        {rows.map((row, r) => (
          <div role="row" key={r} className={styles.row}>
            {row.map((cell) => {
              const chosen = cell.iso === value;
              return (
                <span role="gridcell" key={cell.iso} style={{ display: 'flex' }}>
                  <button
                    type="button"
                    data-day={cell.iso}
                    style={{ flexGrow: 1 }}
                    className={mergeClasses(
                      styles.cell,
                      !cell.inMonth && !chosen && styles.outside,
                      cell.iso === today && !chosen && styles.today,
                      chosen && styles.chosen,
                    )}
                    tabIndex={cell.iso === tabDay ? 0 : -1}
                    aria-label={formatLongDay(cell.iso, lang)}
                    aria-pressed={chosen}
                    aria-current={cell.iso === today ? 'date' : undefined}
                    disabled={outOfRange(cell.iso, min, max)}
                    onClick={() => onPick(cell.iso)}
                  >
                    {formatNumber(cell.day, lang)}
                  </button>
                </span>
              );
            })}
          </div>
        ))}
      </div>
    </div>
  );
}

export function DatePicker({ value, onChange, onInvalid, min, max, fieldProps, today = () => new Date(), besideOf }: DatePickerProps) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const [text, setText] = useState(() => (value ? formatLongDay(value, lang) : ''));
  const [typing, setTyping] = useState(false);
  const [open, setOpen] = useState(false);
  const fieldRef = useRef<HTMLInputElement>(null);
  const [anchor, setAnchor] = useState<HTMLSpanElement | null>(null);
  const surfaceId = useId();

  // the text follows the value and the language, except while the user is typing
  useEffect(() => {
    if (!typing) setText(value ? formatLongDay(value, lang) : '');
  }, [value, lang, typing]);

  const todayDay = dayOf(today());
  const initial = () => {
    const typed = parseTypedDate(text);
    return monthOf(typed) ?? monthOf(value) ?? (min && min > todayDay ? monthOf(min) : null) ?? monthOf(todayDay)!;
  };

  const pick = (day: string) => {
    setTyping(false);
    setText(formatLongDay(day, lang));
    onChange(day);
    onInvalid?.(false);
    setOpen(false);
    fieldRef.current?.focus();
  };

  return (
    <Popover
      open={open}
      onOpenChange={(_, d) => setOpen(d.open)}
      positioning={
        besideOf === undefined
          ? { target: anchor, position: 'below', align: 'start' }
          : { target: besideOf, position: 'before', align: 'bottom', offset: 8 }
      }
      trapFocus
      // in place, so a calendar inside another popover or dialog is not a click outside it
      inline
    >
      <span ref={setAnchor} style={{ display: 'block' }}>
      <Input
        {...fieldProps}
        className={mergeClasses(styles.field, fieldProps?.className)}
        ref={fieldRef}
        // the native field's own width would push past a narrow column
        input={{ style: { minWidth: 0, width: '100%' }, size: 1 }}
        value={text}
        placeholder={fieldProps?.placeholder ?? t('datePlaceholder')}
        autoComplete="off"
        onChange={(_, d) => {
          setTyping(true);
          setText(d.value);
          onChange(parseTypedDate(d.value) ?? '');
          onInvalid?.(d.value.trim() !== '' && parseTypedDate(d.value) === null);
        }}
        onBlur={() => {
          setTyping(false);
          const day = parseTypedDate(text);
          if (day) setText(formatLongDay(day, lang));
          else if (text.trim() !== '') setTyping(true); // keeps the unreadable text for the form's error
        }}
        contentAfter={
          <Tooltip content={t('pickDate')} relationship="label">
            <Button
              appearance="transparent"
              size="small"
              icon={<CalendarRegular />}
              disabled={fieldProps?.disabled}
              aria-expanded={open}
              aria-controls={open ? surfaceId : undefined}
              onClick={() => setOpen((o) => !o)}
            />
          </Tooltip>
        }
      />
      </span>
      <PopoverSurface id={surfaceId} className={styles.surface} aria-label={t('pickDate')}>
        {open && <Calendar value={value} min={min} max={max} initial={initial()} today={todayDay} onPick={pick} />}
      </PopoverSurface>
    </Popover>
  );
}
