// Categories on screen: dots and chips on messages, the Categorize submenu and the colour swatches.
import {
  Menu,
  MenuDivider,
  MenuItem,
  MenuItemCheckbox,
  MenuList,
  MenuPopover,
  MenuTrigger,
  Tooltip,
  makeStyles,
  mergeClasses,
  tokens,
} from '@fluentui/react-components';
import { useMemo, useRef, type KeyboardEvent, type ReactElement } from 'react';
import type { AccountView, MessageSummary } from '../../desktop/types';
import { useIsDark, useLang, useT } from '../../shared/ui/use_t';
import { accountCategories, categoryLabel, categoryPalette, messageCategories } from '../categories/categories';
import { chipColors, swatchEdge } from '../categories/chip_colors';
import { categoryKeyword } from '../categories/category_keyword';
import { hasKeyword } from '../categories/keywords';
import { useMail } from '../store/store_context';
import { refLookup } from '../store/store_helpers';
import { listKey, type MailData, type MessageRef } from '../store/store_types';

const useStyles = makeStyles({
  dot: {
    display: 'inline-block',
    flexShrink: 0,
    borderRadius: '50%',
    boxShadow: `0 0 0 1px ${tokens.colorNeutralStroke1}`,
  },
  chips: { display: 'flex', flexWrap: 'wrap', gap: '4px', minWidth: 0 },
  dots: { display: 'inline-flex', gap: '3px', alignItems: 'center' },
  dotButton: {
    display: 'inline-flex',
    padding: '2px',
    border: 'none',
    background: 'transparent',
    cursor: 'pointer',
    borderRadius: '50%',
    ':focus-visible': { outline: `2px solid ${tokens.colorStrokeFocus2}` },
  },
  chip: {
    display: 'inline-flex',
    alignItems: 'center',
    gap: '4px',
    maxWidth: '160px',
    height: '20px',
    paddingInline: '6px',
    borderRadius: tokens.borderRadiusCircular,
    border: '1px solid transparent',
    fontSize: tokens.fontSizeBase200,
    fontFamily: 'inherit',
    lineHeight: '18px',
    boxSizing: 'border-box',
  },
  chipButton: { cursor: 'pointer', ':focus-visible': { outline: `2px solid ${tokens.colorStrokeFocus2}`, outlineOffset: '1px' } },
  chipLabel: { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  swatches: { display: 'flex', flexWrap: 'wrap', gap: tokens.spacingHorizontalS },
  swatch: {
    width: '28px',
    height: '28px',
    padding: 0,
    borderRadius: tokens.borderRadiusMedium,
    border: `2px solid transparent`,
    cursor: 'pointer',
    ':focus-visible': { outline: `2px solid ${tokens.colorStrokeFocus2}`, outlineOffset: '2px' },
  },
  swatchOn: { border: `2px solid ${tokens.colorNeutralForeground1}`, boxShadow: `inset 0 0 0 2px ${tokens.colorNeutralBackground1}` },
});

export function CategoryDot({ color, big = false }: { color: string; big?: boolean }) {
  const styles = useStyles();
  const size = big ? 14 : 10;
  return <span className={styles.dot} style={{ width: size, height: size, backgroundColor: color }} aria-hidden="true" />;
}

export function CategoryChip({ name, label, color, onPress }: { name: string; label: string; color: string; onPress?: () => void }) {
  const styles = useStyles();
  const t = useT();
  const dark = useIsDark();
  const c = chipColors(color, dark);
  const style = { backgroundColor: c.background, color: c.text, borderColor: c.border };
  const body = (
    <>
      <CategoryDot color={color} />
      <span className={styles.chipLabel} dir="auto">
        {label}
      </span>
    </>
  );
  if (!onPress) {
    return (
      <span className={styles.chip} style={style} data-category={name}>
        {body}
      </span>
    );
  }
  return (
    <button
      type="button"
      className={mergeClasses(styles.chip, styles.chipButton)}
      style={style}
      data-category={name}
      aria-label={t('categoryFilterBy', { name: label })}
      title={t('categoryFilterBy', { name: label })}
      onClick={(e) => {
        e.stopPropagation();
        onPress();
      }}
    >
      {body}
    </button>
  );
}

export function MessageCategoryChips({
  account,
  keywords,
  dots = false,
  filterable = false,
}: {
  account: Pick<AccountView, 'categories'> | null | undefined;
  keywords: readonly string[] | null | undefined;
  dots?: boolean;
  filterable?: boolean;
}) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const setCategoryFilter = useMail((s) => s.setCategoryFilter);
  const list = messageCategories(keywords, accountCategories(account), lang);
  if (list.length === 0) return null;
  if (dots) {
    return (
      <span className={styles.dots} role="group" aria-label={t('categoriesLabel')} data-categories>
        {list.map((c) =>
          filterable ? (
            <Tooltip key={c.name} content={c.label} relationship="label">
              <button
                type="button"
                className={styles.dotButton}
                data-category-dot={c.name}
                onClick={(e) => {
                  e.stopPropagation();
                  setCategoryFilter(c.name);
                }}
              >
                <CategoryDot color={c.color} />
              </button>
            </Tooltip>
          ) : (
            <Tooltip key={c.name} content={c.label} relationship="label">
              <span tabIndex={0} className={styles.dotButton} data-category-dot={c.name}>
                <CategoryDot color={c.color} />
              </span>
            </Tooltip>
          ),
        )}
      </span>
    );
  }
  return (
    <span className={styles.chips} role="group" aria-label={t('categoriesLabel')} data-categories>
      {list.map((c) => (
        <CategoryChip key={c.name} name={c.name} label={c.label} color={c.color} onPress={filterable ? () => setCategoryFilter(c.name) : undefined} />
      ))}
    </span>
  );
}

