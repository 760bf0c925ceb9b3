import { flush } from './fake_shim';
import {
  BRIDGE_UNAVAILABLE,
  CLOSE_REQUESTED_EVENT,
  INVALID_REPLY,
  createShim,
  type EventEntry,
  type ShimHost,
} from './shim';

function fakeHost(reply: (message: unknown) => unknown) {
  const posted: unknown[] = [];
  const host: ShimHost = {
    webkit: {
      messageHandlers: {
        velomir: {
          postMessage: async (message: unknown) => {
            posted.push(message);
            return reply(message);
          },
        },
      },
    },
  };
  const shim = createShim(host);
  const entry = () => (host as { __velomir: EventEntry }).__velomir;
  return { host, shim, posted, entry };
}

describe('shim calls', () => {
  it('posts {cmd, args} to the velomir handler, with {} for no arguments', async () => {
    const { shim, posted } = fakeHost(() => ({ ok: true, value: 1 }));
    await shim.invoke('list_accounts');
    await shim.invoke('get_message', { accountId: 'A', uid: 3 });
    expect(posted).toEqual([
      { cmd: 'list_accounts', args: {} },
      { cmd: 'get_message', args: { accountId: 'A', uid: 3 } },
    ]);
  });

  const value = [{ id: 'a' }];
  const commandError = { code: 'notFound', message: 'Unknown account' };
  it.each([
    ['an ok envelope', { ok: true, value }, 'resolves', value],
    ['an ok envelope without a value', { ok: true }, 'resolves', null],
    ['an ok envelope as JSON text', JSON.stringify({ ok: true, value }), 'resolves', value],
    ['a command error', { ok: false, error: commandError }, 'rejects', commandError],
    ['a shell refusal text', { ok: false, error: 'not allowed' }, 'rejects', 'not allowed'],
    ['an error envelope as JSON text', JSON.stringify({ ok: false, error: commandError }), 'rejects', commandError],
    ['a bare value', [1, 2], 'rejects', INVALID_REPLY],
    ['nothing', undefined, 'rejects', INVALID_REPLY],
    ['text that is not JSON', 'oops', 'rejects', INVALID_REPLY],
    ['ok that is not a boolean', { ok: 'true', value }, 'rejects', INVALID_REPLY],
    ['an error envelope without error', { ok: false }, 'rejects', INVALID_REPLY],
  ])('reads %s', async (_name, reply, outcome, expected) => {
    const { shim } = fakeHost(() => reply);
    const call = shim.invoke('x');
    if (outcome === 'resolves') await expect(call).resolves.toEqual(expected);
    else await expect(call).rejects.toEqual(expected);
  });

  it('rejects with the text WebKit rejects with', async () => {
    const { shim } = fakeHost(() => {
      throw 'handler gone';
    });
    await expect(shim.invoke('x')).rejects.toBe('handler gone');
  });

  it.each([
    ['no webkit object', {}],
    ['no handler of that name', { webkit: { messageHandlers: { other: { postMessage: async () => null } } } }],
  ])('rejects when there is %s', async (_name, host) => {
    await expect(createShim(host as ShimHost).invoke('x')).rejects.toBe(BRIDGE_UNAVAILABLE);
  });
});

describe('shim events', () => {
  it('hands parsed payloads to the listeners of that name until they stop', () => {
    const { shim, entry } = fakeHost(() => ({ ok: true }));
    const a = vi.fn();
    const b = vi.fn();
    const stopA = shim.listen('mail-event', a);
    shim.listen('compose-closed', b);
    expect(entry().dispatchEvent('mail-event', '{"type":"newMail"}')).toBe(true);
    expect(entry().dispatchEvent('compose-closed', '"c1"')).toBe(true);
    stopA();
    stopA();
    expect(entry().dispatchEvent('mail-event', '{"type":"syncState"}')).toBe(false);
    expect(a.mock.calls).toEqual([[{ type: 'newMail' }]]);
    expect(b.mock.calls).toEqual([['c1']]);
  });

  it('drops an event whose payload is not JSON, and one nobody listens to', () => {
    const { shim, entry } = fakeHost(() => ({ ok: true }));
    const a = vi.fn();
    shim.listen('mail-event', a);
    expect(entry().dispatchEvent('mail-event', '{broken')).toBe(false);
    expect(entry().dispatchEvent('nobody', 'null')).toBe(false);
    expect(a).not.toHaveBeenCalled();
  });

  it('a listener that throws does not keep the others from the event', () => {
    const { shim, entry } = fakeHost(() => ({ ok: true }));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    shim.listen('e', () => {
      throw new Error('bad listener');
    });
    shim.listen('e', after);
    expect(entry().dispatchEvent('e', '1')).toBe(true);
    expect(after).toHaveBeenCalledWith(1);
    errors.mockRestore();
  });

  it('the same function listening twice is called twice and removed once per stop', () => {
    const { shim, entry } = fakeHost(() => ({ ok: true }));
    const f = vi.fn();
    const stop1 = shim.listen('e', f);
    shim.listen('e', f);
    entry().dispatchEvent('e', 'null');
    stop1();
    entry().dispatchEvent('e', 'null');
    expect(f).toHaveBeenCalledTimes(3);
  });

  it('the entry point cannot be replaced by page script', () => {
    const { host, entry } = fakeHost(() => ({ ok: true }));
    const original = entry();
    expect(() => {
      (host as Record<string, unknown>).__velomir = { dispatchEvent: () => true };
    }).toThrow(TypeError);
    expect(entry()).toBe(original);
  });
});

describe('shim close interception', () => {
  it('asks the shell to hold closes while a handler is registered', async () => {
    const { shim, posted, entry } = fakeHost(() => ({ ok: true, value: null }));
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = shim.onCloseRequested(first);
    const stopSecond = shim.onCloseRequested(second);
    await flush();
    expect(posted).toEqual([{ cmd: 'window.intercept_close', args: { intercept: true } }]);
    entry().dispatchEvent(CLOSE_REQUESTED_EVENT, 'null');
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(1);
    stopFirst();
    stopFirst();
    await flush();
    expect(posted).toHaveLength(1);
    stopSecond();
    await flush();
    expect(posted).toEqual([
      { cmd: 'window.intercept_close', args: { intercept: true } },
      { cmd: 'window.intercept_close', args: { intercept: false } },
    ]);
    entry().dispatchEvent(CLOSE_REQUESTED_EVENT, 'null');
    expect(first).toHaveBeenCalledTimes(1);
  });
});
