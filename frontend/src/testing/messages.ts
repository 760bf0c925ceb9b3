import type { MessageDetail, MessageSummary } from '../desktop/types';

let nextUid = 1;

/** A message summary with plain defaults; tests name only what matters to them. */
export function summary(fields: Partial<MessageSummary> = {}): MessageSummary {
  const uid = fields.uid ?? nextUid++;
  return {
    folder: 'INBOX',
    uid,
    messageId: null,
    subject: '',
    from: { name: null, email: 'someone@example.org' },
    to: [],
    cc: [],
    date: '2026-01-01T10:00:00Z',
    preview: '',
    flags: { seen: true, flagged: false, answered: false, draft: false, forwarded: false, mdnSent: false, keywords: [] },
    hasAttachments: false,
    size: 1000,
    isBulk: false,
    sendAt: null,
    importance: 'normal',
    inReplyTo: null,
    references: [],
    smime: null,
    ...fields,
  };
}

export function detail(fields: Partial<MessageDetail> = {}): MessageDetail {
  return {
    ...summary(fields),
    replyTo: [],
    bcc: [],
    html: null,
    text: null,
    attachments: [],
    listUnsubscribe: null,
    readReceiptTo: null,
    readReceiptMatchesSender: false,
    ...fields,
  };
}
