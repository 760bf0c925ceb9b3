import { FakeShim, flush } from './fake_shim';
import { PopOutHost, type CloseReason } from './pop_out_host';

function setup() {
  const shim = new FakeShim();
  return { shim, host: new PopOutHost(shim) };
}

async function openOne(shim: FakeShim, host: PopOutHost, id: string) {
  const opened = host.open(id, 'Title', () => `state-${id}`);
  await flush();
  shim.pending('compose_open').resolve(null);
  await expect(opened).resolves.toBe(true);
}

afterEach(() => {
  vi.useRealTimers();
});

describe('PopOutHost open, focus and hand-off', () => {
  it('open sends the hand-off text from the state function and remembers the id', async () => {
    const { shim, host } = setup();
    expect(shim.listenerCount('compose-closed')).toBe(0);
    const opened = host.open('c1', 'Draft', async () => 'payload');
    expect(shim.listenerCount('compose-closed')).toBe(1);
    await flush();
    expect(shim.pending('compose_open').args).toEqual({ id: 'c1', title: 'Draft', state: 'payload' });
    shim.pending('compose_open').resolve(null);
    await expect(opened).resolves.toBe(true);
    expect(host.openCount).toBe(1);
    await openOne(shim, host, 'c2');
    // One listener for the life of the page.
    expect(shim.listenerCount('compose-closed')).toBe(1);
  });

  it.each([
    ['the command fails', (shim: FakeShim) => shim.pending('compose_open').reject({ code: 'busy', message: 'x' }), () => 's'],
    ['the state function throws', () => {}, () => {
      throw new Error('bad state');
    }],
  ])('open answers false and keeps the set when %s', async (_name, fail, state) => {
    const { shim, host } = setup();
    const opened = host.open('c1', 'T', state);
    await flush();
    fail(shim);
    await expect(opened).resolves.toBe(false);
    expect(host.openCount).toBe(0);
  });

  it.each([
    ['succeeds', true],
    ['fails', false],
  ])('focus answers whether compose_focus %s', async (_name, ok) => {
    const { shim, host } = setup();
    const focused = host.focus('c1');
    const call = shim.pending('compose_focus');
    expect(call.args).toEqual({ id: 'c1' });
    if (ok) call.resolve(null);
    else call.reject({ code: 'notFound', message: 'The message window is not open' });
    await expect(focused).resolves.toBe(ok);
  });

  it('take answers the parked text or null; notify passes failures on', async () => {
    const { shim, host } = setup();
    const first = host.take('c1');
    expect(shim.pending('compose_take').args).toEqual({ id: 'c1' });
    shim.pending('compose_take').resolve('text');
    await expect(first).resolves.toBe('text');
    const second = host.take('c1');
    shim.pending('compose_take').resolve(null);
    await expect(second).resolves.toBeNull();

    const reported = host.notify({ kind: 'sent' });
    expect(shim.pending('compose_notify').args).toEqual({ event: { kind: 'sent' } });
    shim.pending('compose_notify').reject({ code: 'tooLarge', message: 'big' });
    await expect(reported).rejects.toEqual({ code: 'tooLarge', message: 'big' });
  });

  it('setTitle and close invoke their commands and swallow failures', async () => {
    const { shim, host } = setup();
    const titled = host.setTitle('Subject');
    const closed = host.close();
    expect(shim.pending('compose_set_title').args).toEqual({ title: 'Subject' });
    shim.pending('compose_set_title').reject('refused');
    shim.pending('compose_close').reject({ code: 'forbidden', message: 'no' });
    await expect(titled).resolves.toBeUndefined();
    await expect(closed).resolves.toBeUndefined();
  });

  it('listen passes id and event of each compose report until stopped', () => {
    const { shim, host } = setup();
    const seen = vi.fn();
    const stop = host.listen(seen);
    shim.emit('compose-event', { id: 'c1', event: { kind: 'draft' } });
    shim.emit('compose-event', { event: 'no id' });
    stop();
    shim.emit('compose-event', { id: 'c2', event: null });
    expect(seen.mock.calls).toEqual([['c1', { kind: 'draft' }]]);
  });
});

