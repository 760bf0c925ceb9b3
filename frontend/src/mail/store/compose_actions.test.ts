import type { ComposeState } from '../../compose/compose_state';
import { FakeShim } from '../../desktop/fake_shim';
import { PopOutHost } from '../../desktop/pop_out_host';
import type { MessageDetail } from '../../desktop/types';
import { createFakeMailApi } from '../../testing/fake_mail_api';
import { account, flush as realFlush, folder, messages, storeHarness } from '../../testing/store_harness';
import { serializeComposePayload } from '../../compose/compose_payload';

const folders = { a: [folder('INBOX'), folder('Drafts', { role: 'drafts' }), folder('Sent', { role: 'sent' })], b: [folder('INBOX'), folder('Drafts', { role: 'drafts' })] };
// under fake timers the harness's flush (a timeout) would never come
const flush = async () => {
  if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
  else await realFlush();
};
// the timers of the code under test; the harness starts on real ones
const fakeTimers = () => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
afterEach(() => vi.useRealTimers());
const to = [{ name: null, email: 'x@example.org' }];

async function composing(options: { undo?: 0 | 5 | 10; accounts?: string[]; pages?: Record<string, ReturnType<typeof messages>> } = {}) {
  const h = storeHarness();
  await h.start((options.accounts ?? ['a']).map((id) => account(id)), folders, options.pages ?? {});
  h.state().setPrefs({ undoSendSeconds: options.undo ?? 0 });
  const started = h.state().startCompose('new');
  await flush();
  await started;
  for (const c of h.calls('smtpLimits').filter((c) => !c.answer.settled)) c.answer.resolve({ maxSize: null });
  await flush();
  return h;
}

const detail = (fields: Partial<MessageDetail>): MessageDetail =>
  ({ ...messages('INBOX', 3, 3)[0]!, replyTo: [], bcc: [], html: '<p>q</p>', text: 'q', attachments: [], listUnsubscribe: null, readReceiptTo: null, readReceiptMatchesSender: false, ...fields }) as MessageDetail;

describe('the save queue', () => {
  it('a send waits for the running save and removes the draft that save made', async () => {
    const h = await composing();
    h.state().updateCompose({ to, subject: 'hi' });
    const saved = h.state().saveDraftNow();
    await flush();
    const sent = h.state().sendCompose();
    await flush();
    expect(h.calls('send')).toHaveLength(0);
    h.api.pending('saveDraft').answer.resolve({ folder: 'Drafts', uid: 5 });
    await saved;
    await flush();
    const send = h.api.pending('send');
    expect(send.args[2]).toEqual({ folder: 'Drafts', uid: 5 });
    expect(send.args[1]).toMatchObject({ subject: 'hi', to, text: '', sendAt: null });
    send.answer.resolve(null);
    expect(await sent).toBe(true);
    expect(h.state().compose).toBeNull();
    expect(h.notices.map((n) => n.title)).toContain('أُرسلت الرسالة');
  });

  it('a change of account deletes the old draft only after the earlier save, and saves anew in the new account', async () => {
    const h = await composing({ accounts: ['a', 'b'] });
    h.state().updateCompose({ to });
    void h.state().saveDraftNow();
    await flush();
    h.state().updateCompose({ accountId: 'b' });
    await flush();
    expect(h.calls('deleteMessages')).toHaveLength(0);
    h.api.pending('saveDraft').answer.resolve({ folder: 'Drafts', uid: 8 });
    await flush();
    expect(h.api.pending('deleteMessages').args).toEqual(['a', 'Drafts', [8]]);
    h.api.pending('deleteMessages').answer.resolve(null);
    await flush();
    void h.state().saveDraftNow();
    await flush();
    const next = h.api.pending('saveDraft');
    expect(next.args[0]).toBe('b');
    expect(next.args[2]).toBeNull();
  });

  it('an edit while a save runs leaves the record dirty', async () => {
    const h = await composing();
    h.state().updateCompose({ subject: 'one' });
    const saved = h.state().saveDraftNow();
    await flush();
    h.state().updateCompose({ subject: 'two' });
    h.api.pending('saveDraft').answer.resolve({ folder: 'Drafts', uid: 1 });
    await saved;
    expect(h.state().compose).toMatchObject({ subject: 'two', dirty: true, draft: { folder: 'Drafts', uid: 1 } });
  });
});

