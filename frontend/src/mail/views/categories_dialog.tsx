// The dialog that creates a category (and puts the chosen messages into it) or manages the account's list.
import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Field,
  Input,
  Popover,
  PopoverSurface,
  PopoverTrigger,
  Text,
  Tooltip,
  makeStyles,
  tokens,
} from '@fluentui/react-components';
import { DeleteRegular } from '@fluentui/react-icons/svg/delete';
import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { isolateAuto } from '../../shared/format/bidi';
import { formatNumber } from '../../shared/format/format_number';
import { useFocusOnOpen, useRestoreFocus } from '../../shared/ui/focus';
import { useLang, useT } from '../../shared/ui/use_t';
import { accountCategories, categoryLabel, isCategoryNameTaken, NEW_CATEGORY_COLOR, type Category } from '../categories/categories';
import { categoryKeyword, categoryRoom, isValidCategoryName } from '../categories/category_keyword';
import { folderLabel } from '../folders/folder_label';
import { useMail } from '../store/store_context';
import { CategoryDot, ColorSwatches } from './category_views';

const useStyles = makeStyles({
  form: { display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalM },
  list: { listStyle: 'none', margin: 0, padding: 0, display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalS },
  row: { display: 'flex', alignItems: 'flex-start', gap: tokens.spacingHorizontalS },
  name: { flexGrow: 1 },
  room: { fontSize: tokens.fontSizeBase200, color: tokens.colorNeutralForeground3, whiteSpace: 'nowrap' },
  over: { color: tokens.colorPaletteRedForeground1 },
  hint: { display: 'block', color: tokens.colorNeutralForeground2, marginBottom: tokens.spacingVerticalS },
  section: { marginTop: tokens.spacingVerticalL, display: 'flex', flexDirection: 'column', gap: tokens.spacingVerticalS },
});

/** Name and colour of a new category; the add action says whether it was kept. */
function NewCategoryForm({
  formId,
  add,
  focusName,
  showSubmit,
}: {
  formId: string;
  add: (c: { name: string; color: string }) => Promise<boolean>;
  focusName?: boolean;
  showSubmit?: boolean;
}) {
  const styles = useStyles();
  const t = useT();
  const [name, setName] = useState('');
  const [color, setColor] = useState(NEW_CATEGORY_COLOR);
  const [error, setError] = useState<string | null>(null);
  const busy = useRef(false);
  const nameRef = useFocusOnOpen<HTMLInputElement>(!!focusName);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy.current) return;
    const trimmed = name.trim();
    if (trimmed === '') return setError(t('categoryNameRequired'));
    if (!isValidCategoryName(trimmed)) return setError(t('categoryTooLong'));
    busy.current = true;
    try {
      if (await add({ name: trimmed, color })) setName('');
    } finally {
      busy.current = false;
    }
  };
  return (
    <form id={formId} className={styles.form} onSubmit={(e) => void submit(e)}>
      <Field label={t('categoryName')} validationMessage={error ?? undefined} validationState={error ? 'error' : 'none'}>
        <Input
          ref={nameRef}
          dir="auto"
          value={name}
          onChange={(_, d) => {
            setName(d.value);
            setError(null);
          }}
        />
      </Field>
      <Field label={t('categoryColor')}>
        <ColorSwatches value={color} onChange={setColor} label={t('categoryColor')} />
      </Field>
      {showSubmit && (
        <div>
          <Button type="submit">{t('categoryCreate')}</Button>
        </div>
      )}
    </form>
  );
}

