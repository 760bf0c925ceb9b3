import { DesktopMailApi } from './desktop_mail_api';
import { FakeShim, flush } from './fake_shim';
import type { MailApi } from './mail_api';
import type { MailRules, PreparedPicture, UiOutgoing } from './types';

const message = { subject: 'hi' } as unknown as UiOutgoing;
const attachment = { id: '2', filename: 'a.pdf', mimeType: 'application/pdf', size: 3, inline: false, contentId: null };
const draft = { folder: 'Drafts', uid: 9 };
const NO_RULES: MailRules = {
  autoReply: { enabled: false, subject: '', message: '', start: null, end: null, zone: null, days: 1 },
  rules: [],
};

type Row = [string, (api: MailApi) => Promise<unknown>, string, Record<string, unknown>];

// One command per member; arguments pass unchanged, missing optional values go as null.
const rows: Row[] = [
  ['listAccounts', (a) => a.listAccounts(), 'list_accounts', {}],
  ['addAccount', (a) => a.addAccount('x@y.iq', 'pw'), 'add_account', { email: 'x@y.iq', password: 'pw' }],
  ['removeAccount', (a) => a.removeAccount('A'), 'remove_account', { accountId: 'A' }],
  ['updateAccount', (a) => a.updateAccount('A', { color: null }), 'update_account', { accountId: 'A', patch: { color: null } }],
  ['listFolders', (a) => a.listFolders('A'), 'list_folders', { accountId: 'A' }],
  ['createFolder', (a) => a.createFolder('A', 'X'), 'create_folder', { accountId: 'A', path: 'X' }],
  ['renameFolder', (a) => a.renameFolder('A', 'X', 'Y'), 'rename_folder', { accountId: 'A', from: 'X', to: 'Y' }],
  ['deleteFolder', (a) => a.deleteFolder('A', 'X'), 'delete_folder', { accountId: 'A', path: 'X' }],
  ['listMessages defaults', (a) => a.listMessages('A', 'INBOX'), 'list_messages', { accountId: 'A', folder: 'INBOX', beforeUid: null, limit: 50 }],
  ['listMessages options', (a) => a.listMessages('A', 'INBOX', { beforeUid: 7, limit: 0 }), 'list_messages', { accountId: 'A', folder: 'INBOX', beforeUid: 7, limit: 0 }],
  ['getMessage', (a) => a.getMessage('A', 'INBOX', 3), 'get_message', { accountId: 'A', folder: 'INBOX', uid: 3 }],
  ['conversation', (a) => a.conversation('A', 'INBOX', 3), 'conversation', { accountId: 'A', folder: 'INBOX', uid: 3 }],
  ['openAttachment', (a) => a.openAttachment('A', 'F', 3, attachment), 'open_attachment', { accountId: 'A', folder: 'F', uid: 3, attachment }],
  ['saveAttachment', (a) => a.saveAttachment('A', 'F', 3, attachment), 'save_attachment', { accountId: 'A', folder: 'F', uid: 3, attachment }],
  ['saveMessageAs', (a) => a.saveMessageAs('A', 'F', 3), 'save_message_eml', { accountId: 'A', folder: 'F', uid: 3 }],
  ['printMessage', (a) => a.printMessage('<p>x</p>', 'T'), 'print_document', { html: '<p>x</p>', title: 'T' }],
  ['setFlags', (a) => a.setFlags('A', 'F', [1, 2], { seen: true }), 'set_flags', { accountId: 'A', folder: 'F', uids: [1, 2], change: { seen: true } }],
  ['moveMessages', (a) => a.moveMessages('A', 'F', [1], 'G'), 'move_messages', { accountId: 'A', folder: 'F', uids: [1], dest: 'G' }],
  ['snooze', (a) => a.snooze('A', 'F', [1], '2026-01-01T08:00:00Z'), 'snooze_messages', { accountId: 'A', folder: 'F', uids: [1], until: '2026-01-01T08:00:00Z' }],
  ['unsnooze', (a) => a.unsnooze('A', [1]), 'unsnooze_messages', { accountId: 'A', uids: [1] }],
  ['deleteMessages', (a) => a.deleteMessages('A', 'F', [1]), 'delete_messages', { accountId: 'A', folder: 'F', uids: [1] }],
  ['search no folder', (a) => a.search('A', 'q'), 'search', { accountId: 'A', query: 'q', folder: null }],
  ['search folder', (a) => a.search('A', 'q', 'F'), 'search', { accountId: 'A', query: 'q', folder: 'F' }],
  ['searchQuery', (a) => a.searchQuery('A', { from: 'z' }), 'search_query', { accountId: 'A', query: { from: 'z' }, folder: null }],
  ['smtpLimits', (a) => a.smtpLimits('A'), 'smtp_limits', { accountId: 'A' }],
  ['send no draft', (a) => a.send('A', message), 'send_message', { accountId: 'A', message, draft: null }],
  ['send draft', (a) => a.send('A', message, draft), 'send_message', { accountId: 'A', message, draft }],
  ['saveDraft', (a) => a.saveDraft('A', message), 'save_draft', { accountId: 'A', message, previous: null }],
  ['sendReadReceipt', (a) => a.sendReadReceipt('A', 'F', 3), 'send_read_receipt', { accountId: 'A', folder: 'F', uid: 3, confirmedAddress: null }],
  ['pickAttachments', (a) => a.pickAttachments(), 'pick_attachments', {}],
  ['listContacts', (a) => a.listContacts(), 'list_contacts', { query: null }],
  ['getAddressBook', (a) => a.getAddressBook(), 'get_address_book', {}],
  ['saveAddressBook', (a) => a.saveAddressBook({ people: [], groups: [] }), 'save_address_book', { book: { people: [], groups: [] } }],
  ['saveTextFile', (a) => a.saveTextFile('n.txt', 'body'), 'save_text_file', { name: 'n.txt', content: 'body' }],
  ['announcements', (a) => a.announcements('ar'), 'announcements', { locale: 'ar' }],
  ['getMailRules', (a) => a.getMailRules('A'), 'get_mail_rules', { accountId: 'A' }],
  ['saveMailRules', (a) => a.saveMailRules('A', NO_RULES), 'save_mail_rules', { accountId: 'A', rules: NO_RULES }],
  ['exportFolder', (a) => a.exportFolder('A', 'F', 'mbox'), 'export_folder', { accountId: 'A', folder: 'F', format: 'mbox' }],
];

