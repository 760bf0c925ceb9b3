import type { MailApi } from '../desktop/mail_api';
import { createFakeMailApi } from './fake_mail_api';

describe('fake MailApi', () => {
  it('answers each call when the test says so, in the order it chooses', async () => {
    const api = createFakeMailApi();
    const order: string[] = [];
    const folders = api.listFolders('a').then((f) => order.push(`folders:${f.length}`));
    const page = api.listMessages('a', 'INBOX', { limit: 5 }).catch((e: { code: string }) => order.push(`page:${e.code}`));
    expect(api.calls.map((c) => [c.method, c.args])).toEqual([
      ['listFolders', ['a']],
      ['listMessages', ['a', 'INBOX', { limit: 5 }]],
    ]);
    api.pending('listMessages').answer.reject({ code: 'network', message: 'down' });
    api.pending('listFolders').answer.resolve([]);
    await Promise.all([folders, page]);
    expect(order).toEqual(['page:network', 'folders:0']);
    expect(() => api.pending('listFolders')).toThrow(/no pending listFolders/);
  });

  it('delivers events to its listeners and records window calls', () => {
    const api: MailApi & ReturnType<typeof createFakeMailApi> = createFakeMailApi();
    const seen: string[] = [];
    const stop = api.onEvent((e) => seen.push(e.type));
    api.emit({ type: 'newMail' });
    stop();
    api.emit({ type: 'syncState' });
    api.setBadge(3);
    api.openLink('https://example.org');
    expect([seen, api.badges, api.links]).toEqual([['newMail'], [3], ['https://example.org']]);
  });
});
