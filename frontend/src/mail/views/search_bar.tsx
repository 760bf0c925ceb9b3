// The bar above the search results: skip link, scope switch, one removable chip per filter, unknown filters.
import { Button, ToggleButton, makeStyles, tokens } from '@fluentui/react-components';
import { DismissRegular } from '@fluentui/react-icons/svg/dismiss';
import { WarningRegular } from '@fluentui/react-icons/svg/warning';
import type { Translate } from '../../i18n/translate';
import { formatShortDay } from '../../shared/dates/day_format';
import { isValidDay } from '../../shared/dates/valid_day';
import { isolateLtr } from '../../shared/format/bidi';
import { useLang, useT } from '../../shared/ui/use_t';
import { activeFilters, textOnly, withoutFilter, type SearchCriteria, type SearchFilter } from '../search/search_criteria';
import { useMail, useMailStore } from '../store/store_context';

const RTL_LETTER = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF]/u;
const CHIP_KEYS: Readonly<Record<string, string>> = {
  from: 'advChipFrom',
  to: 'advChipTo',
  subject: 'advChipSubject',
  body: 'advChipBody',
  since: 'advChipSince',
  before: 'advChipBefore',
};

export const listJoiner = (lang: string) => (lang === 'ar' ? '، ' : ', ');

/** The text of a filter's chip in the language. */
export function chipText(criteria: SearchCriteria, filter: SearchFilter, t: Translate, lang: string): string {
  const key = CHIP_KEYS[filter];
  if (!key) return t(filter);
  const raw = String(criteria[filter] ?? '');
  let value: string;
  if ((filter === 'since' || filter === 'before') && isValidDay(raw)) value = formatShortDay(raw, lang);
  else value = lang === 'ar' && !RTL_LETTER.test(raw) ? isolateLtr(raw) : raw;
  return t(key, { value });
}

const useStyles = makeStyles({
  bar: {
    display: 'flex',
    flexWrap: 'wrap',
    alignItems: 'center',
    gap: tokens.spacingHorizontalXS,
    padding: `${tokens.spacingVerticalXS} ${tokens.spacingHorizontalM}`,
    borderBottom: `1px solid ${tokens.colorNeutralStroke2}`,
  },
  skip: {
    position: 'absolute',
    width: '1px',
    height: '1px',
    overflow: 'hidden',
    clipPath: 'inset(50%)',
    ':focus': { position: 'static', width: 'auto', height: 'auto', overflow: 'visible', clipPath: 'none' },
  },
  chips: { display: 'flex', flexWrap: 'wrap', gap: tokens.spacingHorizontalXS },
  chip: {
    display: 'inline-flex',
    alignItems: 'center',
    paddingInlineStart: tokens.spacingHorizontalS,
    borderRadius: tokens.borderRadiusCircular,
    backgroundColor: tokens.colorNeutralBackground3,
    fontSize: tokens.fontSizeBase200,
  },
  note: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalXS, width: '100%', color: tokens.colorPaletteDarkOrangeForeground1, fontSize: tokens.fontSizeBase200 },
});

export function SearchBar() {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const store = useMailStore();
  const search = useMail((s) => s.search);
  const hasFolder = useMail((s) => s.current !== null);
  if (!search) return null;
  const filters = activeFilters(search.criteria);
  const run = (criteria: SearchCriteria, scope = search.scope) => void store.getState().runSearch(criteria, scope);
  return (
    <div className={styles.bar} data-search-bar>
      {search.results.length > 0 && (
        <Button
          appearance="subtle"
          size="small"
          className={styles.skip}
          onClick={() => document.querySelector<HTMLElement>('[data-message-list]')?.focus()}
        >
          {t('searchSkipFilters')}
        </Button>
      )}
      <ToggleButton size="small" checked={search.scope === 'all'} onClick={() => search.scope !== 'all' && run(search.criteria, 'all')}>
        {t('advScopeAll')}
      </ToggleButton>
      <ToggleButton
        size="small"
        checked={search.scope === 'folder'}
        disabled={!hasFolder}
        onClick={() => search.scope !== 'folder' && run(search.criteria, 'folder')}
      >
        {t('advScopeFolder')}
      </ToggleButton>
      {filters.length > 0 && (
        <div className={styles.chips} role="group" aria-label={t('advActiveFilters')}>
          {filters.map((f) => {
            const text = chipText(search.criteria, f, t, lang);
            return (
              <span key={f} className={styles.chip} data-search-chip={f}>
                <bdi>{text}</bdi>
                <Button
                  size="small"
                  appearance="transparent"
                  icon={<DismissRegular fontSize={12} />}
                  aria-label={t('advRemoveFilter', { name: text })}
                  title={t('advRemoveFilter', { name: text })}
                  onClick={() => run(withoutFilter(search.criteria, f))}
                />
              </span>
            );
          })}
        </div>
      )}
      {search.unknown.length > 0 && (
        <div className={styles.note} role="status">
          <WarningRegular aria-hidden />
          {t('searchUnknownFilter', { name: search.unknown.map(isolateLtr).join(listJoiner(lang)) })}
        </div>
      )}
    </div>
  );
}

/** The empty result's offer to search again without filters. */
export function SearchEmptyFilters() {
  const t = useT();
  const lang = useLang();
  const store = useMailStore();
  const search = useMail((s) => s.search);
  if (!search) return null;
  const filters = activeFilters(search.criteria);
  if (filters.length === 0) return null;
  return (
    <>
      <span>{t('searchFiltersOn', { list: filters.map((f) => chipText(search.criteria, f, t, lang)).join(listJoiner(lang)) })}</span>
      <Button appearance="primary" onClick={() => void store.getState().runSearch(textOnly(search.criteria), search.scope)}>
        {t('searchClearFilters')}
      </Button>
    </>
  );
}
