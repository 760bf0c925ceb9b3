import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { MessageDetail } from '../../desktop/types';
import { renderWithStore } from '../../testing/render_app';
import { summary } from '../../testing/messages';
import { account, folder } from '../../testing/store_harness';
import { detailKey, listKey } from '../store/store_types';
import { pendingReceipt, unsubscribeUrl } from './read_receipt';
import { ReadingPane } from './reading_pane';

function detail(fields: Partial<MessageDetail> = {}): MessageDetail {
  return {
    ...summary({ uid: 5, subject: 'Quarterly plan', messageId: '<q@x.test>', from: { name: 'Omar Haddad', email: 'omar@x.test' }, to: [{ name: null, email: 'me@example.org' }] }),
    replyTo: [],
    bcc: [],
    html: null,
    text: 'hello',
    attachments: [],
    listUnsubscribe: null,
    readReceiptTo: null,
    readReceiptMatchesSender: false,
    ...fields,
  };
}

describe('read receipts', () => {
  const asked = (fields: Partial<MessageDetail> = {}) =>
    detail({ readReceiptTo: { name: null, email: 'omar@x.test' }, readReceiptMatchesSender: true, ...fields });
  test.each([
    ['a plain request in the inbox', asked(), 'inbox', false, false, { suspicious: false, address: 'omar@x.test' }],
    ['in Junk', asked(), 'junk', false, false, null],
    ['in Sent', asked(), 'sent', false, false, null],
    ['already answered on the server', asked(), 'inbox', true, false, null],
    ['remembered here', asked(), 'inbox', false, true, null],
    ['from the user to themselves', asked({ from: { name: null, email: ' ME@example.org ' } }), 'inbox', false, false, null],
    ['to a third party', asked({ readReceiptTo: { name: null, email: 'collect@t.test' }, readReceiptMatchesSender: false }), null, false, false, { suspicious: true, address: 'collect@t.test' }],
    ['bulk mail', asked({ isBulk: true }), 'inbox', false, false, { suspicious: true, address: 'omar@x.test' }],
    ['no request', detail(), 'inbox', false, false, null],
  ] as const)('%s', (_n, d, role, mdnSent, answered, expected) => {
    expect(pendingReceipt(d, mdnSent, role, 'me@example.org', answered)).toEqual(expected);
  });
  test.each([
    ['<mailto:u@x.test>', null],
    ['<mailto:u@x.test>, <https://x.test/u?id=1>', 'https://x.test/u?id=1'],
    [['<http://x.test/a>'], 'http://x.test/a'],
    ['https://x.test/no-brackets', null],
    [42, null],
  ])('unsubscribe from %j', (value, url) => expect(unsubscribeUrl(value)).toBe(url));
});

function open(d: MessageDetail, options: { role?: 'inbox' | 'junk'; prefs?: Record<string, unknown> } = {}) {
  const h = renderWithStore(<ReadingPane />);
  act(() => {
    h.state().setPrefs({ lang: 'en', ...(options.prefs ?? {}) });
    h.store.setState({
      accounts: [account('a', 'me@example.org')],
      folders: { a: [folder('INBOX', { role: options.role ?? 'inbox' }), folder('Sent', { role: 'sent' })] },
      current: { accountId: 'a', folder: 'INBOX' },
      lists: { [listKey('a', 'INBOX')]: { items: [d], loading: false, done: true, error: null, loadedAt: 0 } },
      selected: [{ folder: d.folder, uid: d.uid }],
      openUid: d.uid,
      openFolder: d.folder,
      details: { [detailKey('a', d.folder, d.uid)]: d },
    });
  });
  return h;
}

