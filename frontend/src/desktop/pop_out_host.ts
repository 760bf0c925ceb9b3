import type { DesktopShim, Unlisten } from './shim';

export const COMPOSE_CLOSED_EVENT = 'compose-closed';
export const COMPOSE_EVENT = 'compose-event';
export const COMPOSE_CLOSE_REQUEST_EVENT = 'compose-close-request';
export const CLOSE_ALL_TIMEOUT_MS = 20000;

export type CloseReason = 'user' | 'app';

export interface PopOutHostOptions {
  closeAllTimeout?: number;
}

/** The compose windows of this page: opening, focusing, hand-off and closing. */
export class PopOutHost {
  private readonly openIds = new Set<string>();
  private closedListener: Unlisten | null = null;
  private readonly closeWaiters = new Set<() => void>();
  private readonly closeAllTimeout: number;

  constructor(
    private readonly shim: DesktopShim,
    options: PopOutHostOptions = {},
  ) {
    this.closeAllTimeout = options.closeAllTimeout ?? CLOSE_ALL_TIMEOUT_MS;
  }

  /** Ids opened here that have not reported closing. */
  get openCount(): number {
    return this.openIds.size;
  }

  private ensureClosedListener(): void {
    if (this.closedListener) return;
    this.closedListener = this.shim.listen(COMPOSE_CLOSED_EVENT, (payload) => {
      if (typeof payload !== 'string') return;
      this.openIds.delete(payload);
      if (this.openIds.size === 0) for (const wake of [...this.closeWaiters]) wake();
    });
  }

  async open(id: string, title: string, state: () => string | Promise<string>): Promise<boolean> {
    this.ensureClosedListener();
    try {
      const text = await state();
      await this.shim.invoke<null>('compose_open', { id, title, state: text });
      this.openIds.add(id);
      return true;
    } catch (err) {
      console.error('compose_open failed', err);
      return false;
    }
  }

  async focus(id: string): Promise<boolean> {
    try {
      await this.shim.invoke<null>('compose_focus', { id });
      return true;
    } catch {
      return false;
    }
  }

  take(id: string): Promise<string | null> {
    return this.shim.invoke<string | null>('compose_take', { id });
  }

  async notify(event: unknown): Promise<void> {
    await this.shim.invoke<null>('compose_notify', { event });
  }

  listen(listener: (id: string, event: unknown) => void): Unlisten {
    return this.shim.listen(COMPOSE_EVENT, (payload) => {
      const p = payload as { id?: unknown; event?: unknown } | null;
      if (p && typeof p.id === 'string') listener(p.id, p.event);
    });
  }

  /** Asks every compose window to close and waits for their reports, at most closeAllTimeout. */
  async closeAll(): Promise<void> {
    if (this.openIds.size === 0) return;
    this.ensureClosedListener();
    let timer: ReturnType<typeof setTimeout> | undefined;
    let wake!: () => void;
    const closed = new Promise<void>((resolve) => {
      wake = resolve;
      this.closeWaiters.add(wake);
      timer = setTimeout(resolve, this.closeAllTimeout);
    });
    this.shim.invoke<null>('compose_request_close').catch((err) => console.error('compose_request_close failed', err));
    try {
      await closed;
    } finally {
      clearTimeout(timer);
      this.closeWaiters.delete(wake);
    }
  }

  async setTitle(title: string): Promise<void> {
    await this.shim.invoke<null>('compose_set_title', { title }).catch(() => undefined);
  }

  async close(): Promise<void> {
    await this.shim.invoke<null>('compose_close').catch(() => undefined);
  }

  /**
   * For a compose window: the user's close and the main window's request both go through the handler;
   * when it answers true the back end closes this window.
   */
  guardClose(handler: (reason: CloseReason) => boolean | Promise<boolean>): Unlisten {
    let userInProgress = false;
    const handle = async (reason: CloseReason) => {
      if (await handler(reason)) await this.shim.invoke<null>('compose_close');
    };
    const stopUser = this.shim.onCloseRequested(() => {
      if (userInProgress) return;
      userInProgress = true;
      handle('user')
        .catch((err) => console.error('closing the compose window failed', err))
        .finally(() => {
          userInProgress = false;
        });
    });
    const stopApp = this.shim.listen(COMPOSE_CLOSE_REQUEST_EVENT, () => {
      handle('app').catch((err) => console.error('closing the compose window failed', err));
    });
    return () => {
      stopUser();
      stopApp();
    };
  }
}