describe('PopOutHost closeAll', () => {
  it('returns at once without asking when nothing is open', async () => {
    const { shim, host } = setup();
    await host.closeAll();
    expect(shim.commands()).toEqual([]);
  });

  it('waits until every opened window reported closing', async () => {
    const { shim, host } = setup();
    await openOne(shim, host, 'c1');
    await openOne(shim, host, 'c2');
    let done = false;
    const closing = host.closeAll().then(() => (done = true));
    await flush();
    expect(shim.pending('compose_request_close').args).toEqual({});
    shim.pending('compose_request_close').resolve(null);
    shim.emit('compose-closed', 'c2');
    shim.emit('compose-closed', 'unknown');
    await flush();
    expect(done).toBe(false);
    shim.emit('compose-closed', 'c1');
    await closing;
    expect(host.openCount).toBe(0);
  });

  it('gives up after 20 s when a window never answers, keeping its id', async () => {
    vi.useFakeTimers();
    const { shim, host } = setup();
    await openOne(shim, host, 'c1');
    let done = false;
    const closing = host.closeAll().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(19999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await closing;
    expect(host.openCount).toBe(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('clears its timer when the windows close first', async () => {
    vi.useFakeTimers();
    const { shim, host } = setup();
    await openOne(shim, host, 'c1');
    const closing = host.closeAll();
    shim.emit('compose-closed', 'c1');
    await closing;
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('PopOutHost guardClose', () => {
  function guarded() {
    const { shim, host } = setup();
    const answers: Array<(ok: boolean) => void> = [];
    const reasons: CloseReason[] = [];
    const handler = (reason: CloseReason) =>
      new Promise<boolean>((resolve) => {
        reasons.push(reason);
        answers.push(resolve);
      });
    const stop = host.guardClose(handler);
    return { shim, reasons, answers, stop };
  }

  it('closes through the back end when the handler agrees', async () => {
    const { shim, reasons, answers } = guarded();
    shim.requestClose();
    expect(reasons).toEqual(['user']);
    answers[0]!(true);
    await flush();
    expect(shim.pending('compose_close').args).toEqual({});
  });

  it('keeps the window when the handler says no', async () => {
    const { shim, answers } = guarded();
    shim.requestClose();
    answers[0]!(false);
    await flush();
    expect(shim.commands()).toEqual([]);
  });

  it('ignores further user requests while one is handled, and takes them again afterwards', async () => {
    const { shim, reasons, answers } = guarded();
    shim.requestClose();
    shim.requestClose();
    expect(reasons).toEqual(['user']);
    answers[0]!(false);
    await flush();
    shim.requestClose();
    expect(reasons).toEqual(['user', 'user']);
  });

  it('clears the user guard when closing fails', async () => {
    const { shim, reasons, answers } = guarded();
    shim.requestClose();
    answers[0]!(true);
    await flush();
    shim.pending('compose_close').reject({ code: 'app', message: 'gone' });
    await flush();
    shim.requestClose();
    expect(reasons).toEqual(['user', 'user']);
  });

  it('handles the main window request as "app" even while a user request is open', async () => {
    const { shim, reasons, answers } = guarded();
    shim.requestClose();
    shim.emit('compose-close-request');
    expect(reasons).toEqual(['user', 'app']);
    answers[1]!(true);
    await flush();
    expect(shim.commands()).toEqual(['compose_close']);
  });

  it('the returned function removes both listeners', () => {
    const { shim, reasons, stop } = guarded();
    stop();
    shim.requestClose();
    shim.emit('compose-close-request');
    expect(reasons).toEqual([]);
    expect(shim.closeHandlerCount).toBe(0);
    expect(shim.listenerCount('compose-close-request')).toBe(0);
  });
});
