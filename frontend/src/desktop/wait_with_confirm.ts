export const CONFIRM_INTERVAL_MS = 15000;

/** Answers true to stop waiting. The signal fires when the work ends first, so a dialog can close itself. */
export type Confirm = (signal: AbortSignal) => Promise<boolean> | boolean;

/**
 * Waits for the work, asking after each interval whether to stop waiting. Never fails: a failed work
 * counts as finished and a failed confirmation as yes. Without a confirmation it waits one interval at most.
 */
export async function waitWithConfirm(
  work: () => unknown,
  confirm?: Confirm,
  interval: number = CONFIRM_INTERVAL_MS,
): Promise<void> {
  let finished = false;
  const ended = new AbortController();
  const done = new Promise<void>((resolve) => {
    ended.signal.addEventListener('abort', () => resolve(), { once: true });
  });
  const finish = () => {
    finished = true;
    ended.abort();
  };
  try {
    Promise.resolve(work()).then(finish, finish);
  } catch {
    finish();
  }

  for (;;) {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const elapsed = new Promise<void>((resolve) => {
      timer = setTimeout(resolve, interval);
    });
    await Promise.race([done, elapsed]);
    clearTimeout(timer);
    if (finished || !confirm) return;

    let stop: boolean;
    try {
      const answer = Promise.resolve().then(() => confirm(ended.signal));
      stop = (await Promise.race([done.then(() => true), answer])) !== false;
    } catch {
      return;
    }
    if (finished || stop) return;
  }
}
