import { vi } from 'vitest';
import { act, configure, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { Folder, ImportReport, MailJobOptions } from '../../desktop/types';
import { installLastFocusTracker } from '../../shared/ui/focus';
import { renderWithStore } from '../../testing/render_app';
import { account, folder } from '../../testing/store_harness';
import { useMail } from '../store/store_context';
import { useImportExport } from './use_import_export';

// A loaded machine renders the dialog's portal late.
configure({ asyncUtilTimeout: 10000 });
vi.setConfig({ testTimeout: 60000 });

let untrack: () => void = () => {};
beforeEach(() => {
  untrack = installLastFocusTracker(document);
});
afterEach(() => untrack());

// The folder menu's two items, as plain buttons: the menu itself is checked end to end.
const NONE: Folder[] = [];
function Folders() {
  const io = useImportExport();
  const folders = useMail((s) => s.folders.a ?? NONE);
  return (
    <>
      {folders.map((f) => (
        <span key={f.path}>
          <button onClick={() => void io.importMail('a', f)}>{`import ${f.path}`}</button>
          <button onClick={() => void io.exportFolder('a', f)}>{`export ${f.path}`}</button>
        </span>
      ))}
      {io.dialog}
    </>
  );
}

function pane(lang: 'en' | 'ar' = 'en') {
  const h = renderWithStore(<Folders />);
  act(() => {
    h.state().setPrefs({ lang, favorites: [] });
    h.store.setState({
      accounts: [account('a', 'a@example.org')],
      folders: { a: [folder('INBOX'), folder('Projects')] },
      current: { accountId: 'a', folder: 'INBOX' },
    });
  });
  return h;
}

const opener = (kind: 'import' | 'export', path: string) => screen.getByRole('button', { name: `${kind} ${path}` });

// Under jsdom Fluent's focus manager may leave a modal opened over another marked aria-hidden for a while:
// the nested question and its buttons are found with hidden ones included.
async function menu(kind: 'import' | 'export', path: string) {
  const target = opener(kind, path);
  target.focus();
  await userEvent.click(target);
  return screen.findByRole('alertdialog', { hidden: true }, { timeout: 10000 });
}

const options = (call: { args: unknown[] }) => call.args[3] as MailJobOptions;
const status = () => within(screen.getByRole('alertdialog', { hidden: true })).getByRole('status', { hidden: true });
const settle = async <T,>(answer: { resolve: (v: T) => void }, value: T) => {
  await act(async () => {
    answer.resolve(value);
    await new Promise((r) => setTimeout(r, 0));
  });
};

test('import: intro, progress in a live region, then a cancelled file dialog goes back to the intro', async () => {
  const h = pane();
  const dialog = await menu('import', 'Projects');
  expect(await within(dialog).findByRole('heading', { name: 'Import mail' })).toBeInTheDocument();
  await waitFor(() => expect(document.activeElement).toBe(dialog));
  expect(dialog).toHaveAccessibleDescription(/Add the messages of mail files to “\u2068Projects\u2069”\..*up to 512 MB/);
  await userEvent.click(await within(dialog).findByRole('button', { name: 'Choose files…' }));
  const call = h.last('importMail');
  expect(call.args.slice(0, 2)).toEqual(['a', 'Projects']);
  expect(status()).toHaveTextContent('Getting ready…');
  expect(status()).toHaveAttribute('aria-live', 'polite');
  expect(screen.getByRole('progressbar')).toHaveAccessibleName('Getting ready…');
  act(() => options(call).onProgress!(50));
  expect(status()).toHaveTextContent('50 messages handled so far…');
  await settle(call.answer, { imported: 0, skipped: 0, errors: [] });
  expect(await within(dialog).findByRole('button', { name: 'Choose files…' })).toBeInTheDocument();
  expect(within(dialog).queryByText(/imported/)).toBeNull();
  expect(h.calls('listFolders').length).toBeGreaterThan(0);
});

test('Stop and Escape while running ask the job to stop; the dialog waits for its answer', async () => {
  const h = pane();
  const dialog = await menu('import', 'Projects');
  await userEvent.click(await within(dialog).findByRole('button', { name: 'Choose files…' }));
  const call = h.last('importMail');
  const signal = options(call).signal!;
  await userEvent.keyboard('{Escape}');
  expect(signal.aborted).toBe(true);
  expect(screen.getByRole('alertdialog')).toBe(dialog);
  await waitFor(() => expect(status()).toHaveTextContent('Stopping after this batch…'));
  expect(within(dialog).getByRole('button', { name: 'Stop' })).toHaveAttribute('aria-disabled', 'true');
  await settle(call.answer, { imported: 2, skipped: 0, errors: [] });
  await waitFor(() => expect(dialog).toHaveTextContent('Imported 2 messages.'));
  await waitFor(() => expect(dialog).toHaveTextContent('You stopped the import before the end.'));
  await userEvent.click(await within(dialog).findByRole('button', { name: 'Open folder' }));
  expect(h.state().current).toEqual({ accountId: 'a', folder: 'Projects' });
  await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
});

const listed = (n: number) => Array.from({ length: n }, (_, i) => `"m${i}": APPEND failed: NO no`);
test.each<[string, ImportReport, string[], string[]]>([
  ['30 skipped, 20 listed', { imported: 0, skipped: 30, errors: listed(20) }, ['No messages were imported, skipped 30 messages.', '…and 10 more that are not listed'], ['Open folder']],
  ['30 skipped, none listed', { imported: 0, skipped: 30, errors: [] }, ['No messages were imported, skipped 30 messages.'], ['Open folder', 'not listed']],
  [
    'a network stop',
    { imported: 3, skipped: 0, errors: ['Stopped: network error: connection reset'], stoppedBy: 'network error: connection reset' },
    ['Imported 3 messages.', 'The import stopped early: the connection to the mail server was lost. The rest of the messages were not imported.'],
    ['connection reset', 'You stopped'],
  ],
])('the result of %s', async (_name, report, shown, absent) => {
  const h = pane();
  const dialog = await menu('import', 'Projects');
  await userEvent.click(await within(dialog).findByRole('button', { name: 'Choose files…' }));
  await settle(h.last('importMail').answer, report);
  for (const text of shown) await waitFor(() => expect(dialog).toHaveTextContent(text));
  for (const text of absent) expect(dialog).not.toHaveTextContent(text);
  if (report.errors.length === 20) {
    const items = within(within(dialog).getByRole('list', { name: 'Details' })).getAllByRole('listitem');
    expect(items).toHaveLength(20);
    expect(items[0]).not.toHaveAttribute('dir');
  }
});

test('a failed import says why in an alert; Close gives the focus back to where the dialog was opened', async () => {
  const h = pane('ar');
  const dialog = await menu('import', 'Projects');
  await userEvent.click(await within(dialog).findByRole('button', { name: 'اختيار الملفات…' }));
  await act(async () => {
    h.last('importMail').answer.reject({ code: 'busy', message: 'Another import or export is still running' });
    await new Promise((r) => setTimeout(r, 0));
  });
  expect(await within(dialog).findByRole('alert')).toHaveTextContent('هناك عملية استيراد أو تصدير أخرى ما زالت تعمل. انتظر حتى تنتهي.');
  await userEvent.click(await within(dialog).findByRole('button', { name: 'إغلاق' }));
  await waitFor(() => expect(document.activeElement).toBe(opener('import', 'Projects')));
});

describe('export', () => {
  test('a cancelled save dialog closes the dialog without a word', async () => {
    const h = pane();
    await menu('export', 'Projects');
    expect(status()).toHaveTextContent('Getting ready…');
    await settle(h.last('exportFolder').answer, null);
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(h.notices).toEqual([]);
  });

  test.each([
    // Stop pressed after the file was written: the back end kept it, so the count is shown
    [{ stopped: false }, 'Exported 120 messages.'],
    [{ stopped: true }, 'Export stopped. No file was saved.'],
  ])('after Stop the answer %j decides: %s', async (outcome, text) => {
    const h = pane();
    const dialog = await menu('export', 'Projects');
    const call = h.last('exportFolder');
    expect(call.args.slice(0, 3)).toEqual(['a', 'Projects', 'mbox']);
    act(() => options(call).onProgress!(120));
    expect(status()).toHaveTextContent('120 messages written so far…');
    await userEvent.click(await within(dialog).findByRole('button', { name: 'Stop' }));
    expect(options(call).signal!.aborted).toBe(true);
    await settle(call.answer, outcome);
    await waitFor(() => expect(dialog).toHaveTextContent(text));
  });

  test('a burst of progress shows its first count at once and its last one after a short wait', async () => {
    const h = pane();
    await menu('export', 'Projects');
    const call = h.last('exportFolder');
    act(() => {
      for (const n of [50, 100, 150]) options(call).onProgress!(n);
    });
    expect(status()).toHaveTextContent('50 messages written so far…');
    await waitFor(() => expect(status()).toHaveTextContent('150 messages written so far…'));
  });

  test('an answer after its dialog was replaced changes nothing', async () => {
    const h = pane();
    await menu('export', 'Projects');
    const call = h.last('exportFolder');
    const dialog = await menu('import', 'INBOX');
    expect(options(call).signal!.aborted).toBe(true);
    act(() => options(call).onProgress!(5));
    await settle(call.answer, { stopped: true });
    await waitFor(() => expect(dialog).toHaveTextContent('Add the messages of mail files to “\u2068Inbox\u2069”.'));
    expect(within(dialog).getByRole('heading', { hidden: true })).toHaveTextContent('Import mail');
  });

});
