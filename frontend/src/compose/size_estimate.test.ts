import { attachmentBytes, estimateMessageSize, sizeVerdict } from './size_estimate';

const message = (fields: Partial<Parameters<typeof estimateMessageSize>[0]> = {}) => ({
  subject: '',
  html: '',
  text: '',
  attachments: [],
  ...fields,
});

describe('outgoing size estimate', () => {
  it.each([
    ['an empty message', message(), 2048],
    ['ten Arabic letters in the subject', message({ subject: 'مرحبابكمنا' }), 2068],
    ['an attachment of 3 bytes', message({ attachments: [{ size: 3 }] }), 2052],
    ['4 base64 characters ending in "="', message({ attachments: [{ dataBase64: 'QUI=' }] }), 2051],
    ['a null html', message({ html: null, text: 'ab' }), 2050],
  ])('%s', (_name, m, size) => {
    expect(estimateMessageSize(m)).toBe(size);
  });

  it.each([
    [{ size: 10 }, 10],
    [{ size: 0, dataBase64: 'QUJD' }, 3],
    [{ dataBase64: 'QQ==' }, 1],
    [{ dataBase64: '==' }, 0],
    [{ size: -4 }, 0],
    [{}, 0],
  ])('attachmentBytes(%j)', (a, bytes) => {
    expect(attachmentBytes(a)).toBe(bytes);
  });

  it.each([
    [800000, 1000000, 'ok'],
    [800001, 1000000, 'near'],
    [1000000, 1000000, 'near'],
    [1000001, 1000000, 'over'],
    [20971520, null, 'ok'],
    [20971521, null, 'near'],
    [26214401, 0, 'over'],
  ])('%d against %j is %s', (size, limit, verdict) => {
    expect(sizeVerdict(size, limit)).toBe(verdict);
  });
});