function CategoryRow({ accountId, category, list }: { accountId: string; category: Category; list: readonly Category[] }) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const label = categoryLabel(category, lang);
  const saveCategories = useMail((s) => s.saveCategories);
  const renameCategory = useMail((s) => s.renameCategory);
  const [text, setText] = useState(label);
  const [error, setError] = useState<string | null>(null);
  const [colorOpen, setColorOpen] = useState(false);
  useEffect(() => setText(label), [label]);
  const room = categoryRoom(text.trim());
  const commit = async () => {
    const trimmed = text.trim();
    if (trimmed === label || trimmed === category.name) {
      setText(label);
      setError(null);
      return;
    }
    if (trimmed === '') return setError(t('categoryNameRequired'));
    if (!isValidCategoryName(trimmed)) return setError(t('categoryTooLong'));
    if (isCategoryNameTaken(list, trimmed, lang, category)) return setError(t('categoryExists', { name: isolateAuto(trimmed) }));
    setError(null);
    if (!(await renameCategory(accountId, category.name, trimmed))) setError(t('categoryInvalid'));
  };
  return (
    <li className={styles.row} data-category-row={category.name}>
      <Popover open={colorOpen} onOpenChange={(_, d) => setColorOpen(d.open)} trapFocus>
        <PopoverTrigger disableButtonEnhancement>
          <Tooltip content={t('categoryColorOf', { name: label })} relationship="label">
            <Button appearance="subtle" icon={<CategoryDot color={category.color} big />} />
          </Tooltip>
        </PopoverTrigger>
        <PopoverSurface>
          <ColorSwatches
            value={category.color}
            label={t('categoryColorOf', { name: label })}
            onChange={(color) => {
              setColorOpen(false);
              void saveCategories(
                accountId,
                list.map((c) => (c === category ? { ...c, color } : c)),
              );
            }}
          />
        </PopoverSurface>
      </Popover>
      <Field className={styles.name} validationMessage={error ?? undefined} validationState={error ? 'error' : 'none'}>
        <Input
          dir="auto"
          aria-label={t('categoryNameOf', { name: label })}
          value={text}
          onChange={(_, d) => {
            setText(d.value);
            setError(null);
          }}
          onBlur={() => void commit()}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void commit();
            }
          }}
          contentAfter={
            room < 6 ? (
              <span className={room < 0 ? `${styles.room} ${styles.over}` : styles.room} data-room={room}>
                {room < 0 ? t('categoryRoomOver', { n: formatNumber(-room, lang) }) : t('categoryRoomLeft', { n: formatNumber(room, lang) })}
              </span>
            ) : undefined
          }
        />
      </Field>
      <Tooltip content={t('categoryDelete', { name: label })} relationship="label">
        <Button
          appearance="subtle"
          icon={<DeleteRegular />}
          onClick={() => void saveCategories(accountId, list.filter((c) => c !== category))}
        />
      </Tooltip>
    </li>
  );
}

export function CategoriesDialog() {
  const styles = useStyles();
  const t = useT();
  const dialog = useMail((s) => s.categoriesDialog);
  const account = useMail((s) => s.accounts.find((a) => a.id === s.categoriesDialog?.accountId));
  const openFolder = useMail((s) =>
    s.current && s.current.accountId === s.categoriesDialog?.accountId
      ? (s.folders[s.current.accountId] ?? []).find((f) => f.path === s.current!.folder)
      : undefined,
  );
  const closeCategories = useMail((s) => s.closeCategories);
  const addCategory = useMail((s) => s.addCategory);
  const setCategory = useMail((s) => s.setCategory);
  const formId = useId();
  const open = dialog !== null;
  useRestoreFocus(open);
  if (!dialog) return null;
  const list = accountCategories(account);
  const accountId = dialog.accountId;
  const title = dialog.mode === 'new' ? t('newCategoryTitle') : t('manageCategoriesTitle');
  return (
    <Dialog open modalType="modal" onOpenChange={(_, d) => !d.open && closeCategories()}>
      <DialogSurface aria-label={title}>
        <DialogBody>
          <DialogTitle>{title}</DialogTitle>
          <DialogContent>
            {dialog.mode === 'new' ? (
              <NewCategoryForm
                formId={formId}
                focusName
                add={async (c) => {
                  if (!(await addCategory(accountId, c))) return false;
                  if (dialog.apply.length > 0) await setCategory(dialog.apply, c.name, true);
                  closeCategories();
                  return true;
                }}
              />
            ) : (
              <>
                <Text as="p" className={styles.hint}>
                  {openFolder ? t('categoryRenameHint', { folder: isolateAuto(folderLabel(openFolder, t)) }) : t('categoryRenameHintNoFolder')}
                </Text>
                <Text as="p" className={styles.hint}>
                  {t('categoryDeleteHint')}
                </Text>
                {list.length === 0 ? (
                  <Text as="p">{t('categoriesEmpty')}</Text>
                ) : (
                  <ul className={styles.list} aria-label={t('categoriesLabel')}>
                    {list.map((c) => (
                      <CategoryRow key={categoryKeyword(c.name)} accountId={accountId} category={c} list={list} />
                    ))}
                  </ul>
                )}
                <section className={styles.section} aria-label={t('categoryAddRow')}>
                  <Text as="h3" weight="semibold">
                    {t('categoryAddRow')}
                  </Text>
                  <NewCategoryForm formId={formId} showSubmit add={(c) => addCategory(accountId, c)} />
                </section>
              </>
            )}
          </DialogContent>
          <DialogActions>
            {dialog.mode === 'new' ? (
              <>
                <Button appearance="primary" type="submit" form={formId}>
                  {t('categoryCreate')}
                </Button>
                <Button onClick={closeCategories}>{t('cancel')}</Button>
              </>
            ) : (
              <Button onClick={closeCategories}>{t('close')}</Button>
            )}
          </DialogActions>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}