describe('undo send', () => {

  it('waits out the delay with its draft saved, then sends and removes that draft', async () => {
    const h = await composing({ undo: 5 });
    fakeTimers();
    h.state().updateCompose({ to, subject: 'later' });
    expect(await h.state().sendCompose()).toBe(true);
    expect(h.state().compose).toBeNull();
    expect(h.state().pendingSends.map((p) => p.deadline - h.clock.now)).toEqual([5000]);
    await flush();
    h.api.pending('saveDraft').answer.resolve({ folder: 'Drafts', uid: 9 });
    await vi.advanceTimersByTimeAsync(4999);
    expect(h.calls('send')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.api.pending('send').args[2]).toEqual({ folder: 'Drafts', uid: 9 });
  });

  it('Undo brings the message back with its draft, so the next send removes it', async () => {
    const h = await composing({ undo: 5 });
    fakeTimers();
    h.state().updateCompose({ to, subject: 'back' });
    await h.state().sendCompose();
    await flush();
    h.api.pending('saveDraft').answer.resolve({ folder: 'Drafts', uid: 4 });
    await flush();
    h.state().undoSend(h.state().pendingSends[0]!.id);
    await flush();
    expect(h.state().compose).toMatchObject({ subject: 'back', dirty: true, draft: { folder: 'Drafts', uid: 4 } });
    await vi.advanceTimersByTimeAsync(10000);
    expect(h.calls('send')).toHaveLength(0);
  });

  it.each(['before', 'after'] as const)(
    'with its draft saved %s the Undo, the message comes back unsaved, so opening another one keeps the composer',
    async (when) => {
      const h = await composing({ undo: 5, pages: { 'a/INBOX': messages('INBOX', 1, 3) } });
      fakeTimers();
      h.state().updateCompose({ to, subject: 'kept' });
      await h.state().sendCompose();
      await flush();
      const save = h.api.pending('saveDraft');
      if (when === 'before') save.answer.resolve({ folder: 'Drafts', uid: 4 });
      await flush();
      h.state().undoSend(h.state().pendingSends[0]!.id);
      await flush();
      if (when === 'after') save.answer.resolve({ folder: 'Drafts', uid: 4 });
      await flush();
      expect(h.state().compose).toMatchObject({ subject: 'kept', dirty: true, draft: { folder: 'Drafts', uid: 4 } });
      h.state().openMessage(3, 'INBOX');
      expect(h.state()).toMatchObject({ openUid: 3, compose: { subject: 'kept' } });
    },
  );

  it('a failed send from the queue comes back into the composer', async () => {
    const h = await composing({ undo: 5 });
    fakeTimers();
    h.state().updateCompose({ to, subject: 'x' });
    await h.state().sendCompose();
    await flush();
    h.api.pending('saveDraft').answer.resolve({ folder: 'Drafts', uid: 2 });
    await vi.advanceTimersByTimeAsync(5000);
    h.api.pending('send').answer.reject({ code: 'smtp', message: 'mailbox full' });
    await flush();
    await flush();
    expect(h.state().compose).toMatchObject({ subject: 'x', sending: false, draft: { folder: 'Drafts', uid: 2 } });
    expect(h.notices.find((n) => n.intent === 'error')?.body).toContain('mailbox full');
  });
});

