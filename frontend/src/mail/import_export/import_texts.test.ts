import { describe, expect, test } from 'vitest';
// The back end's own tests read this file too, so the patterns follow its texts.
import texts from '../../../../tests/fixtures/mail_io_texts.json';
import { translatorFor } from '../../i18n/translate';
import { isolateAuto } from '../../shared/format/bidi';
import { formatSize } from '../../shared/format/format_number';
import {
  importDetails,
  importErrorText,
  importStopReason,
  importSummary,
  parseImportText,
  stopReasonText,
  unquoteLabel,
} from './import_texts';

const fill = (template: string, ...values: (string | number)[]) => {
  let i = 0;
  return template.replace(/\{\}/g, () => String(values[i++]));
};
const r = texts.reportTexts;
const subject = (s: string) => fill(texts.labels.subject, s);
const noSubject = texts.labels.noSubject;
const en = translatorFor('en');
const ar = translatorFor('ar');

describe('parseImportText over the back end texts', () => {
  test.each(texts.examples)('$text', ({ text, parsed }) => {
    expect(parseImportText(text)).toEqual(parsed);
  });

  test.each([
    // the lazy label: a subject holding ": " ends at the first quote followed by ": "
    [fill(r.labelled, subject('Re: Fwd: plans'), fill(r.refused, 'NO [LIMIT] too big')), { code: 'refused', label: 'Re: Fwd: plans', detail: 'APPEND failed: NO [LIMIT] too big' }],
    [fill(r.labelled, noSubject, fill(r.refused, 'x: y')), { code: 'refused', label: null, detail: 'APPEND failed: x: y' }],
    [fill(r.labelled, subject('A'), fill(r.tooBig, fill(texts.sizes.kilobytes, 3))), { code: 'tooBig', label: 'A', bytes: 3072 }],
    [fill(r.labelled, subject('A: B'), fill(r.tooBig, fill(texts.sizes.megabytes, 10))), { code: 'tooBig', label: 'A: B', bytes: 10485760 }],
    [fill(r.labelled, noSubject, fill(r.tooBig, '2 GB')), { code: 'tooBig', label: null, bytes: 2147483648 }],
    [r.notMail, { code: 'notMail', start: null }],
    [fill(r.notMailStart, 'PK\u0003'), { code: 'notMail', start: 'PK\u0003' }],
    [fill(r.stopped, 'network error: timed out'), { code: 'stopped', detail: 'network error: timed out' }],
    [fill(r.noMessages, 'empty.eml'), { code: 'noMessages', file: 'empty.eml' }],
    [fill(r.unreadable, 'a (1).mbox', 'Is a directory'), { code: 'unreadable', file: 'a (1).mbox', detail: 'Is a directory' }],
    [`  ${r.gaveUp}\n`, { code: 'gaveUp' }],
    ['"unterminated: label', { code: 'other', text: '"unterminated: label' }],
  ])('%j', (text, parsed) => {
    expect(parseImportText(text)).toEqual(parsed);
  });

  test.each([
    ['"x"', 'x'],
    ['""', ''],
    [noSubject, null],
    ['"x', null],
  ])('unquoteLabel(%j) is %j', (text, label) => expect(unquoteLabel(text)).toBe(label));
});

describe('the sentences', () => {
  test.each([
    [3, 0, 'Imported 3 messages.'],
    [0, 2, 'No messages were imported, skipped 2 messages.'],
    [1, 1, 'Imported 1 message, skipped 1 message.'],
  ])('importSummary(%i, %i)', (imported, skipped, text) => expect(importSummary(imported, skipped, en)).toBe(text));

  test('the Arabic summary uses its own separator', () => {
    expect(importSummary(0, 2, ar)).toBe('لم تُستورد أي رسالة، وتُخطّيت رسالتان.');
  });

  test('details: translated in order, the stop text left out, file and server texts isolated', () => {
    const report = {
      imported: 1,
      skipped: 3,
      errors: [
        fill(r.labelled, subject('Plan'), fill(r.tooBig, '10 MB')),
        fill(r.noMessages, 'empty.eml'),
        'something new',
        fill(r.stopped, 'network error: connection reset'),
      ],
      stoppedBy: 'network error: connection reset',
    };
    expect(importDetails(report, en, 'en')).toEqual([
      `${isolateAuto('Plan')}: larger than the 10 MB the mail server accepts`,
      `${isolateAuto('empty.eml')}: no messages found in this file`,
      isolateAuto('something new'),
    ]);
    expect(importDetails(report, ar, 'ar')[0]).toBe(`${isolateAuto('Plan')}: أكبر مما يقبله خادم البريد (${formatSize(10485760, 'ar')})`);
  });

  test.each([
    [{ imported: 0, skipped: 0, errors: [], stoppedBy: 'busy' }, 'busy'],
    [{ imported: 0, skipped: 0, errors: ['x', fill(r.stopped, 'a'), fill(r.stopped, 'b')], stoppedBy: '' }, 'a'],
    [{ imported: 0, skipped: 0, errors: ['x'] }, null],
  ])('importStopReason %#', (report, reason) => expect(importStopReason(report)).toBe(reason));

  test.each([
    ['busy', 'another import or export was running at the same time'],
    ['Another import or export is still running', 'another import or export was running at the same time'],
    ['network error: connection closed by the server', 'the connection to the mail server was lost'],
    ['TLS alert', 'the connection to the mail server was lost'],
    ['BYE shutting down', `the mail server stopped it (${isolateAuto('BYE shutting down')})`],
  ])('stopReasonText(%j)', (detail, text) => expect(stopReasonText(detail, en)).toBe(text));

  test.each([
    [{ code: 'tooLarge', message: fill(texts.commandErrors.fileTooLarge.message, 'big.mbox', 512) }, 'A file is larger than 512 MB. Split the mailbox into smaller files first.'],
    [{ code: 'notFound', message: fill(texts.commandErrors.fileMissing.message, 'gone.eml') }, 'That folder no longer exists.'],
    [texts.commandErrors.busy, 'Another import or export is still running. Wait for it to finish.'],
    [{ code: 'protocol', message: 'STATUS failed: x' }, en('err_generic', { message: 'STATUS failed: x' })],
  ])('importErrorText %#', (error, text) => expect(importErrorText(error, en)).toBe(text));
});
