// The state of the import and export dialog, held by the folder pane. One job at a time: a new one aborts the
// earlier call, and an answer that comes after its dialog was closed or replaced changes nothing.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type ReactElement } from 'react';
import type { Folder, ImportReport } from '../../desktop/types';
import { folderLabel } from '../folders/folder_label';
import { useMail, useMailStore } from '../store/store_context';
import { ImportExportDialog } from './import_export_dialog';
import { importErrorText } from './import_texts';

export type JobProgress =
  | { phase: 'intro' }
  | { phase: 'running'; done: number | null; stopping: boolean }
  | { phase: 'imported'; report: ImportReport; stopped: boolean }
  | { phase: 'exported'; count: number; stopped: boolean }
  | { phase: 'failed'; message: string };

export interface ImportExportJob {
  kind: 'import' | 'export';
  accountId: string;
  folderName: string;
  folderPath: string;
  progress: JobProgress;
}

const pause = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// A progress count draws the dialog again, and the engine paints the window again: at most twice a
// second, the latest count shown when the wait is over, so the page's drawing does not take processor
// time from the job it reports.
const PROGRESS_INTERVAL_MS = 500;
function throttled(show: (done: number) => void): (done: number) => void {
  let shownAt = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let latest = 0;
  return (done) => {
    latest = done;
    if (timer !== null) return;
    const wait = shownAt + PROGRESS_INTERVAL_MS - performance.now();
    if (wait <= 0) {
      shownAt = performance.now();
      show(done);
      return;
    }
    timer = setTimeout(() => {
      timer = null;
      shownAt = performance.now();
      show(latest);
    }, wait);
  };
}

// The job lives outside React state: a change draws the dialog again, not the folder pane that holds it
// (a pane of many folders, drawn for every count while the job runs).
interface JobStore {
  job: ImportExportJob | null;
  /** the last job that was not null, so the dialog keeps its content while it animates closed */
  shown: ImportExportJob | null;
  listeners: Set<() => void>;
}

function jobStore(): JobStore {
  return { job: null, shown: null, listeners: new Set() };
}

interface HostProps {
  jobs: JobStore;
  onStart: () => void;
  onStop: () => void;
  onDismiss: () => void;
  onOpenFolder: () => void;
}

function ImportExportDialogHost({ jobs, ...handlers }: HostProps) {
  const lang = useMail((s) => s.prefs.lang);
  const subscribe = useCallback(
    (listener: () => void) => {
      jobs.listeners.add(listener);
      return () => {
        jobs.listeners.delete(listener);
      };
    },
    [jobs],
  );
  const job = useSyncExternalStore(subscribe, () => jobs.job);
  return <ImportExportDialog open={job !== null} job={job ?? jobs.shown} lang={lang} {...handlers} />;
}

type JobUpdate = (token: number, change: (j: ImportExportJob) => ImportExportJob | null) => void;

/** The running job's count, throttled. */
function progressOf(update: JobUpdate, token: number): (done: number) => void {
  return throttled((done) =>
    update(token, (cur) => (cur.progress.phase === 'running' ? { ...cur, progress: { ...cur.progress, done } } : cur)),
  );
}

