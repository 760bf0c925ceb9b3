// The page side of the desktop shell. The shell adds its page API at document start to the app's own
// top frame only (it holds the view's bridge token); everything else in the front end goes through
// DesktopMailApi, which reaches the shell only through this adapter.

export const PAGE_API = '__VELOMIR__';
/** What the shell sends instead of closing a window that holds its close requests. */
export const CLOSE_REQUESTED_EVENT = 'shell:close-requested';
export const BRIDGE_UNAVAILABLE = 'The desktop bridge is not available in this page';

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

/** What the bridge needs of the shell. Calls reject with the shell's error value unchanged. */
export interface DesktopShim {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: EventHandler): Unlisten;
  /** Holds every close request of this window and hands it to the handler instead. */
  onCloseRequested(handler: () => void): Unlisten;
  /** "granted", "denied" or "default", as the shell's notification facility sees it. */
  notificationPermission(): Promise<string>;
  requestNotificationPermission(): Promise<string>;
}

/** The page API as the shell installs it. */
export interface ShellPageApi {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (message: { event: string; payload: unknown }) => void): Unlisten;
  onCloseRequested(handler: () => void): Unlisten;
  notificationPermission(): Promise<string>;
}

export interface ShimHost {
  [PAGE_API]?: ShellPageApi;
}

const noop: Unlisten = () => {};

export function createShim(host: ShimHost): DesktopShim {
  // Looked up at each use: the page works (and says why calls fail) outside the shell too.
  const api = () => host[PAGE_API];

  return {
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      const shell = api();
      if (!shell) throw BRIDGE_UNAVAILABLE;
      const value = await shell.invoke(cmd, args);
      return (value === undefined ? null : value) as T;
    },
    listen(event, handler) {
      const shell = api();
      if (!shell) return noop;
      let active = true;
      const stop = shell.listen(event, (message) => {
        if (active) handler(message?.payload ?? null);
      });
      return () => {
        if (!active) return;
        active = false;
        stop();
      };
    },
    onCloseRequested(handler) {
      const shell = api();
      return shell ? shell.onCloseRequested(() => handler()) : noop;
    },
    async notificationPermission() {
      const shell = api();
      return shell ? shell.notificationPermission() : 'denied';
    },
    // The shell decides at once; asking again is the request.
    async requestNotificationPermission() {
      const shell = api();
      return shell ? shell.notificationPermission() : 'denied';
    },
  };
}

let pageShim: DesktopShim | null = null;

/** The one shim of this page. */
export function pageDesktopShim(): DesktopShim {
  pageShim ??= createShim(window as unknown as ShimHost);
  return pageShim;
}