function setup(options: ConstructorParameters<typeof DesktopMailApi>[1] = {}) {
  const shim = new FakeShim();
  return { shim, api: new DesktopMailApi(shim, options) };
}

describe('DesktopMailApi commands', () => {
  it.each(rows)('%s invokes its command with its arguments and answers unchanged', async (_name, run, cmd, args) => {
    const { shim, api } = setup();
    const answer = run(api);
    const call = shim.pending(cmd);
    expect(call.args).toStrictEqual(args);
    const value = { answered: cmd };
    call.resolve(value);
    await expect(answer).resolves.toBe(value);
    expect(shim.commands()).toEqual([cmd]);
  });

  it.each([
    ['a CommandError', { code: 'notFound', message: 'Unknown account' }],
    ['a shell refusal', 'Command list_accounts not allowed'],
  ])('rejects with %s unchanged', async (_name, error) => {
    const { shim, api } = setup();
    const answer = api.listAccounts();
    shim.pending('list_accounts').reject(error);
    await expect(answer).rejects.toBe(error);
  });

  it('is the desktop platform', () => {
    expect(setup().api.platform).toBe('desktop');
  });
});

describe('pickImages', () => {
  const prepared: File[] = [];
  const preparePicture = async (file: File): Promise<PreparedPicture> => {
    prepared.push(file);
    return { src: `prepared:${file.name}`, width: 1, height: 1 };
  };
  beforeEach(() => {
    prepared.length = 0;
  });

  it('reads each chosen path in turn and names the file after its last segment', async () => {
    const { shim, api } = setup({ preparePicture });
    const answer = api.pickImages();
    shim.pending('pick_images').resolve(['/home/u/a.png', 'C:\\pics\\b.jpg', '/home/u/dir/']);
    await flush();
    // One read at a time: the second waits for the first.
    expect(shim.commands()).toEqual(['pick_images', 'read_image_file']);
    expect(shim.pending('read_image_file').args).toEqual({ path: '/home/u/a.png' });
    shim.pending('read_image_file').resolve({ dataBase64: btoa('PNG!'), mimeType: 'image/png' });
    await flush();
    expect(shim.pending('read_image_file').args).toEqual({ path: 'C:\\pics\\b.jpg' });
    shim.pending('read_image_file').resolve({ dataBase64: '', mimeType: 'image/jpeg' });
    await flush();
    shim.pending('read_image_file').resolve({ dataBase64: btoa('GIF'), mimeType: 'image/gif' });
    await expect(answer).resolves.toEqual([
      { src: 'prepared:a.png', width: 1, height: 1, name: 'a.png' },
      { src: 'prepared:b.jpg', width: 1, height: 1, name: 'b.jpg' },
      { src: 'prepared:picture', width: 1, height: 1, name: 'picture' },
    ]);
    expect(prepared.map((f) => [f.name, f.type, f.size])).toEqual([
      ['a.png', 'image/png', 4],
      ['b.jpg', 'image/jpeg', 0],
      ['picture', 'image/gif', 3],
    ]);
    expect(new TextDecoder().decode(await prepared[0]!.arrayBuffer())).toBe('PNG!');
  });

  it.each([
    ['a failed read', (shim: FakeShim) => shim.pending('read_image_file').reject({ code: 'io', message: 'gone' })],
    ['data that is not base64', (shim: FakeShim) => shim.pending('read_image_file').resolve({ dataBase64: '@@@', mimeType: 'image/png' })],
  ])('rejects the whole call on %s', async (_name, fail) => {
    const { shim, api } = setup({ preparePicture });
    const answer = api.pickImages();
    shim.pending('pick_images').resolve(['/a.png', '/b.png']);
    await flush();
    shim.pending('read_image_file').resolve({ dataBase64: btoa('x'), mimeType: 'image/png' });
    await flush();
    fail(shim);
    await expect(answer).rejects.toBeDefined();
    expect(shim.commands().filter((c) => c === 'read_image_file')).toHaveLength(2);
  });

  it('answers an empty list when the dialog was cancelled', async () => {
    const { shim, api } = setup({ preparePicture });
    const answer = api.pickImages();
    shim.pending('pick_images').resolve([]);
    await expect(answer).resolves.toEqual([]);
  });
});

