import { quitWork } from '../app/quit_guard';
import type { PopOutHost } from '../desktop/pop_out_host';
import { account, flush, folder, storeHarness } from '../testing/store_harness';
import { composeCloseHandler } from './compose_window_page';

async function editing(dirty: boolean) {
  const h = storeHarness();
  await h.start([account('a')], { a: [folder('INBOX'), folder('Drafts', { role: 'drafts' })] });
  await h.state().startCompose('new');
  for (const c of h.calls('smtpLimits')) c.answer.resolve({ maxSize: null });
  if (dirty) h.state().updateCompose({ subject: 'typed' });
  return h;
}

const deps = (save: boolean) => ({ askSave: vi.fn(async () => save), askQuit: vi.fn(async () => true), interval: 5 });

describe('closing a compose window', () => {
  it.each([
    ['app', true],
    ['app', false],
    ['user', true],
    ['user', false],
  ] as const)('reason %s, the save succeeds: %s; the window closes only then', async (reason, succeeds) => {
    const h = await editing(true);
    const closing = composeCloseHandler(h.store, reason, deps(true));
    await flush();
    const save = h.api.pending('saveDraft');
    if (succeeds) save.answer.resolve({ folder: 'Drafts', uid: 1 });
    else save.answer.reject({ code: 'network', message: 'offline' });
    expect(await closing).toBe(succeeds);
    if (!succeeds) {
      expect(h.state().compose).toMatchObject({ subject: 'typed', dirty: true });
      expect(h.notices.at(-1)!.intent).toBe('error');
    }
  });

  it('"Keep editing" keeps the window and the changes; a message being sent keeps it too', async () => {
    const h = await editing(true);
    expect(await composeCloseHandler(h.store, 'user', deps(false))).toBe(false);
    expect(h.calls('saveDraft')).toHaveLength(0);
    h.store.setState({ compose: { ...h.state().compose!, sending: true } });
    expect(await composeCloseHandler(h.store, 'app', deps(true))).toBe(false);
  });
});

describe('closing the main window', () => {
  it('saves the composer of the reading pane first; a failed save keeps the window', async () => {
    const h = await editing(true);
    const closeAll = vi.fn(async () => {});
    (h.api as { popOut: PopOutHost }).popOut = { closeAll } as unknown as PopOutHost;
    const work = quitWork(h.store, h.api);
    await flush();
    h.api.pending('saveDraft').answer.reject({ code: 'network', message: 'offline' });
    expect(await work).toBe(false);
    expect(closeAll).not.toHaveBeenCalled();
    expect(h.notices.at(-1)!.intent).toBe('error');

    const again = quitWork(h.store, h.api);
    await flush();
    expect(h.api.pending('saveDraft').args[1]).toMatchObject({ subject: 'typed' });
    h.api.pending('saveDraft').answer.resolve({ folder: 'Drafts', uid: 2 });
    expect(await again).toBe(true);
    expect(closeAll).toHaveBeenCalledTimes(1);
  });
});
