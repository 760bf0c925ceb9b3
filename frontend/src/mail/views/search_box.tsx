// The header's search box: typed queries, the account's recent searches as a list box, and the advanced
// filters form in a popover. Searches run only through the store's runSearch and clearSearch.
import {
  Button,
  Checkbox,
  Field,
  Input,
  Popover,
  PopoverSurface,
  Radio,
  RadioGroup,
  Text,
  Tooltip,
  makeStyles,
  mergeClasses,
  tokens,
} from '@fluentui/react-components';
import { DismissRegular } from '@fluentui/react-icons/svg/dismiss';
import { FilterRegular } from '@fluentui/react-icons/svg/filter';
import { SearchRegular } from '@fluentui/react-icons/svg/search';
import { useEffect, useId, useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import { DatePicker } from '../../shared/ui/date_picker';
import { useLang, useT } from '../../shared/ui/use_t';
import { formatSearchQuery } from '../search/format_search';
import { parseSearchQuery } from '../search/parse_search';
import { activeFilters, hasSearchTerms, normaliseCriteria, type NormalCriteria } from '../search/search_criteria';
import { useMail, useMailStore } from '../store/store_context';
import type { MailData } from '../store/store_types';

export interface FilterForm {
  from: string;
  to: string;
  subject: string;
  body: string;
  since: string;
  before: string;
  hasAttachments: boolean;
  unread: boolean;
  flagged: boolean;
  scope: 'all' | 'folder';
}

const EMPTY_FORM: FilterForm = {
  from: '',
  to: '',
  subject: '',
  body: '',
  since: '',
  before: '',
  hasAttachments: false,
  unread: false,
  flagged: false,
  scope: 'all',
};

/** The form's fields from parsed box text. */
export function formFromCriteria(c: NormalCriteria, scope: 'all' | 'folder'): FilterForm {
  return {
    from: c.from ?? '',
    to: c.to ?? '',
    subject: c.subject ?? '',
    body: c.body ?? '',
    since: c.since ?? '',
    before: c.before ?? '',
    hasAttachments: !!c.hasAttachments,
    unread: !!c.unread,
    flagged: !!c.flagged,
    scope,
  };
}

/** Criteria from the box's free words and the form's filters, in normal form. */
export function criteriaFromForm(freeWords: string, f: FilterForm): NormalCriteria {
  return normaliseCriteria({ ...f, text: freeWords });
}

/** The account whose recent searches the box offers: the shown search's, the open folder's, else the first. */
function recentAccountEmail(s: MailData): string | null {
  const id = s.search?.accountId ?? s.current?.accountId ?? s.accounts[0]?.id;
  return s.accounts.find((a) => a.id === id)?.email ?? null;
}

const useStyles = makeStyles({
  wrap: { position: 'relative', width: '100%', maxWidth: '560px' },
  box: { width: '100%' },
  filtersOn: { color: tokens.colorBrandForeground1 },
  list: {
    position: 'absolute',
    insetInlineStart: 0,
    insetInlineEnd: 0,
    top: 'calc(100% + 4px)',
    zIndex: 10,
    margin: 0,
    padding: tokens.spacingVerticalXS,
    listStyle: 'none',
    backgroundColor: tokens.colorNeutralBackground1,
    color: tokens.colorNeutralForeground1,
    borderRadius: tokens.borderRadiusMedium,
    boxShadow: tokens.shadow16,
  },
  listTitle: { padding: `${tokens.spacingVerticalXS} ${tokens.spacingHorizontalS}`, color: tokens.colorNeutralForeground3, fontSize: tokens.fontSizeBase200 },
  option: {
    padding: `${tokens.spacingVerticalS} ${tokens.spacingHorizontalS}`,
    borderRadius: tokens.borderRadiusSmall,
    cursor: 'pointer',
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    whiteSpace: 'nowrap',
    ':hover': { backgroundColor: tokens.colorSubtleBackgroundHover },
  },
  active: { backgroundColor: tokens.colorSubtleBackgroundSelected, outline: `2px solid ${tokens.colorStrokeFocus2}`, outlineOffset: '-2px' },
  clearHistory: { color: tokens.colorBrandForeground1, borderTop: `1px solid ${tokens.colorNeutralStroke2}` },
  surface: {
    width: '440px',
    maxWidth: 'calc(100vw - 32px)',
    boxSizing: 'border-box',
    // the calendar opens in place beside the form's edge, where WebKit cuts what a drop-shadow filter covers; a
    // box shadow looks the same
    filter: 'none',
    boxShadow: tokens.shadow16,
  },
  form: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalS },
  dates: { display: 'grid', gridTemplateColumns: 'minmax(0, 1fr) minmax(0, 1fr)', gap: tokens.spacingHorizontalM, '@media (max-width: 480px)': { gridTemplateColumns: '1fr' } },
  checks: { display: 'flex', flexWrap: 'wrap', gap: tokens.spacingHorizontalS },
  tip: { color: tokens.colorNeutralForeground3 },
  actions: { display: 'flex', justifyContent: 'flex-end', gap: tokens.spacingHorizontalS },
});

