// The page side of the desktop shell: one script message handler for calls, one installed
// function for events. Everything else in the front end goes through DesktopMailApi.

export const HANDLER_NAME = 'velomir';
export const EVENT_ENTRY = '__velomir';
/** The event the shell sends instead of closing a window that intercepts its close. */
export const CLOSE_REQUESTED_EVENT = 'window.close-requested';
export const BRIDGE_UNAVAILABLE = 'The desktop bridge is not available in this page';
export const INVALID_REPLY = 'The desktop shell sent an invalid reply';

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

/** What the bridge needs of the shell. Calls reject with the shell's error value unchanged. */
export interface DesktopShim {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: EventHandler): Unlisten;
  /** Holds every close request of this window and hands it to the handler instead. */
  onCloseRequested(handler: () => void): Unlisten;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

export interface ShimHost {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  [EVENT_ENTRY]?: EventEntry;
}

export interface EventEntry {
  dispatchEvent(name: string, payloadJson: string): boolean;
}

type Envelope = { ok: true; value?: unknown } | { ok: false; error: unknown };

function readEnvelope(reply: unknown): Envelope | null {
  let value = reply;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (typeof value !== 'object' || value === null) return null;
  const record = value as Record<string, unknown>;
  if (record.ok === true) return { ok: true, value: record.value };
  if (record.ok === false && 'error' in record) return { ok: false, error: record.error };
  return null;
}

export function createShim(host: ShimHost): DesktopShim {
  const listeners = new Map<string, Set<EventHandler>>();
  const closeHandlers = new Set<() => void>();

  const entry: EventEntry = {
    dispatchEvent(name: string, payloadJson: string): boolean {
      let payload: unknown;
      try {
        payload = payloadJson === undefined ? null : JSON.parse(payloadJson);
      } catch {
        return false;
      }
      const set = listeners.get(name);
      if (!set || set.size === 0) return false;
      // A listener that unlistens or throws must not disturb the others.
      for (const handler of [...set]) {
        try {
          handler(payload);
        } catch (err) {
          console.error('event listener failed', name, err);
        }
      }
      return true;
    },
  };
  Object.defineProperty(host, EVENT_ENTRY, { value: entry, configurable: true, enumerable: false, writable: false });

  async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const handler = host.webkit?.messageHandlers?.[HANDLER_NAME];
    if (!handler || typeof handler.postMessage !== 'function') throw BRIDGE_UNAVAILABLE;
    const envelope = readEnvelope(await handler.postMessage({ cmd, args }));
    if (!envelope) throw INVALID_REPLY;
    if (!envelope.ok) throw envelope.error;
    return (envelope.value === undefined ? null : envelope.value) as T;
  }

  function listen(event: string, handler: EventHandler): Unlisten {
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    // Wrap so the same function can be registered twice and removed once per registration.
    const wrapped: EventHandler = (payload) => handler(payload);
    set.add(wrapped);
    return () => {
      set.delete(wrapped);
    };
  }

  function setIntercept(intercept: boolean) {
    invoke('window.intercept_close', { intercept }).catch((err) => {
      console.error('close interception failed', err);
    });
  }

  listen(CLOSE_REQUESTED_EVENT, () => {
    for (const handler of [...closeHandlers]) {
      try {
        handler();
      } catch (err) {
        console.error('close handler failed', err);
      }
    }
  });

  function onCloseRequested(handler: () => void): Unlisten {
    const wrapped = () => handler();
    closeHandlers.add(wrapped);
    if (closeHandlers.size === 1) setIntercept(true);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      closeHandlers.delete(wrapped);
      if (closeHandlers.size === 0) setIntercept(false);
    };
  }

  return { invoke, listen, onCloseRequested };
}

let pageShim: DesktopShim | null = null;

/** The one shim of this page, installed on first use. */
export function pageDesktopShim(): DesktopShim {
  if (!pageShim) pageShim = createShim(window as unknown as ShimHost);
  return pageShim;
}
