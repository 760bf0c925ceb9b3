export type NoticeIntent = 'success' | 'error' | 'warning' | 'info';

export interface NoticeAction {
  label: string;
  run: () => void;
}

/** A short notice for the toaster. Its texts are shown as text, never as markup. */
export interface Notice {
  title: string;
  body?: string;
  intent?: NoticeIntent;
  action?: NoticeAction;
}

export type NoticeListener = (notice: Notice) => void;

export interface NoticeBus {
  emit(notice: Notice): void;
  on(listener: NoticeListener): () => void;
}

/** How long the toaster shows a notice, in milliseconds. */
export function toastTimeout(notice: Notice): number {
  if (notice.action) return 10000;
  return notice.intent === 'error' ? 8000 : 4000;
}

export function createToastBus(): NoticeBus {
  const listeners: NoticeListener[] = [];
  return {
    emit(notice) {
      // A listener that unsubscribes or fails does not keep the notice from the others.
      for (const listener of [...listeners]) {
        try {
          listener(notice);
        } catch (err) {
          console.error('a notice listener failed', err);
        }
      }
    },
    on(listener) {
      const entry: NoticeListener = (n) => listener(n);
      listeners.push(entry);
      return () => {
        const at = listeners.indexOf(entry);
        if (at >= 0) listeners.splice(at, 1);
      };
    },
  };
}

/** The one bus of the page; the toaster listens to it. */
export const ToastBus: NoticeBus = createToastBus();

export function toast(notice: Notice): void {
  ToastBus.emit(notice);
}