describe('nothing typed is lost when drafts cannot be saved', () => {
  it('starting another message keeps the unsaved one open, with an error', async () => {
    const h = await composing();
    h.state().updateCompose({ subject: 'mine' });
    const started = h.state().startCompose('new');
    await flush();
    h.api.pending('saveDraft').answer.reject({ code: 'network', message: 'offline' });
    await started;
    expect(h.state().compose).toMatchObject({ subject: 'mine', dirty: true });
    expect(h.notices.at(-1)).toMatchObject({ intent: 'error', title: 'تعذّر حفظ رسالتك في المسودات' });
  });

  it('an undone send waits behind a notice while the open message cannot be saved, and opens from it later', async () => {
    {
      const h = await composing({ undo: 5 });
    fakeTimers();
      h.state().updateCompose({ to, subject: 'first' });
      await h.state().sendCompose();
      await flush();
      h.api.pending('saveDraft').answer.resolve({ folder: 'Drafts', uid: 3 });
      await flush();
      await h.state().startCompose('new');
      h.state().updateCompose({ subject: 'second' });
      h.state().undoSend(h.state().pendingSends[0]!.id);
      await flush();
      h.api.pending('saveDraft').answer.reject({ code: 'network', message: 'offline' });
      await flush();
      await flush();
      expect(h.state().compose).toMatchObject({ subject: 'second' });
      const waiting = h.notices.find((n) => n.action && n.title === 'عادت إليك رسالة');
      expect(waiting).toBeDefined();
      // once the open one can be saved, the action opens the waiting one
      waiting!.action!.run();
      await flush();
      h.api.pending('saveDraft').answer.resolve({ folder: 'Drafts', uid: 11 });
      await flush();
      await flush();
      expect(h.state().compose).toMatchObject({ subject: 'first', draft: { folder: 'Drafts', uid: 3 } });
    }
  });

  it('an attachment path the back end refuses fails the send with its text and keeps the message', async () => {
    const h = await composing();
    h.state().updateCompose({ to, attachments: [{ filename: 'p', mimeType: 'text/plain', path: '/etc/passwd' }] });
    const sent = h.state().sendCompose();
    await flush();
    const call = h.api.pending('send');
    expect(call.args[1].attachments).toEqual([{ filename: 'p', mimeType: 'text/plain', path: '/etc/passwd' }]);
    call.answer.reject({ code: 'io', message: 'cannot read attachment "p"' });
    expect(await sent).toBe(false);
    expect(h.state().compose).toMatchObject({ sending: false, attachments: [{ path: '/etc/passwd' }] });
    expect(h.notices.at(-1)).toMatchObject({ title: 'تعذّر إرسال الرسالة', intent: 'error' });
    expect(h.notices.at(-1)!.body).toContain('cannot read attachment');
  });
});

describe('checks before sending', () => {
  it.each([
    [[], 'noRecipients'],
    [[{ name: null, email: 'ok@example.org' }, { name: null, email: 'q' }], 'q'],
  ])('refuses %j without calling the back end', async (list, word) => {
    const h = await composing();
    h.state().setPrefs({ lang: 'en' });
    h.state().updateCompose({ to: list });
    expect(await h.state().sendCompose()).toBe(false);
    expect(h.calls('send')).toHaveLength(0);
    const title = h.notices.at(-1)!.title;
    if (word === 'noRecipients') expect(title).toBe('Add at least one recipient.');
    else expect(title).toBe('Check these addresses: q');
  });

  it('a message over the server limit opens the size dialog and sends nothing', async () => {
    const h = storeHarness();
    await h.start([account('a')], folders);
    h.state().setPrefs({ undoSendSeconds: 0 });
    await h.state().startCompose('new');
    h.api.pending('smtpLimits').answer.resolve({ maxSize: 3000 });
    await flush();
    h.state().updateCompose({ to, attachments: [{ filename: 'big', mimeType: 'application/pdf', size: 5000, dataBase64: '' }] });
    expect(await h.state().sendCompose()).toBe(false);
    expect(h.state().sizeDialog).toMatchObject({ max: 3000, known: true, hasAttachments: true });
    expect(h.state().compose?.sending).toBe(false);
    h.state().removeAttachmentToFit(0);
    expect(h.state().sizeDialog).toMatchObject({ hasAttachments: false });
    expect(h.calls('send')).toHaveLength(0);
  });
});

