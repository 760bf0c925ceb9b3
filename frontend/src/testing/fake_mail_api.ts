// The MailApi of front-end tests. Every call that answers waits on a deferred the test settles, in the order
// it chooses: `api.pending('listFolders').resolve([...])`. Event and window members are recorded.
import type { MailApi } from '../desktop/mail_api';
import type { PopOutHost } from '../desktop/pop_out_host';
import type { MailEvent } from '../desktop/types';
import { deferred, type Deferred } from './deferred';

type AsyncMember = {
  [K in keyof MailApi]: MailApi[K] extends (...args: never[]) => Promise<unknown> ? K : never;
}[keyof MailApi];

type Answer<K extends AsyncMember> = Awaited<ReturnType<MailApi[K]>>;

export interface FakeCall<K extends AsyncMember = AsyncMember> {
  method: K;
  args: Parameters<MailApi[K]>;
  answer: Deferred<Answer<K>>;
}

// Every answering member of MailApi, checked by the compiler: a member added to MailApi must be added here.
const ASYNC_MEMBER_SET: Record<AsyncMember, true> = {
  listAccounts: true,
  addAccount: true,
  removeAccount: true,
  updateAccount: true,
  listFolders: true,
  createFolder: true,
  renameFolder: true,
  deleteFolder: true,
  listMessages: true,
  getMessage: true,
  conversation: true,
  openAttachment: true,
  saveAttachment: true,
  saveMessageAs: true,
  printMessage: true,
  setFlags: true,
  moveMessages: true,
  snooze: true,
  unsnooze: true,
  deleteMessages: true,
  search: true,
  searchQuery: true,
  smtpLimits: true,
  send: true,
  saveDraft: true,
  sendReadReceipt: true,
  pickAttachments: true,
  pickImages: true,
  listContacts: true,
  getAddressBook: true,
  saveAddressBook: true,
  saveTextFile: true,
  announcements: true,
  getMailRules: true,
  saveMailRules: true,
  importMail: true,
  exportFolder: true,
};
const ASYNC_MEMBERS = Object.keys(ASYNC_MEMBER_SET) as AsyncMember[];

export type FakeMailApi = MailApi & {
  readonly calls: FakeCall[];
  /** The oldest unanswered call of a member; fails the test when there is none. */
  pending<K extends AsyncMember>(method: K): FakeCall<K>;
  /** Delivers a back-end event to every current listener. */
  emit(event: MailEvent): void;
  readonly links: string[];
  readonly notifications: Array<{ title: string; body: string }>;
  readonly badges: number[];
};

export function createFakeMailApi(popOut: Partial<PopOutHost> = {}): FakeMailApi {
  const calls: FakeCall[] = [];
  const listeners = new Set<(event: MailEvent) => void>();
  const links: string[] = [];
  const notifications: Array<{ title: string; body: string }> = [];
  const badges: number[] = [];
  const api: Record<string, unknown> = {
    platform: 'desktop',
    calls,
    links,
    notifications,
    badges,
    popOut: popOut as PopOutHost,
    pending(method: AsyncMember) {
      const call = calls.find((c) => c.method === method && !c.answer.settled);
      if (!call) throw new Error(`no pending ${method}; calls: ${calls.map((c) => c.method).join(', ')}`);
      return call;
    },
    emit(event: MailEvent) {
      for (const listener of [...listeners]) listener(event);
    },
    onEvent(listener: (event: MailEvent) => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    beforeClose: () => () => {},
    openLink: (url: string) => void links.push(url),
    notify: (title: string, body: string) => void notifications.push({ title, body }),
    setBadge: (count: number) => void badges.push(count),
  };
  for (const method of ASYNC_MEMBERS) {
    api[method] = (...args: unknown[]) => {
      const answer = deferred<unknown>();
      calls.push({ method, args, answer } as unknown as FakeCall);
      return answer.promise;
    };
  }
  return api as unknown as FakeMailApi;
}