describe('importMail and exportFolder', () => {
  it('answers an empty report without a job when no file was chosen', async () => {
    const { shim, api } = setup();
    const onProgress = vi.fn();
    const answer = api.importMail('A', 'INBOX', null, { onProgress });
    expect(shim.listenerCount('mail-job-progress')).toBe(0);
    shim.pending('pick_mail_files').resolve([]);
    await expect(answer).resolves.toEqual({ imported: 0, skipped: 0, errors: [] });
    expect(shim.commands()).toEqual(['pick_mail_files']);
    expect(shim.listenerCount('mail-job-progress')).toBe(0);
  });

  it('imports the chosen paths, passing on only its own progress', async () => {
    const { shim, api } = setup();
    const onProgress = vi.fn();
    const answer = api.importMail('A', 'INBOX', ['ignored'], { onProgress });
    shim.pending('pick_mail_files').resolve(['/m/a.mbox', '/m/b.eml']);
    await flush();
    expect(shim.pending('import_mail').args).toEqual({ accountId: 'A', folder: 'INBOX', paths: ['/m/a.mbox', '/m/b.eml'] });
    shim.emit('mail-job-progress', { job: 'export', done: 5 });
    shim.emit('mail-job-progress', { job: 'import', done: 50 });
    shim.emit('mail-job-progress', { job: 'import', done: '75' });
    shim.emit('mail-job-progress', null);
    expect(onProgress.mock.calls).toEqual([[50]]);
    const report = { imported: 2, skipped: 0, errors: [], stoppedBy: null };
    shim.pending('import_mail').resolve(report);
    await expect(answer).resolves.toBe(report);
    expect(shim.listenerCount('mail-job-progress')).toBe(0);
  });

  it.each([
    ['succeeds', (c: { resolve(v?: unknown): void }) => c.resolve(null), 'resolves'],
    ['fails', (c: { reject(e: unknown): void }) => c.reject({ code: 'io', message: 'stopped' }), 'rejects'],
  ] as const)('an aborted export cancels the job once and its answer still arrives when it %s', async (_n, end, outcome) => {
    const { shim, api } = setup();
    const controller = new AbortController();
    const answer = api.exportFolder('A', 'F', 'mbox', { signal: controller.signal, onProgress: () => {} });
    controller.abort();
    controller.abort();
    await flush();
    expect(shim.commands()).toEqual(['export_folder', 'cancel_mail_job']);
    expect(shim.pending('cancel_mail_job').args).toEqual({});
    end(shim.pending('export_folder'));
    if (outcome === 'resolves') await expect(answer).resolves.toBeNull();
    else await expect(answer).rejects.toEqual({ code: 'io', message: 'stopped' });
    expect(shim.listenerCount('mail-job-progress')).toBe(0);
    // After the job the signal is no longer wired to the back end.
    const later = new AbortController();
    const second = api.exportFolder('A', 'F', 'mbox', { signal: later.signal });
    shim.pending('export_folder').resolve(null);
    await second;
    later.abort();
    await flush();
    expect(shim.commands().filter((c) => c === 'cancel_mail_job')).toHaveLength(1);
  });

  it('does not wait for the cancel answer, and a failed cancel changes nothing', async () => {
    const { shim, api } = setup();
    const controller = new AbortController();
    const answer = api.exportFolder('A', 'F', 'mbox', { signal: controller.signal });
    controller.abort();
    shim.pending('export_folder').resolve(null);
    await expect(answer).resolves.toBeNull();
    shim.pending('cancel_mail_job').reject('shell refused');
    await flush();
  });
});

