import { BRIDGE_UNAVAILABLE, createShim, type ShellPageApi, type ShimHost } from './shim';

// A stand-in of the page API the shell installs: it records calls and delivers events as {event, payload}.
function fakePageApi(answer: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const listeners = new Map<string, Set<(m: { event: string; payload: unknown }) => void>>();
  const stops: string[] = [];
  const closeHandlers = new Set<() => void>();
  const api: ShellPageApi = {
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      return answer(cmd, args);
    },
    listen: (event, fn) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (m: { event: string; payload: unknown }) => fn(m);
      listeners.get(event)!.add(entry);
      return () => {
        stops.push(event);
        listeners.get(event)!.delete(entry);
      };
    },
    onCloseRequested: (fn) => {
      closeHandlers.add(fn);
      return () => void closeHandlers.delete(fn);
    },
    notificationPermission: async () => 'granted',
  };
  const deliver = (event: string, payload: unknown) => {
    for (const fn of [...(listeners.get(event) ?? [])]) fn({ event, payload });
  };
  return { api, calls, deliver, stops, closeHandlers };
}

describe('shim over the shell page API', () => {
  it('passes commands and arguments, {} when there are none, and answers the value', async () => {
    const page = fakePageApi(async (cmd) => (cmd === 'list_accounts' ? [{ id: 'a' }] : undefined));
    const shim = createShim({ __VELOMIR__: page.api });
    await expect(shim.invoke('list_accounts')).resolves.toEqual([{ id: 'a' }]);
    await expect(shim.invoke('remove_account', { accountId: 'a' })).resolves.toBeNull();
    expect(page.calls).toEqual([
      ['list_accounts', {}],
      ['remove_account', { accountId: 'a' }],
    ]);
  });

  it.each([
    ['a CommandError', { code: 'notFound', message: 'Unknown account' }],
    ['a shell refusal text', 'Command x not allowed on window print-1'],
  ])('rejects with %s unchanged', async (_name, error) => {
    const shim = createShim({ __VELOMIR__: fakePageApi(() => Promise.reject(error)).api });
    await expect(shim.invoke('x')).rejects.toBe(error);
  });

  it('hands listeners the payload alone, and stops once', () => {
    const page = fakePageApi(async () => null);
    const shim = createShim({ __VELOMIR__: page.api });
    const seen = vi.fn();
    const stop = shim.listen('mail-event', seen);
    page.deliver('mail-event', { type: 'newMail' });
    page.deliver('compose-closed', 'c1');
    stop();
    stop();
    page.deliver('mail-event', { type: 'syncState' });
    expect(seen.mock.calls).toEqual([[{ type: 'newMail' }]]);
    expect(page.stops).toEqual(['mail-event']);
  });

  it('passes close interception and the notification permission through', async () => {
    const page = fakePageApi(async () => null);
    const shim = createShim({ __VELOMIR__: page.api });
    const onClose = vi.fn();
    const stop = shim.onCloseRequested(onClose);
    for (const fn of page.closeHandlers) fn();
    expect(onClose).toHaveBeenCalledTimes(1);
    stop();
    expect(page.closeHandlers.size).toBe(0);
    await expect(shim.notificationPermission()).resolves.toBe('granted');
    await expect(shim.requestNotificationPermission()).resolves.toBe('granted');
  });

  it('outside the shell calls fail with a reason and nothing else breaks', async () => {
    const host: ShimHost = {};
    const shim = createShim(host);
    await expect(shim.invoke('list_accounts')).rejects.toBe(BRIDGE_UNAVAILABLE);
    expect(() => shim.listen('mail-event', () => {})()).not.toThrow();
    expect(() => shim.onCloseRequested(() => {})()).not.toThrow();
    await expect(shim.notificationPermission()).resolves.toBe('denied');
    // The page API is looked up at each use.
    host.__VELOMIR__ = fakePageApi(async () => 7).api;
    await expect(shim.invoke('smtp_limits')).resolves.toBe(7);
  });
});