export function useImportExport(): {
  importMail: (accountId: string, folder: Folder) => Promise<void>;
  exportFolder: (accountId: string, folder: Folder) => Promise<void>;
  dialog: ReactElement;
} {
  const store = useMailStore();
  const [jobs] = useState(jobStore);
  const controller = useRef<AbortController | null>(null);
  // Which dialog an update belongs to: bumped whenever a dialog opens or closes.
  const run = useRef(0);

  const put = useCallback(
    (next: ImportExportJob | null) => {
      jobs.job = next;
      if (next) jobs.shown = next;
      for (const listener of [...jobs.listeners]) listener();
    },
    [jobs],
  );
  const update = useCallback(
    (token: number, change: (j: ImportExportJob) => ImportExportJob | null) => {
      if (token !== run.current || !jobs.job) return;
      put(change(jobs.job));
    },
    [jobs, put],
  );
  const freshController = () => {
    controller.current?.abort();
    const c = new AbortController();
    controller.current = c;
    return c;
  };

  useEffect(() => () => controller.current?.abort(), []);

  const importMail = useCallback(
    async (accountId: string, folder: Folder) => {
      if (!store.getState().api) return;
      await pause();
      controller.current?.abort();
      controller.current = null;
      run.current += 1;
      put({ kind: 'import', accountId, folderName: folderLabel(folder, store.getState().t), folderPath: folder.path, progress: { phase: 'intro' } });
    },
    [store, put],
  );

  const start = useCallback(async () => {
    const j = jobs.job;
    const api = store.getState().api;
    if (!j || j.kind !== 'import' || j.progress.phase !== 'intro' || !api) return;
    const c = freshController();
    const token = ++run.current;
    put({ ...j, progress: { phase: 'running', done: null, stopping: false } });
    const onProgress = progressOf(update, token);
    try {
      const report = await api.importMail(j.accountId, j.folderPath, null, { signal: c.signal, onProgress });
      const empty = report.imported === 0 && report.skipped === 0 && report.errors.length === 0;
      update(token, (cur) => ({
        ...cur,
        progress: empty ? { phase: 'intro' } : { phase: 'imported', report, stopped: c.signal.aborted },
      }));
    } catch (err) {
      update(token, (cur) => ({ ...cur, progress: { phase: 'failed', message: importErrorText(err, store.getState().t) } }));
    }
    const s = store.getState();
    void s.refreshFolders(j.accountId);
    if (s.current?.accountId === j.accountId && s.current.folder === j.folderPath) void s.refreshList(j.accountId, j.folderPath);
  }, [store, put, update]);

  const exportFolder = useCallback(
    async (accountId: string, folder: Folder) => {
      const api = store.getState().api;
      if (!api) return;
      await pause();
      const c = freshController();
      const token = ++run.current;
      put({
        kind: 'export',
        accountId,
        folderName: folderLabel(folder, store.getState().t),
        folderPath: folder.path,
        progress: { phase: 'running', done: null, stopping: false },
      });
      let last: number | null = null;
      const show = progressOf(update, token);
      const onProgress = (done: number) => {
        last = done;
        show(done);
      };
      try {
        const outcome = await api.exportFolder(accountId, folder.path, 'mbox', { signal: c.signal, onProgress });
        // No answer record: the save dialog was cancelled. The back end says itself whether the file was
        // kept, since a Stop pressed after its last step changes nothing on disk.
        if (outcome === null || typeof outcome !== 'object') {
          if (token === run.current) {
            run.current += 1;
            put(null);
          }
          return;
        }
        const count: number = last ?? 0;
        update(token, (cur) => ({ ...cur, progress: { phase: 'exported', count, stopped: outcome.stopped === true } }));
      } catch (err) {
        update(token, (cur) => ({ ...cur, progress: { phase: 'failed', message: importErrorText(err, store.getState().t) } }));
      }
    },
    [store, put, update],
  );

  const stop = useCallback(() => {
    const j = jobs.job;
    if (!j || j.progress.phase !== 'running') return;
    controller.current?.abort();
    put({ ...j, progress: { ...j.progress, stopping: true } });
  }, [put]);

  const dismiss = useCallback(() => {
    const j = jobs.job;
    if (!j) return;
    if (j.progress.phase === 'running') {
      stop();
      return;
    }
    run.current += 1;
    put(null);
  }, [put, stop]);

  const openFolder = useCallback(() => {
    const j = jobs.job;
    if (!j) return;
    store.getState().selectFolder(j.accountId, j.folderPath);
    run.current += 1;
    put(null);
  }, [store, put]);

  const onStart = useCallback(() => void start(), [start]);
  const dialog = (
    <ImportExportDialogHost jobs={jobs} onStart={onStart} onStop={stop} onDismiss={dismiss} onOpenFolder={openFolder} />
  );
  return { importMail, exportFolder, dialog };
}
