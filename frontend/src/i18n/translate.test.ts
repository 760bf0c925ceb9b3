import { describeError, isCommandError } from './describe_error';
import { localeFor } from './locale';
import { parseCount } from './plurals';
import { createToastBus, toastTimeout, type Notice } from './toast_bus';
import { translate, translatorFor } from './translate';

describe('translate', () => {
  it.each([
    ['ar', 0, 'لا مرفقات'],
    ['ar', 1, 'مرفق واحد'],
    ['ar', 2, 'مرفقان'],
    ['ar', 3, '٣ مرفقات'],
    ['ar', 11, '١١ مرفقًا'],
    ['ar', 100, '١٠٠ مرفق'],
    ['ar', 102, '١٠٢ مرفق'],
    ['ar', 103, '١٠٣ مرفقات'],
    ['ar', '٣', '٣ مرفقات'],
    ['ar', '۱۱', '۱۱ مرفقًا'],
    ['ar', ' 2 ', 'مرفقان'],
    ['ar', '1,234', '1,234 مرفق'],
    ['ar', 'abc', 'abc مرفق'],
    ['en', 1, '1 attachment'],
    ['en', 0, '0 attachments'],
    ['en', 1234, '1,234 attachments'],
    ['en', '1', '1 attachment'],
    ['en', '١', '١ attachment'],
  ])('%s attachments with n = %j', (lang, n, text) => {
    expect(translate(lang, 'attachments', { n })).toBe(text);
  });

  it.each([
    ['no count parameter', 'en', { other: 1 }, '{n} attachments'],
    ['count instead of n', 'en', { count: 1 }, '{n} attachment'],
    ['n wins over count', 'ar', { n: 2, count: 1 }, 'مرفقان'],
  ])('%s', (_name, lang, params, text) => {
    expect(translate(lang, 'attachments', params)).toBe(text);
  });

  it('uses count for the keys written with {count}', () => {
    expect(translate('ar', 'sigCount', { count: 12 })).toBe('١٢ توقيعًا');
    expect(translate('en', 'sigCount', { count: 12 })).toBe('12 signatures');
  });

  it.each([
    ['a plural text without params, whole', 'en', 'attachments', undefined, '{n} attachment|{n} attachments'],
    ['a missing placeholder, kept as written', 'en', 'newMailToast', { other: 'x' }, 'New message from {name}'],
    ['a filled placeholder', 'ar', 'newMailToast', { name: 'سارة' }, 'رسالة جديدة من سارة'],
    ['a placeholder left alone without params', 'en', 'newMailToast', undefined, 'New message from {name}'],
    ['an unknown key, as itself', 'ar', 'noSuchKey', undefined, 'noSuchKey'],
    ['a key of Object.prototype, as itself', 'en', 'constructor', undefined, 'constructor'],
    ['an unknown language, in English', 'fr', 'inbox', undefined, 'Inbox'],
    ['several placeholders', 'en', 'undoPartialToast', { n: 2, m: 5 }, 'Restored 2 of 5'],
    ['markup stays text', 'en', 'newMailToast', { name: '<b>x</b>' }, 'New message from <b>x</b>'],
  ])('%s', (_name, lang, key, params, text) => {
    expect(translate(lang, key, params)).toBe(text);
  });

  it('the accessible texts a screen reader gets', () => {
    const ar = translatorFor('ar');
    const en = translatorFor('en');
    expect(ar('folderMoved', { name: 'العمل', n: '٢', total: '٥' })).toBe('العمل: الموضع ٢ من ٥');
    expect(en('folderMoved', { name: 'Work', n: '2', total: '5' })).toBe('Work: position 2 of 5');
    expect(ar('convMessages', { n: 3 })).toBe('٣ رسائل');
    expect(en('convMessages', { n: 1 })).toBe('1 message');
    expect(ar('chipRemove', { name: 'أحمر' })).toBe('إزالة «أحمر»');
    expect(en('chipRemove', { name: 'Red' })).toBe('Remove “Red”');
    expect(ar('advRemoveFilter', { name: 'من' })).toBe('إزالة عامل التصفية: من');
  });
});

describe('parseCount and localeFor', () => {
  it.each([
    [7, 7],
    ['٧', 7],
    ['۷', 7],
    [' 12 ', 12],
    ['-1', Number.NaN],
    ['', Number.NaN],
    [null, Number.NaN],
  ])('parseCount(%j)', (value, count) => {
    expect(parseCount(value)).toBe(count);
  });

  it('maps the languages to their locales', () => {
    expect([localeFor('ar'), localeFor('en'), localeFor('fr')]).toEqual(['ar-IQ', 'en-US', 'en-US']);
  });
});

describe('describeError', () => {
  const t = translatorFor('en');
  it.each([
    ['a known code, whatever its message', { code: 'auth', message: 'bad' }, 'The email or password is incorrect.'],
    ['an unknown code', { code: 'busy', message: 'x' }, 'Something went wrong: x'],
    ['a code that is not text', { code: 5, message: 'y' }, 'Something went wrong: y'],
    ['a thrown error', new Error('boom'), 'Something went wrong: boom'],
    ['a shell refusal', 'not allowed', 'Something went wrong: not allowed'],
    ['an object without a string form', Object.create(null), 'Something went wrong: [object Object]'],
  ])('%s', (_name, error, text) => {
    expect(describeError(error, t)).toBe(text);
  });

  it('reads in Arabic through the Arabic translator', () => {
    expect(describeError({ code: 'session', message: '' }, translatorFor('ar'))).toBe('انتهت الجلسة. سجّل الدخول من جديد.');
  });

  it.each([
    [{ code: 'a', message: 'b' }, true],
    [{ code: 'a' }, false],
    [null, false],
    ['code message', false],
  ])('isCommandError(%j)', (value, is) => {
    expect(isCommandError(value)).toBe(is);
  });
});

describe('ToastBus', () => {
  it('calls listeners in subscription order until they unsubscribe', () => {
    const bus = createToastBus();
    const seen: string[] = [];
    const offA = bus.on((n) => seen.push(`a:${n.title}`));
    bus.on((n) => seen.push(`b:${n.title}`));
    bus.emit({ title: '1' });
    offA();
    bus.emit({ title: '2' });
    expect(seen).toEqual(['a:1', 'b:1', 'b:2']);
  });

  it('a failing listener does not keep the notice from the next one', () => {
    const bus = createToastBus();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const got: Notice[] = [];
    bus.on(() => {
      throw new Error('broken toaster');
    });
    bus.on((n) => got.push(n));
    bus.emit({ title: 'x' });
    expect(got).toHaveLength(1);
    error.mockRestore();
  });

  it.each([
    ['no intent (info)', { title: 't' }, 4000],
    ['success', { title: 't', intent: 'success' }, 4000],
    ['error', { title: 't', intent: 'error' }, 8000],
    ['an error with an action', { title: 't', intent: 'error', action: { label: 'Undo', run: () => {} } }, 10000],
  ] as Array<[string, Notice, number]>)('shows %s for its time', (_name, notice, ms) => {
    expect(toastTimeout(notice)).toBe(ms);
  });
});