describe('replies', () => {
  it('sending a reply marks the answered message at once', async () => {
    const page = messages('INBOX', 1, 3);
    const h = await composing({ pages: { 'a/INBOX': page } });
    await h.state().discardCompose();
    await flush();
    const started = h.state().startCompose('reply', { folder: 'INBOX', uid: 3 });
    await flush();
    h.api.pending('getMessage').answer.resolve(detail({ uid: 3, from: { name: null, email: 'z@example.org' } }));
    await started;
    expect(h.state().compose).toMatchObject({ mode: 'reply', to: [{ email: 'z@example.org' }], source: { accountId: 'a', folder: 'INBOX', uid: 3 } });
    const sent = h.state().sendCompose();
    await flush();
    h.api.pending('send').answer.resolve(null);
    await sent;
    expect(h.page('a', 'INBOX')!.items.find((m) => m.uid === 3)!.flags.answered).toBe(true);
    expect(h.api.pending('setFlags').args).toEqual(['a', 'INBOX', [3], { answered: true }]);
  });
});

describe('compose windows', () => {
  function host(open: (id: string, title: string, state: () => Promise<string> | string) => Promise<boolean>) {
    return { open, focus: vi.fn(async () => true), listen: () => () => {}, notify: vi.fn(async () => {}), close: vi.fn(async () => {}) } as unknown as PopOutHost;
  }

  it('a window that never takes its message gives it back after 70 s', async () => {
    {
      const h = await composing();
      fakeTimers();
      (h.api as { popOut: PopOutHost }).popOut = host(async () => true);
      h.state().updateCompose({ subject: 'away' });
      const moved = h.state().openComposeWindow();
      await flush();
      h.api.pending('saveDraft').answer.resolve({ folder: 'Drafts', uid: 6 });
      expect(await moved).toBe(true);
      expect(h.state().compose).toBeNull();
      await vi.advanceTimersByTimeAsync(69999);
      expect(h.state().compose).toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      expect(h.state().compose).toMatchObject({ subject: 'away', draft: { folder: 'Drafts', uid: 6 } });
      expect(h.notices.at(-1)!.intent).toBe('warning');
    }
  });

  it.each([
    ['never reports taking it, the message comes back after 70 s', false, { subject: 'away' }],
    ['reports taking it, the message stays there', true, null],
  ])('through the real pop-out host: a window that %s', async (_name, takes, want) => {
    const h = await composing();
    fakeTimers();
    const shim = new FakeShim();
    (h.api as { popOut: PopOutHost }).popOut = new PopOutHost(shim);
    h.state().updateCompose({ subject: 'away' });
    const moved = h.state().openComposeWindow();
    await flush();
    h.api.pending('saveDraft').answer.resolve({ folder: 'Drafts', uid: 6 });
    await flush();
    const open = shim.pending('compose_open');
    open.resolve(null);
    expect(await moved).toBe(true);
    expect(h.state().compose).toBeNull();
    if (takes) h.state().handleComposeEvent((open.args as { id: string }).id, { type: 'taken', accountId: 'a' });
    await vi.advanceTimersByTimeAsync(70000);
    if (want) expect(h.state().compose).toMatchObject({ ...want, draft: { folder: 'Drafts', uid: 6 } });
    else expect(h.state().compose).toBeNull();
  });

  it('a compose window that took its message tells the main window so', async () => {
    const api = createFakeMailApi();
    const record: ComposeState = {
      id: 'c1', accountId: 'a', mode: 'new', to: [], cc: [], bcc: [], showCc: false, showBcc: false, subject: 's', html: '<p></p>',
      attachments: [], inReplyTo: null, references: [], draft: null, source: null, importance: 'normal', requestReadReceipt: false,
      sending: false, savedAt: null, dirty: true,
    };
    const notify = vi.fn(async () => {});
    (api as { popOut: PopOutHost }).popOut = { take: async () => serializeComposePayload(record), notify } as unknown as PopOutHost;
    const h = storeHarness();
    const started = h.state().initPopOut(api, 'c1');
    await flush();
    api.pending('listAccounts').answer.resolve([account('a')]);
    await started;
    expect(notify).toHaveBeenCalledWith({ type: 'taken', accountId: 'a' });
  });

  it('"saved in Drafts" on expiry is said only after the message was saved', async () => {
    {
      const h = await composing();
      fakeTimers();
      h.state().setPrefs({ lang: 'en' });
      (h.api as { popOut: PopOutHost }).popOut = host(async () => true);
      h.state().updateCompose({ subject: 'away' });
      const moved = h.state().openComposeWindow();
      await flush();
      h.api.pending('saveDraft').answer.reject({ code: 'network', message: 'offline' });
      await moved;
      await h.state().startCompose('new');
      await vi.advanceTimersByTimeAsync(70000);
      h.api.pending('saveDraft').answer.reject({ code: 'network', message: 'offline' });
      await flush();
      await flush();
      const titles = h.notices.map((n) => n.title);
      expect(titles).not.toContain('The new window didn’t open. Your message is saved in Drafts.');
      expect(h.notices.at(-1)!.action).toBeDefined();
    }
  });

  it('a draft a compose window never saved is not deleted on its word', async () => {
    const h = await composing();
    (h.api as { popOut: PopOutHost }).popOut = host(
      vi.fn(async (_id: string, _t: string, state: () => Promise<string> | string) => {
        await state();
        return true;
      }),
    );
    h.state().updateCompose({ subject: 'w' });
    const moved = h.state().openComposeWindow();
    await flush();
    h.api.pending('saveDraft').answer.resolve({ folder: 'Drafts', uid: 6 });
    await moved;
    const id = (h.api.popOut.open as unknown as { mock: { calls: string[][] } }).mock.calls[0]![0]!;
    h.state().handleComposeEvent(id, { type: 'draftRemoved', accountId: 'a', draft: { folder: 'Drafts', uid: 7 } });
    h.state().handleComposeEvent('other', { type: 'draftRemoved', accountId: 'a', draft: { folder: 'Drafts', uid: 6 } });
    await flush();
    expect(h.calls('deleteMessages')).toHaveLength(0);
    h.state().handleComposeEvent(id, { type: 'draftRemoved', accountId: 'a', draft: { folder: 'Drafts', uid: 6 } });
    expect(h.api.pending('deleteMessages').args).toEqual(['a', 'Drafts', [6]]);
  });

  it('repeated starts of a compose window share one take', async () => {
    const api = createFakeMailApi();
    const record: ComposeState = {
      id: 'c1', accountId: 'a', mode: 'new', to: [], cc: [], bcc: [], showCc: false, showBcc: false, subject: 's', html: '<p></p>',
      attachments: [], inReplyTo: null, references: [], draft: null, source: null, importance: 'normal', requestReadReceipt: false,
      sending: false, savedAt: null, dirty: true,
    };
    const take = vi.fn(async () => serializeComposePayload(record));
    (api as { popOut: PopOutHost }).popOut = { take, notify: async () => {} } as unknown as PopOutHost;
    const h = storeHarness();
    const one = h.state().initPopOut(api, 'c1');
    const two = h.state().initPopOut(api, 'c1');
    expect(two).toBe(one);
    api.pending('listAccounts').answer.resolve([account('a')]);
    await one;
    expect(take).toHaveBeenCalledTimes(1);
    expect(h.state().compose).toMatchObject({ id: 'c1', subject: 's' });
    expect(h.state().popOutMissing).toBe(false);
  });
});
