import { DesktopMailApi } from './desktop_mail_api';
import { FakeShim, flush } from './fake_shim';
import { waitWithConfirm } from './wait_with_confirm';

// Fake timers stand in for the 15 s interval, so nothing here waits for real time.
beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}

function deferred<T = void>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function track(p: Promise<unknown>) {
  const state = { done: false };
  p.then(() => (state.done = true));
  return state;
}

describe('waitWithConfirm', () => {
  it.each([
    ['succeeds', (d: Deferred<void>) => d.resolve()],
    ['fails', (d: Deferred<void>) => d.reject(new Error('send failed'))],
  ])('returns as soon as the work %s, without asking', async (_name, end) => {
    const work = deferred();
    const confirm = vi.fn(async () => true);
    const wait = track(waitWithConfirm(() => work.promise, confirm));
    await vi.advanceTimersByTimeAsync(5000);
    expect(wait.done).toBe(false);
    end(work);
    await vi.advanceTimersByTimeAsync(0);
    expect(wait.done).toBe(true);
    expect(confirm).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('counts a work that throws at once as finished', async () => {
    const wait = track(
      waitWithConfirm(() => {
        throw new Error('boom');
      }),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(wait.done).toBe(true);
  });

  it('waits one interval at most without a confirmation', async () => {
    const wait = track(waitWithConfirm(() => new Promise(() => {})));
    await vi.advanceTimersByTimeAsync(14999);
    expect(wait.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(wait.done).toBe(true);
  });

  it('asks after each interval; "keep waiting" waits a full interval more, "quit" ends the wait', async () => {
    const answers: Array<Deferred<boolean>> = [];
    const confirm = vi.fn(() => {
      const d = deferred<boolean>();
      answers.push(d);
      return d.promise;
    });
    const work = vi.fn(() => new Promise(() => {}));
    const wait = track(waitWithConfirm(work, confirm));
    await vi.advanceTimersByTimeAsync(15000);
    expect(confirm).toHaveBeenCalledTimes(1);
    // The dialog may stay open for long; no second question meanwhile.
    await vi.advanceTimersByTimeAsync(60000);
    expect(confirm).toHaveBeenCalledTimes(1);
    answers[0]!.resolve(false);
    await vi.advanceTimersByTimeAsync(14999);
    expect(confirm).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(confirm).toHaveBeenCalledTimes(2);
    expect(wait.done).toBe(false);
    answers[1]!.resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(wait.done).toBe(true);
    expect(work).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['the confirmation fails', async (d: Deferred<boolean>) => d.reject(new Error('dialog'))],
    ['the work ends while asking', async (_d: Deferred<boolean>, work: Deferred<void>) => work.resolve()],
  ])('returns when %s', async (_name, act) => {
    const work = deferred();
    const answer = deferred<boolean>();
    let signal: AbortSignal | undefined;
    const wait = track(
      waitWithConfirm(
        () => work.promise,
        (s) => {
          signal = s;
          return answer.promise;
        },
      ),
    );
    await vi.advanceTimersByTimeAsync(15000);
    expect(signal?.aborted).toBe(false);
    await act(answer, work);
    await vi.advanceTimersByTimeAsync(0);
    expect(wait.done).toBe(true);
  });

  it('tells an open confirmation that the work has ended', async () => {
    const work = deferred();
    let signal: AbortSignal | undefined;
    void waitWithConfirm(
      () => work.promise,
      (s) => {
        signal = s;
        return new Promise<boolean>(() => {});
      },
    );
    await vi.advanceTimersByTimeAsync(15000);
    work.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(signal?.aborted).toBe(true);
  });
});

describe('beforeClose', () => {
  function setup() {
    const shim = new FakeShim();
    const api = new DesktopMailApi(shim);
    return { shim, api };
  }

  it('holds the close until the work ends, then destroys the window', async () => {
    const { shim, api } = setup();
    const work = deferred();
    const workFn = vi.fn(() => work.promise);
    api.beforeClose(workFn);
    shim.requestClose();
    expect(workFn).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(shim.commands()).toEqual([]);
    work.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(shim.pending('shell:destroy_window').args).toEqual({});
  });

  it('keeps the window when the work answers false, and a later close runs the work again', async () => {
    const { shim, api } = setup();
    const answers = [false, true];
    const workFn = vi.fn(async () => answers.shift());
    api.beforeClose(workFn);
    shim.requestClose();
    await vi.advanceTimersByTimeAsync(0);
    expect(shim.commands()).toEqual([]);
    shim.requestClose();
    await vi.advanceTimersByTimeAsync(0);
    expect(workFn).toHaveBeenCalledTimes(2);
    expect(shim.commands()).toEqual(['shell:destroy_window']);
  });

  it('ignores a second close while the first is waiting, and runs the work once', async () => {
    const { shim, api } = setup();
    const work = deferred();
    const workFn = vi.fn(() => work.promise);
    const confirm = vi.fn(async () => false);
    api.beforeClose(workFn, confirm);
    shim.requestClose();
    await vi.advanceTimersByTimeAsync(3000);
    shim.requestClose();
    await vi.advanceTimersByTimeAsync(15000);
    expect(workFn).toHaveBeenCalledTimes(1);
    expect(confirm).toHaveBeenCalledTimes(1);
    work.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(shim.commands()).toEqual(['shell:destroy_window']);
  });

  it('takes a new close request after destroying failed', async () => {
    const { shim, api } = setup();
    const workFn = vi.fn(async () => {});
    api.beforeClose(workFn);
    shim.requestClose();
    await flush();
    shim.pending('shell:destroy_window').reject('window gone');
    await flush();
    shim.requestClose();
    await flush();
    expect(workFn).toHaveBeenCalledTimes(2);
    expect(shim.commands()).toEqual(['shell:destroy_window', 'shell:destroy_window']);
  });

  it('the returned function stops the interception', () => {
    const { shim, api } = setup();
    const stop = api.beforeClose(async () => {});
    expect(shim.closeHandlerCount).toBe(1);
    stop();
    expect(shim.closeHandlerCount).toBe(0);
  });
});