export function HeaderSearchBox() {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const store = useMailStore();
  const search = useMail((s) => s.search);
  const hasFolder = useMail((s) => s.current !== null);
  const email = useMail(recentAccountEmail);
  const [text, setText] = useState('');
  const [recent, setRecent] = useState<string[]>([]);
  const [recentOpen, setRecentOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const [formOpen, setFormOpen] = useState(false);
  // the calendars open beside the form, so its check boxes and buttons stay in view
  const [formSurface, setFormSurface] = useState<HTMLDivElement | null>(null);
  const [form, setForm] = useState<FilterForm>(EMPTY_FORM);
  const [sinceBad, setSinceBad] = useState(false);
  const [beforeBad, setBeforeBad] = useState(false);
  const [tried, setTried] = useState(false);
  const [anchor, setAnchor] = useState<HTMLDivElement | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const filtersRef = useRef<HTMLButtonElement>(null);
  const baseId = useId();
  const listId = `${baseId}-recent`;
  const optionId = (i: number) => `${baseId}-option-${i}`;

  // the box shows the shown search in the interface's language
  const searchId = search?.id;
  useEffect(() => {
    const s = store.getState().search;
    setText(s ? formatSearchQuery(s.criteria, lang) : '');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [searchId, lang]);

  const listVisible = recentOpen && text === '' && recent.length > 0;
  const optionCount = recent.length + 1;

  const openRecent = () => {
    setRecent(email ? store.getState().recentSearchList(email) : []);
    setActive(-1);
    setRecentOpen(true);
  };
  const run = (query: string) => {
    setRecentOpen(false);
    void store.getState().runSearch(query);
  };
  const choose = (i: number) => {
    if (i === recent.length) {
      if (email) store.getState().forgetRecentSearches(email);
      setRecent([]);
      setRecentOpen(false);
      return;
    }
    const entry = recent[i]!;
    setRecentOpen(false);
    setText(entry);
    void store.getState().runSearch(entry);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (!listVisible) return;
      e.preventDefault();
      if (e.key === 'ArrowDown') setActive((i) => (i + 1 >= optionCount ? -1 : i + 1));
      else setActive((i) => (i === -1 ? optionCount - 1 : i - 1));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (listVisible && active >= 0) choose(active);
      else run(text);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      if (listVisible) {
        setRecentOpen(false);
      } else {
        setText('');
        store.getState().clearSearch();
        openRecent();
      }
    }
  };

  const parsed = parseSearchQuery(text);
  const filtersOn = activeFilters(parsed).length > 0;

  const openForm = () => {
    setRecentOpen(false);
    setForm(formFromCriteria(parsed, store.getState().search?.scope ?? 'all'));
    setSinceBad(false);
    setBeforeBad(false);
    setTried(false);
    setFormOpen(true);
  };
  const sinceError = sinceBad ? t('dateInvalid') : null;
  const beforeError = beforeBad ? t('dateInvalid') : form.since && form.before && form.before < form.since ? t('advDateOrder') : null;
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (sinceError || beforeError) {
      setTried(true);
      return;
    }
    const criteria = criteriaFromForm(parseSearchQuery(text).text, form);
    setFormOpen(false);
    if (!hasSearchTerms(criteria)) return;
    setText(formatSearchQuery(criteria, lang));
    void store.getState().runSearch(criteria, form.scope);
  };
  const clearFilters = () => {
    const words = parseSearchQuery(text).text;
    setText(words);
    setForm({ ...EMPTY_FORM, scope: form.scope });
    setSinceBad(false);
    setBeforeBad(false);
    const shown = store.getState().search;
    if (shown) void store.getState().runSearch({ text: words }, shown.scope);
  };
  const field = (name: 'from' | 'to' | 'subject' | 'body', label: string) => (
    <Field label={t(label)}>
      <Input dir="auto" value={form[name]} onChange={(_, d) => setForm((f) => ({ ...f, [name]: d.value }))} />
    </Field>
  );
  const check = (name: 'hasAttachments' | 'unread' | 'flagged') => (
    <Checkbox label={t(name)} checked={form[name]} onChange={(_, d) => setForm((f) => ({ ...f, [name]: !!d.checked }))} />
  );

  return (
    <div className={styles.wrap} ref={setAnchor}>
      <Input
        ref={inputRef}
        className={styles.box}
        role="combobox"
        aria-label={t('search')}
        placeholder={t('search')}
        aria-autocomplete="list"
        aria-expanded={listVisible}
        aria-controls={listVisible ? listId : undefined}
        aria-activedescendant={listVisible && active >= 0 ? optionId(active) : undefined}
        autoComplete="off"
        dir="auto"
        value={text}
        contentBefore={<SearchRegular aria-hidden />}
        contentAfter={
          <>
            {text !== '' && (
              <Tooltip content={t('clearSearch')} relationship="label">
                <Button
                  appearance="transparent"
                  size="small"
                  icon={<DismissRegular />}
                  onClick={() => {
                    setText('');
                    store.getState().clearSearch();
                    inputRef.current?.focus();
                    openRecent();
                  }}
                />
              </Tooltip>
            )}
            <Tooltip content={t('advFilters')} relationship="label">
              <Button
                ref={filtersRef}
                appearance="transparent"
                size="small"
                icon={<FilterRegular />}
                className={mergeClasses(filtersOn && styles.filtersOn)}
                data-filters-on={filtersOn ? '' : undefined}
                aria-expanded={formOpen}
                onClick={() => (formOpen ? setFormOpen(false) : openForm())}
              />
            </Tooltip>
          </>
        }
        onFocus={() => {
          if (text === '') openRecent();
        }}
        onBlur={() => setRecentOpen(false)}
        onChange={(_, d) => {
          setText(d.value);
          if (d.value !== '') setRecentOpen(false);
          else {
            store.getState().clearSearch();
            openRecent();
          }
        }}
        onKeyDown={onKeyDown}
      />
      {listVisible && (
        <ul id={listId} role="listbox" aria-label={t('advRecent')} className={styles.list} onMouseDown={(e) => e.preventDefault()}>
          <li role="presentation" className={styles.listTitle}>
            {t('advRecent')}
          </li>
          {recent.map((q, i) => (
            <li
              key={q}
              id={optionId(i)}
              role="option"
              aria-selected={active === i}
              className={mergeClasses(styles.option, active === i && styles.active)}
              onClick={() => choose(i)}
            >
              <bdi>{q}</bdi>
            </li>
          ))}
          <li
            id={optionId(recent.length)}
            role="option"
            aria-selected={active === recent.length}
            className={mergeClasses(styles.option, styles.clearHistory, active === recent.length && styles.active)}
            onClick={() => choose(recent.length)}
          >
            {t('advClearHistory')}
          </li>
        </ul>
      )}
      <Popover
        open={formOpen}
        onOpenChange={(e, d) => {
          // the filters button toggles the form itself
          if (!d.open && e.target instanceof Node && filtersRef.current?.contains(e.target)) return;
          setFormOpen(d.open);
        }}
        positioning={{ target: anchor, position: 'below', align: 'end' }}
        trapFocus
      >
        <PopoverSurface ref={setFormSurface} className={styles.surface} aria-label={t('advFilters')}>
          <form className={styles.form} onSubmit={submit} noValidate>
            <Text weight="semibold" size={400} as="h2" style={{ margin: 0 }}>
              {t('advFilters')}
            </Text>
            <Field label={t('advScope')}>
              <RadioGroup layout="horizontal" value={form.scope} onChange={(_, d) => setForm((f) => ({ ...f, scope: d.value as 'all' | 'folder' }))}>
                <Radio value="all" label={t('advScopeAll')} />
                <Radio value="folder" label={t('advScopeFolder')} disabled={!hasFolder} />
              </RadioGroup>
            </Field>
            {field('from', 'from')}
            {field('to', 'to')}
            {field('subject', 'subject')}
            {field('body', 'advKeywords')}
            <div className={styles.dates}>
              <Field label={t('advDateFrom')} validationMessage={tried && sinceError ? sinceError : undefined} validationState={tried && sinceError ? 'error' : 'none'}>
                <DatePicker besideOf={formSurface} value={form.since} max={form.before || undefined} onChange={(v) => setForm((f) => ({ ...f, since: v }))} onInvalid={setSinceBad} />
              </Field>
              <Field label={t('advDateTo')} validationMessage={tried && beforeError ? beforeError : undefined} validationState={tried && beforeError ? 'error' : 'none'}>
                <DatePicker besideOf={formSurface} value={form.before} min={form.since || undefined} onChange={(v) => setForm((f) => ({ ...f, before: v }))} onInvalid={setBeforeBad} />
              </Field>
            </div>
            <div className={styles.checks}>
              {check('hasAttachments')}
              {check('unread')}
              {check('flagged')}
            </div>
            <Text size={200} className={styles.tip}>
              {t('advTip')}
            </Text>
            <div className={styles.actions}>
              <Button onClick={clearFilters}>{t('advClear')}</Button>
              <Button appearance="primary" type="submit">
                {t('advSearch')}
              </Button>
            </div>
          </form>
        </PopoverSurface>
      </Popover>
    </div>
  );
}
