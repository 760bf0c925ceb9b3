import { composeIdFromLocation, draftKey } from './compose_id';
import { parseComposePayload, serializeComposePayload } from './compose_payload';
import { parseComposeReport } from './compose_report';
import type { ComposeState } from './compose_state';

function compose(fields: Partial<ComposeState> = {}): ComposeState {
  return {
    id: 'c1',
    accountId: 'acc',
    mode: 'reply',
    to: [{ name: 'Sara', email: 's@x.org' }],
    cc: [],
    bcc: [],
    showCc: false,
    showBcc: false,
    subject: 'RE: Plan',
    html: '<p>Hi</p>',
    attachments: [{ filename: 'a.pdf', mimeType: 'application/pdf', size: 3, path: '/tmp/a.pdf' }],
    inReplyTo: '<m@x>',
    references: ['<m@x>'],
    draft: { folder: 'Drafts', uid: 4 },
    source: { accountId: 'acc', folder: 'INBOX', uid: 9 },
    importance: 'high',
    requestReadReceipt: true,
    sending: false,
    savedAt: 1700000000000,
    dirty: true,
    ...fields,
  };
}

const payload = (patch: Record<string, unknown>, v: unknown = 1) =>
  JSON.stringify({ v, compose: { ...compose(), ...patch } });

describe('compose id', () => {
  it.each([
    ['?compose=c-9_X', 'c-9_X'],
    [`?compose=${'a'.repeat(64)}`, 'a'.repeat(64)],
    [`?compose=${'a'.repeat(65)}`, null],
    ['?compose=a.b', null],
    ['?compose=', null],
    ['?other=1', null],
    ['', null],
  ])('%s', (search, id) => {
    expect(composeIdFromLocation(search)).toBe(id);
  });

  it('keys a draft by account, folder and uid', () => {
    expect(draftKey('a', { folder: 'Drafts', uid: 7 })).toBe('a\u0000Drafts\u00007');
  });
});

describe('compose payload', () => {
  it('comes back as it was sent, and never as sending', () => {
    const state = compose({ sending: true });
    expect(parseComposePayload(serializeComposePayload(state))).toEqual({ ...state, sending: false });
  });

  it.each([
    ['version 2', payload({}, 2)],
    ['an attachment without mimeType', payload({ attachments: [{ filename: 'a' }] })],
    ['a list', '[]'],
    ['not JSON', '{"v":1,'],
    ['an id with a dot', payload({ id: 'a.b' })],
    ['an unknown mode', payload({ mode: 'resend' })],
    ['an address without email', payload({ to: [{ name: 'x' }] })],
    ['a draft uid that is text', payload({ draft: { folder: 'Drafts', uid: '4' } })],
    ['a source without folder', payload({ source: { accountId: 'a', uid: 1 } })],
    ['no references', payload({ references: undefined })],
  ])('refuses %s', (_name, text) => {
    expect(parseComposePayload(text)).toBeNull();
  });

  it.each([
    ['an unknown importance opens as normal', { importance: 'urgent' }, { importance: 'normal' }],
    ['a Cc address shows the Cc row', { cc: [{ name: null, email: 'c@x.org' }], showCc: undefined }, { showCc: true }],
    ['extra address fields are not copied', { to: [{ name: null, email: 't@x.org', extra: 1 }] }, { to: [{ name: null, email: 't@x.org' }] }],
    ['a savedAt that is not a number', { savedAt: 'yesterday' }, { savedAt: null }],
    ['a receipt request that is not true', { requestReadReceipt: 'yes' }, { requestReadReceipt: false }],
  ])('%s', (_name, patch, expected) => {
    expect(parseComposePayload(payload(patch))).toMatchObject(expected);
  });
});

describe('compose reports', () => {
  it.each([
    ['a saved draft', { type: 'draftSaved', accountId: 'a', draft: { folder: 'D', uid: 1, x: 2 } }, { type: 'draftSaved', accountId: 'a', draft: { folder: 'D', uid: 1 } }],
    ['a saved draft without a usable draft', { type: 'draftSaved', accountId: 'a', draft: 'x' }, { type: 'draftSaved', accountId: 'a', draft: null }],
    ['a removed draft without a draft', { type: 'draftRemoved', accountId: 'a' }, null],
    ['a sent report with a malformed source', { type: 'sent', accountId: 'a', mode: 'new', draft: null, source: { folder: 'I' } }, { type: 'sent', accountId: 'a', mode: 'new', draft: null, source: null }],
    ['a sent report with a sixth mode', { type: 'sent', accountId: 'a', mode: 'resend', draft: null }, null],
    ['a sent report with a bad draft', { type: 'sent', accountId: 'a', mode: 'new', draft: { folder: 'D' } }, null],
    ['a scheduled report', { type: 'scheduled', accountId: 'a', sendAt: '2026-10-22T06:00:00Z' }, { type: 'scheduled', accountId: 'a', sendAt: '2026-10-22T06:00:00Z' }],
    ['a scheduled report without its time', { type: 'scheduled', accountId: 'a' }, null],
    ['an unknown type', { type: 'other', accountId: 'a' }, null],
    ['no account', { type: 'draftSaved', draft: null }, null],
    ['not an object', 'sent', null],
  ])('%s', (_name, value, report) => {
    expect(parseComposeReport(value)).toEqual(report);
  });
});