describe('the message view', () => {
  test('the pane is a focusable region; the body frame is titled with the subject', () => {
    open(detail());
    const pane = screen.getByRole('region', { name: 'Reading pane' });
    expect(pane).toHaveAttribute('tabindex', '-1');
    expect(within(pane).getByTitle('Quarterly plan').tagName).toBe('IFRAME');
    expect(within(pane).getByRole('heading', { name: 'Quarterly plan' })).toBeInTheDocument();
  });

  test('a display name holding U+202E cannot reorder the address after it', () => {
    open(detail({ from: { name: 'PayPal \u202Emoc.lapyap@', email: 'evil@t.test' } }));
    const runs = [...document.querySelectorAll('article bdi, article [dir]')].map((b) => b.textContent);
    expect(runs).toContain('PayPal \u202Emoc.lapyap@');
    expect(runs).toContain('<evil@t.test>');
  });

  test.each(['en', 'ar'] as const)('%s: the sender address, brackets and all, is one left-to-right isolate apart from the name', (lang) => {
    open(detail({ from: { name: 'علي كريم', email: 'ali@x.test' } }), { prefs: { lang } });
    const address = document.querySelector('article [data-sender-address]')!;
    expect(address.tagName).toBe('BDI');
    expect(address).toHaveAttribute('dir', 'ltr');
    expect(address.textContent).toBe('<ali@x.test>');
    expect(address.children).toHaveLength(0);
    // the name is a run of its own, with its whole text as the title once it is cut short
    const name = screen.getByTitle('علي كريم');
    expect(name.contains(address)).toBe(false);
    expect(name.querySelector('bdi')?.textContent).toBe('علي كريم');
  });

  test('blocked pictures: the bar, then "Show blocked content" renders again with them', async () => {
    const h = open(detail({ html: '<p>news</p><img src="https://t.test/p.gif">' }));
    const frame = () => screen.getByTitle('Quarterly plan') as HTMLIFrameElement;
    expect(frame().srcdoc).toContain('data-kavrin-src="https://t.test/p.gif"');
    await userEvent.click(screen.getByRole('button', { name: 'Show blocked content' }));
    expect(screen.queryByText('To protect your privacy, some pictures in this message were blocked.')).toBeNull();
    expect(frame().srcdoc).toContain('src="https://t.test/p.gif"');
    expect(frame().srcdoc).not.toContain('data-kavrin-src');
    expect(h.state().allowRemote[detailKey('a', 'INBOX', 5)]).toBe(true);
  });

  test('an encrypted message shows its bar and attachments but no body', () => {
    open(detail({ smime: 'encrypted', attachments: [{ id: '2', filename: 'smime.p7m', mimeType: 'application/pkcs7-mime', size: 2048, inline: false, contentId: null }] }));
    expect(screen.getByText(/encrypted with S\/MIME/)).toBeInTheDocument();
    expect(screen.queryByTitle('Quarterly plan')).toBeNull();
    expect(screen.getByRole('button', { name: 'More options: smime.p7m' })).toBeInTheDocument();
  });

  test('an attachment tile opens on click and its menu downloads', async () => {
    const h = open(detail({ attachments: [{ id: '2', filename: 'report.pdf', mimeType: 'application/pdf', size: 2048, inline: false, contentId: null }] }));
    await userEvent.click(screen.getByTitle('report.pdf'));
    expect(h.calls('openAttachment')).toHaveLength(1);
    await userEvent.click(screen.getByRole('button', { name: 'More options: report.pdf' }));
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Download' }));
    expect(h.calls('saveAttachment')[0]!.args.slice(0, 3)).toEqual(['a', 'INBOX', 5]);
  });

  test('Print sends the built document with remote pictures still blocked, then the pane has the focus', async () => {
    const h = open(detail({ html: '<p>news</p><img src="https://t.test/p.gif">' }));
    await userEvent.click(screen.getByRole('button', { name: 'More options' }));
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Print' }));
    const [html, title] = h.last('printMessage').args as [string, string];
    expect(title).toBe('Quarterly plan');
    expect(html).toContain('data-kavrin-src="https://t.test/p.gif"');
    expect(html).not.toContain(' src="https://t.test');
    (document.activeElement as HTMLElement | null)?.blur();
    await act(async () => {
      h.last('printMessage').answer.reject({ code: 'printTooLarge', message: 'The message is too large to print' });
      await new Promise((r) => setTimeout(r, 5));
    });
    expect(h.notices.map((n) => n.title)).toEqual(['The message is too large to print.']);
    expect(document.activeElement).toBe(screen.getByRole('region', { name: 'Reading pane' }));
  });

  test('only an http unsubscribe address gets a link', () => {
    open(detail({ listUnsubscribe: '<mailto:u@x.test>' }));
    expect(screen.queryByRole('button', { name: 'Unsubscribe' })).toBeNull();
  });

  test('no receipt bar in Junk; in the inbox "Don’t send" sets $MDNSent and remembers', async () => {
    const asked = detail({ readReceiptTo: { name: null, email: 'omar@x.test' }, readReceiptMatchesSender: true });
    open(asked, { role: 'junk' });
    expect(screen.queryByText('The sender asked for a read receipt.')).toBeNull();
    document.body.innerHTML = '';
    const h = open(asked);
    await userEvent.click(screen.getByRole('button', { name: 'Don’t send' }));
    expect(h.calls('setFlags')[0]!.args).toEqual(['a', 'INBOX', [5], { mdnSent: true }]);
    expect(h.state().receiptAnswered(asked)).toBe(true);
  });

  test('with "always" a plain request is sent once, silently, and shows no bar', async () => {
    const asked = detail({ readReceiptTo: { name: null, email: 'omar@x.test' }, readReceiptMatchesSender: true });
    const h = open(asked, { prefs: { readReceipts: 'always' } });
    expect(screen.queryByText('The sender asked for a read receipt.')).toBeNull();
    expect(h.calls('sendReadReceipt')).toHaveLength(1);
    expect(h.calls('sendReadReceipt')[0]!.args).toEqual(['a', 'INBOX', 5, null]);
  });

  test('a third-party request warns even with "always" and confirms the address when sent', async () => {
    const h = open(detail({ readReceiptTo: { name: null, email: 'collect@t.test' } }), { prefs: { readReceipts: 'always' } });
    expect(screen.getByText(/asks for a read receipt to .*collect@t\.test.*, which is not the sender’s address/)).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Send receipt' }));
    expect(h.calls('sendReadReceipt')[0]!.args).toEqual(['a', 'INBOX', 5, 'collect@t.test']);
  });
});

test('a conversation of five messages, two in another folder, counts five and three in this folder', () => {
  const h = renderWithStore(<ReadingPane />);
  const messages = [1, 2, 3, 4, 5].map((uid) => summary({ uid, folder: uid % 2 === 0 ? 'Sent' : 'INBOX', subject: 'RE: Trip', date: `2026-01-0${uid}T10:00:00Z` }));
  act(() => {
    h.state().setPrefs({ lang: 'en' });
    h.store.setState({
      accounts: [account('a', 'me@example.org')],
      folders: { a: [folder('INBOX'), folder('Sent', { role: 'sent' })] },
      current: { accountId: 'a', folder: 'INBOX' },
      openUid: 5,
      openFolder: 'INBOX',
      conversation: { id: 't', accountId: 'a', folder: 'INBOX', anchor: { folder: 'INBOX', uid: 5 }, messages, expanded: [], loading: false },
    });
  });
  expect(screen.getByRole('heading', { name: 'Trip' })).toBeInTheDocument();
  expect(screen.getByText('5 messages (3 in this folder)')).toBeInTheDocument();
  expect(screen.getAllByRole('button', { name: /^Show the message: / })).toHaveLength(5);
});
