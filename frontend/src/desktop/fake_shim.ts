// Test double of the shell: every call waits until the test answers it, so tests choose the order.
import type { DesktopShim, EventHandler, Unlisten } from './shim';

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
  answered: boolean;
  resolve(value?: unknown): void;
  reject(error: unknown): void;
}

export type AutoAnswer = (args: Record<string, unknown>) => unknown;

export class FakeShim implements DesktopShim {
  readonly calls: FakeCall[] = [];
  private readonly listeners = new Map<string, Set<EventHandler>>();
  private readonly closeHandlers = new Set<() => void>();
  /** Commands answered at once; a thrown value becomes the rejection. */
  readonly auto = new Map<string, AutoAnswer>();
  /** Answers of the notification facility, in turn; each ask is recorded. */
  permissionAnswers: Array<string | Error> = [];
  readonly permissionAsks: Array<'state' | 'request'> = [];

  private answerPermission(kind: 'state' | 'request'): Promise<string> {
    this.permissionAsks.push(kind);
    const answer = this.permissionAnswers.shift() ?? 'denied';
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
  }

  notificationPermission(): Promise<string> {
    return this.answerPermission('state');
  }

  requestNotificationPermission(): Promise<string> {
    return this.answerPermission('request');
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const call: FakeCall = {
        cmd,
        args,
        answered: false,
        resolve: (value?: unknown) => {
          call.answered = true;
          resolve((value === undefined ? null : value) as T);
        },
        reject: (error: unknown) => {
          call.answered = true;
          reject(error);
        },
      };
      this.calls.push(call);
      const auto = this.auto.get(cmd);
      if (auto) {
        try {
          call.resolve(auto(args));
        } catch (err) {
          call.reject(err);
        }
      }
    });
  }

  listen(event: string, handler: EventHandler): Unlisten {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const wrapped: EventHandler = (p) => handler(p);
    set.add(wrapped);
    return () => void set.delete(wrapped);
  }

  onCloseRequested(handler: () => void): Unlisten {
    const wrapped = () => handler();
    this.closeHandlers.add(wrapped);
    return () => void this.closeHandlers.delete(wrapped);
  }

  emit(event: string, payload: unknown = null): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  requestClose(): void {
    for (const handler of [...this.closeHandlers]) handler();
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  get closeHandlerCount(): number {
    return this.closeHandlers.size;
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  /** The first unanswered call of cmd; fails the test when there is none. */
  pending(cmd: string): FakeCall {
    const call = this.calls.find((c) => c.cmd === cmd && !c.answered);
    if (!call) throw new Error(`no pending call of ${cmd}; calls: ${this.commands().join(', ')}`);
    return call;
  }
}

/** Lets queued promise callbacks run. */
export async function flush(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