/** The messages as the store knows them: search results, the open folder's page, the open conversation. Each
 * list is indexed once, so a large selection costs one pass per store change, not one per message. */
export function findKnownMessages(s: MailData, refs: readonly MessageRef[]): Array<MessageSummary | null> {
  const lookup = refLookup();
  const page = s.current ? s.lists[listKey(s.current.accountId, s.current.folder)]?.items : undefined;
  return refs.map((r) => lookup(s.search?.results, r) ?? lookup(page, r) ?? lookup(s.conversation?.messages, r) ?? null);
}

/** The categories every one of the messages carries (none for no messages). */
export function tickedCategories(names: readonly string[], messages: readonly MessageSummary[]): string[] {
  if (messages.length === 0) return [];
  return names.filter((n) => {
    const keyword = categoryKeyword(n);
    return messages.every((m) => hasKeyword(m.flags.keywords, keyword));
  });
}

export function CategorizeMenu({ refs, accountId, trigger }: { refs: readonly MessageRef[]; accountId: string | null; trigger: ReactElement }) {
  const t = useT();
  const lang = useLang();
  const account = useMail((s) => s.accounts.find((a) => a.id === accountId));
  const setCategory = useMail((s) => s.setCategory);
  const openCategories = useMail((s) => s.openCategories);
  const categories = useMemo(() => accountCategories(account), [account]);
  // the ticks as one text, worked out again only when the lists the messages come from change: a large
  // selection is looked up once per change of its messages, and the menu draws again only when a tick changes
  const tickSelector = useMemo(() => {
    const names = categories.map((c) => c.name);
    let last: readonly unknown[] | null = null;
    let ticks = '[]';
    return (s: MailData) => {
      const page = s.current ? s.lists[listKey(s.current.accountId, s.current.folder)]?.items : undefined;
      const inputs = [s.search?.results, page, s.conversation?.messages, s.current];
      if (last && inputs.every((v, i) => v === last![i])) return ticks;
      last = inputs;
      const known = findKnownMessages(s, refs).filter((m): m is MessageSummary => m !== null);
      ticks = JSON.stringify(tickedCategories(names, known));
      return ticks;
    };
  }, [categories, refs]);
  const tickText = useMail(tickSelector);
  const ticked = useMemo(() => JSON.parse(tickText) as string[], [tickText]);
  return (
    <Menu
      checkedValues={{ categories: ticked }}
      onCheckedValueChange={(_, d) => {
        const now = new Set(d.checkedItems);
        for (const c of categories) {
          const was = ticked.includes(c.name);
          if (now.has(c.name) && !was) void setCategory(refs, c.name, true);
          else if (!now.has(c.name) && was) void setCategory(refs, c.name, false);
        }
      }}
    >
      <MenuTrigger disableButtonEnhancement>{trigger}</MenuTrigger>
      <MenuPopover>
        <MenuList>
          {categories.map((c) => (
            <MenuItemCheckbox key={c.name} name="categories" value={c.name} persistOnClick={false} icon={<CategoryDot color={c.color} big />}>
              <bdi>{categoryLabel(c, lang)}</bdi>
            </MenuItemCheckbox>
          ))}
          {categories.length > 0 && <MenuDivider />}
          <MenuItem onClick={() => openCategories('new', refs)}>{t('newCategory')}</MenuItem>
          <MenuItem onClick={() => openCategories('manage')}>{t('manageCategories')}</MenuItem>
        </MenuList>
      </MenuPopover>
    </Menu>
  );
}

/** One radio group of the palette with a single tab stop; the arrows follow the reading direction. */
export function ColorSwatches({ value, onChange, label }: { value: string; onChange: (color: string) => void; label: string }) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const dark = useIsDark();
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const checked = categoryPalette.findIndex((p) => p.color.toLowerCase() === value.toLowerCase());
  const stop = checked >= 0 ? checked : 0;
  const n = categoryPalette.length;
  const choose = (i: number) => {
    onChange(categoryPalette[i]!.color);
    refs.current[i]?.focus();
  };
  const onKey = (e: KeyboardEvent, i: number) => {
    const forward = lang === 'ar' ? 'ArrowLeft' : 'ArrowRight';
    const back = lang === 'ar' ? 'ArrowRight' : 'ArrowLeft';
    let next: number | null = null;
    if (e.key === 'ArrowDown' || e.key === forward) next = (i + 1) % n;
    else if (e.key === 'ArrowUp' || e.key === back) next = (i - 1 + n) % n;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = n - 1;
    if (next === null) return;
    e.preventDefault();
    choose(next);
  };
  return (
    <div role="radiogroup" aria-label={label} className={styles.swatches}>
      {categoryPalette.map((p, i) => (
        <Tooltip key={p.color} content={t(p.labelKey)} relationship="label">
          <button
            type="button"
            role="radio"
            ref={(el) => {
              refs.current[i] = el;
            }}
            aria-checked={i === checked}
            tabIndex={i === stop ? 0 : -1}
            className={mergeClasses(styles.swatch, i === checked && styles.swatchOn)}
            // the chosen swatch has its own ring; the others an edge that stands out from the surface
            style={{ backgroundColor: p.color, borderColor: i === checked ? undefined : swatchEdge(p.color, dark) }}
            data-color={p.color}
            onClick={() => onChange(p.color)}
            onKeyDown={(e) => onKey(e, i)}
          />
        </Tooltip>
      ))}
    </div>
  );
}
