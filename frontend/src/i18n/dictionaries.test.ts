import { ar } from './dictionary_ar';
import { en } from './dictionary_en';

const placeholders = (text: string) => [...new Set(text.match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort();
const PLURAL_KEYS = [
  'attachments', 'deletedToast', 'sigCount', 'emailsCount', 'undoSendSeconds', 'ctMembersCount', 'convMessages',
  'sizeLimitMoreFiles', 'ioImportProgress', 'ioExportProgress', 'ioMoreErrors', 'ioExportDone',
  'deletedInFolderToast', 'ioImportedPart', 'ioSkippedPart', 'ioProgressOf',
];

describe('dictionaries', () => {
  it('hold the same 754 keys in the same order', () => {
    expect(Object.keys(en)).toHaveLength(754);
    expect(Object.keys(ar)).toEqual(Object.keys(en));
  });

  it('fill the same placeholders for every key', () => {
    const differ = Object.keys(en).filter(
      (k) => JSON.stringify(placeholders(en[k as keyof typeof en])) !== JSON.stringify(placeholders(ar[k as keyof typeof ar])),
    );
    expect(differ).toEqual([]);
  });

  it('give 2 English and 6 Arabic forms to exactly the plural keys', () => {
    const plural = Object.keys(en).filter((k) => en[k as keyof typeof en].includes('|'));
    expect(plural.sort()).toEqual([...PLURAL_KEYS].sort());
    for (const k of PLURAL_KEYS) {
      expect(en[k as keyof typeof en].split('|'), k).toHaveLength(2);
      expect(ar[k as keyof typeof ar].split('|'), k).toHaveLength(6);
    }
  });

  it('hold plain text without markup, and no empty text', () => {
    const all = [...Object.values(en), ...Object.values(ar)];
    expect(all.filter((t) => t.trim() === '' || /<\/?[a-z]/i.test(t))).toEqual([]);
  });

  it('write Arabic texts in Arabic punctuation', () => {
    // Latin commas, question marks and straight quotes belong to the English dictionary.
    const arabicTexts = Object.entries(ar).filter(([, t]) => /[\u0600-\u06FF]/.test(t));
    expect(arabicTexts.filter(([, t]) => /[a-z\u0600-\u06FF\s], |\?|"/iu.test(t.replace(/\{[^}]+\}/g, '')))).toEqual([]);
  });

  it.each([
    ['err_auth', 'The email or password is incorrect.', 'البريد الإلكتروني أو كلمة المرور غير صحيحة.'],
    ['err_generic', 'Something went wrong: {message}', 'حدث خطأ: {message}'],
    ['err_keywordsFull', 'This folder can’t take more labels. Remove some categories or ask the server administrator.',
      'لا يتّسع هذا المجلد لمزيد من التصنيفات. أزل بعض الفئات أو اطلب من مسؤول الخادم زيادة الحد.'],
    ['groupYesterday', 'Yesterday', 'أمس'],
    ['sent', 'Sent Items', 'العناصر المرسلة'],
    ['snoozedFolder', 'Snoozed', 'المؤجلة'],
    ['noSubject', '(No subject)', '(بلا موضوع)'],
    ['ioStoppedEarly', 'The import stopped early: {reason}.', 'توقّف الاستيراد قبل نهايته: {reason}.'],
    ['ioListSeparator', ', ', '، '],
    ['replyPrefix', 'RE: ', 'RE: '],
    ['forwardPrefix', 'FW: ', 'FW: '],
    ['undoSendSeconds', '{n} second|{n} seconds', 'لا ثواني|ثانية واحدة|ثانيتان|{n} ثوانٍ|{n} ثانية|{n} ثانية'],
  ])('%s reads as the system says it', (key, english, arabic) => {
    expect(en[key as keyof typeof en]).toBe(english);
    expect(ar[key as keyof typeof ar]).toBe(arabic);
  });
});