describe('events', () => {
  it('onEvent passes mail events until stopped', () => {
    const { shim, api } = setup();
    const seen = vi.fn();
    const stop = api.onEvent(seen);
    shim.emit('mail-event', { type: 'newMail', accountId: 'A' });
    shim.emit('mail-event', 'not an object');
    shim.emit('mail-event', { noType: true });
    shim.emit('compose-event', { type: 'other' });
    stop();
    shim.emit('mail-event', { type: 'syncState' });
    expect(seen.mock.calls).toEqual([[{ type: 'newMail', accountId: 'A' }]]);
  });
});

describe('shell facilities', () => {
  it.each([
    [3, 3],
    [0, null],
    [-2, null],
    [Number.NaN, null],
  ])('setBadge(%s) sends %s', async (count, sent) => {
    const { shim, api } = setup();
    api.setBadge(count);
    expect(shim.pending('shell:set_badge').args).toEqual({ count: sent });
  });

  it('openLink hands the URL on and ignores failures; setBadge too', async () => {
    const { shim, api } = setup();
    expect(api.openLink('https://example.org/')).toBeUndefined();
    api.setBadge(1);
    expect(shim.pending('shell:open_url').args).toEqual({ url: 'https://example.org/' });
    shim.pending('shell:open_url').reject('scheme not allowed');
    shim.pending('shell:set_badge').reject('no badge');
    await flush();
  });

  type PermissionCase = {
    name: string;
    page: NotificationPermission | undefined;
    answers: Array<string | Error>;
    asks: string[];
    shown: boolean;
  };
  const permissionCases: PermissionCase[] = [
    { name: 'undecided page, facility grants', page: 'default', answers: ['granted'], asks: ['state'], shown: true },
    { name: 'no page permission, facility refuses, request granted', page: undefined, answers: ['denied', 'granted'], asks: ['state', 'request'], shown: true },
    { name: 'page granted', page: 'granted', answers: [], asks: [], shown: true },
    { name: 'page denied, request refused', page: 'denied', answers: ['denied'], asks: ['request'], shown: false },
    { name: 'asking fails', page: 'default', answers: [new Error('no bus')], asks: ['state'], shown: false },
  ];

  it.each(permissionCases)('notify: $name; asked once for the life of the page', async (c) => {
    const { shim, api } = setup({ pagePermission: () => c.page });
    shim.permissionAnswers = [...c.answers];
    shim.auto.set('shell:notify', () => null);
    expect(api.notify('T1', 'B1')).toBeUndefined();
    api.notify('T2', 'B2');
    await flush();
    api.notify('T3', 'B3');
    await flush();
    expect(shim.permissionAsks).toEqual(c.asks);
    const shown = shim.calls.map((call) => [call.cmd, call.args]);
    expect(shown).toEqual(
      c.shown
        ? [
            ['shell:notify', { title: 'T1', body: 'B1' }],
            ['shell:notify', { title: 'T2', body: 'B2' }],
            ['shell:notify', { title: 'T3', body: 'B3' }],
          ]
        : [],
    );
  });
});
