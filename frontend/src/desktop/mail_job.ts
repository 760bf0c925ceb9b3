import type { DesktopShim } from './shim';
import type { MailJob, MailJobOptions } from './types';

export const MAIL_JOB_PROGRESS_EVENT = 'mail-job-progress';

/** Runs one import or export with its progress reports and its cancel button wired to the back end. */
export async function runMailJob<T>(
  shim: DesktopShim,
  job: MailJob,
  options: MailJobOptions | undefined,
  call: () => Promise<T>,
): Promise<T> {
  const onProgress = options?.onProgress;
  const signal = options?.signal;
  const stopListening = onProgress
    ? shim.listen(MAIL_JOB_PROGRESS_EVENT, (payload) => {
        const p = payload as { job?: unknown; done?: unknown } | null;
        if (p && p.job === job && typeof p.done === 'number') onProgress(p.done);
      })
    : null;
  // The job reads the cancel flag at its own check points; its answer still arrives.
  const onAbort = () => {
    shim.invoke('cancel_mail_job').catch((err) => console.error('cancel_mail_job failed', err));
  };
  signal?.addEventListener('abort', onAbort, { once: true });
  try {
    return await call();
  } finally {
    signal?.removeEventListener('abort', onAbort);
    stopListening?.();
  }
}
