// Printing and mail files in the real program against Dovecot: a message whose remote pictures are blocked
// prints to PDF (through the program's print-to-file seam) with nothing fetched, an Arabic one right to left;
// exports and imports run through the folder menu's dialog. PNG pages and dialog screenshots go to RESULTS.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { RESULTS, harnessService, hitServer, invoke, newSession, programGone, takeScreenshot, tempDir, waitFor, waitForApp, xWindow } from './support.mjs';

const USER = 'lina@velomir.test';
const PASSWORD = 'blue kettle';
const APPEND_LIMIT = 4096;

const mail = ({ from = 'Omar Haddad <omar@velomir.test>', subject, date = 'Mon, 14 Dec 2026 08:00:00 +0000', id, type = 'text/plain; charset=utf-8', body }) =>
  [`From: ${from}`, `To: ${USER}`, 'Cc: Sara <sara@velomir.test>', `Subject: ${subject}`, `Date: ${date}`, `Message-ID: <${id}@velomir.test>`, 'MIME-Version: 1.0', `Content-Type: ${type}`, '', body, ''].join('\r\n');

describe('printing and mail files in the real program', () => {
  const services = [];
  let dovecot;
  let hits;
  let base;
  let env;
  let session;
  let driver;
  let pdfDir;
  let files;
  let accountId;

  const doveadm = (...args) => execFileSync('doveadm', ['-c', dovecot.ready.config, ...args], { stdio: ['pipe', 'pipe', 'pipe'] }).toString();
  const save = (message, folder = 'INBOX') =>
    execFileSync('doveadm', ['-c', dovecot.ready.config, 'save', '-u', USER, '-m', folder], { input: message, stdio: ['pipe', 'ignore', 'pipe'] });
  const shot = async (name) => {
    await driver.sleep(700);
    writeFileSync(path.join(RESULTS, `e2e-io-${name}.png`), Buffer.from(await takeScreenshot(driver), 'base64'));
  };
  const start = async (dialogs, prefs, extraEnv = {}) => {
    if (session) {
      await driver.executeScript(
        `const p = JSON.parse(localStorage.getItem('pelora.prefs.v1') || '{}');
         localStorage.setItem('pelora.prefs.v1', JSON.stringify({ ...p, ...arguments[0] }));`,
        prefs,
      );
      await session.stop();
      await programGone();
    }
    session = await newSession({ ...env, ...extraEnv, VELOMIR_E2E_DIALOGS: JSON.stringify(dialogs) });
    driver = session.driver;
    await waitForApp(driver);
  };
  const rowsShown = () => driver.wait(async () => driver.executeScript(`return document.querySelectorAll('[data-message-list] li[data-row]').length >= 2`), 30000);
  const click = (selector, text) =>
    driver.wait(
      () =>
        driver.executeScript(
          `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1] || e.getAttribute('aria-label') === arguments[1]);
           if (el) el.click(); return !!el;`,
          selector,
          text,
        ),
      15000,
      `${selector} "${text}"`,
    );
  const folderMenu = async (folder, item) => {
    await driver.wait(
      () =>
        driver.executeScript(
          `const el = document.querySelector('[data-folder-pane] [title="' + arguments[0] + '"]');
           if (!el) return false;
           el.focus();
           const r = el.getBoundingClientRect();
           el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.x + 5, clientY: r.y + 5 }));
           return true;`,
          folder,
        ),
      15000,
    );
    await click('[role="menuitem"]', item);
  };
  const dialogText = () => driver.executeScript(`const d = document.querySelector('[role="alertdialog"]'); return d ? d.textContent : null;`);
  const dialogShows = (text) => driver.wait(async () => ((await dialogText()) ?? '').includes(text), 30000, `the dialog shows "${text}"`);
  const closeDialog = async (name) => {
    await click('[role="alertdialog"] button', name);
    await driver.wait(async () => (await dialogText()) === null, 10000);
  };
  const recordProgress = () =>
    driver.executeScript(
      `window.__progress = [];
       if (!window.__progressHeard) window.__progressHeard = window.__VELOMIR__.listen('mail-job-progress', (e) => window.__progress.push(e.payload));`,
    );

  before(async () => {
    base = tempDir('velomir-print-io-');
    chmodSync(base, 0o755);
    hits = await hitServer();
    services.push({ stop: hits.close });
    const extra = path.join(base, 'appendlimit.conf');
    writeFileSync(extra, `protocol imap {\n  imap_capability = +APPENDLIMIT=${APPEND_LIMIT}\n}\n`);
    dovecot = await harnessService('dovecot.py', ['--dir', path.join(base, 'dovecot'), '--extra', extra]);
    services.push(dovecot);
    writeFileSync(path.join(dovecot.ready.users, USER), `${USER}:{PLAIN}${PASSWORD}::::::\n`);
    for (let attempt = 0; ; attempt++) {
      try {
        save(mail({ subject: 'Weekly digest', id: 'digest', type: 'text/html; charset=utf-8', body: `<h1>Digest</h1><p>Three things.</p><img src="${hits.origin}/banner.png" width="300" height="60"><div style="position:fixed;top:0;left:0">pinned</div>` }));
        break;
      } catch (err) {
        if (attempt >= 20) throw err;
        await new Promise((r) => setTimeout(r, 250));
      }
    }
    save(mail({ from: 'عمر حداد <omar@velomir.test>', subject: 'خطة الرحلة', date: 'Tue, 15 Dec 2026 08:00:00 +0000', id: 'trip', type: 'text/html; charset=utf-8', body: '<p dir="rtl">نلتقي في البصرة يوم الخميس.</p>' }));
    doveadm('mailbox', 'create', '-u', USER, 'Empty');
    doveadm('mailbox', 'create', '-u', USER, 'Big');
    const filler = 'x'.repeat(2000);
    for (let i = 1; i <= 120; i++) save(mail({ subject: `Batch ${i}`, id: `batch-${i}`, body: filler }), 'Big');
    doveadm('mailbox', 'create', '-u', USER, 'Imported');

    files = path.join(base, 'files');
    mkdirSync(files);
    writeFileSync(path.join(files, 'one.eml'), mail({ subject: 'From a file', id: 'file-1', body: 'one' }));
    writeFileSync(
      path.join(files, 'two.mbox'),
      `This archive was made by hand.\n\nFrom omar@velomir.test Mon Dec 14 08:00:00 2026\n${mail({ subject: 'Mbox one', id: 'mbox-1', body: 'a' })}\nFrom omar@velomir.test Mon Dec 14 09:00:00 2026\n${mail({ subject: 'Mbox two', id: 'mbox-2', body: 'b' })}\n`,
    );
    writeFileSync(path.join(files, 'empty.eml'), '');
    writeFileSync(path.join(files, 'binary.eml'), Buffer.from(Array.from({ length: 300 }, (_, i) => (i * 37) % 256)));
    writeFileSync(path.join(files, 'big.eml'), mail({ subject: 'A large one', id: 'big', body: 'y'.repeat(APPEND_LIMIT + 500) }));

    const keyring = await harnessService('keyring.py', ['--dir', path.join(base, 'keyring')]);
    services.push(keyring);
    const stubDir = path.join(base, 'stub');
    const stub = await harnessService('account_service_stub.py', ['--dir', stubDir]);
    services.push(stub);
    writeFileSync(
      path.join(stubDir, 'answers.json'),
      JSON.stringify({
        routes: {
          'POST /api/v1/resolve': [
            {
              status: 200,
              headers: [['Content-Type', 'application/json']],
              body: JSON.stringify({
                status: 'accepted',
                provider: { id: 'test', name: 'Test mail' },
                imap: { host: '127.0.0.1', port: dovecot.ready.imap, security: 'plain' },
                smtp: { host: '127.0.0.1', port: 1, security: 'plain' },
              }),
            },
          ],
          'POST /api/v1/events': [{ status: 204, body: '' }],
          'GET /api/v1/announcements': [{ status: 200, headers: [['Content-Type', 'application/json']], body: '[]' }],
        },
      }),
    );
    for (const d of ['home', 'data', 'cache', 'pdf', 'out']) mkdirSync(path.join(base, d));
    pdfDir = path.join(base, 'pdf');
    env = {
      HOME: path.join(base, 'home'),
      XDG_DATA_HOME: path.join(base, 'data'),
      XDG_CACHE_HOME: path.join(base, 'cache'),
      DBUS_SESSION_BUS_ADDRESS: keyring.ready.address,
      KAVRIN_SERVER_URL: `http://127.0.0.1:${stub.ready.port}`,
      NO_AT_BRIDGE: '1',
      VELOMIR_E2E: '1',
      VELOMIR_E2E_PRINT_LOG: path.join(base, 'print.log'),
      VELOMIR_E2E_PRINT_PDF: pdfDir,
    };
    const out = path.join(base, 'out');
    await start([]);
    const added = await invoke(driver, 'add_account', { email: USER, password: PASSWORD });
    assert.ok(added.ok, JSON.stringify(added.err));
    accountId = added.ok.id;
    await start([path.join(out, 'empty.mbox'), path.join(out, 'big.mbox'), ['one.eml', 'two.mbox', 'empty.eml', 'binary.eml', 'big.eml'].map((f) => path.join(files, f)), [path.join(files, 'gone.eml')]], {
      lang: 'en',
      theme: 'light',
      focusedInbox: false,
      conversationView: false,
    });
    await rowsShown();
  });
  after(async () => {
    await session?.stop();
    for (const s of services.reverse()) await s.stop();
  });

  const printed = async (name, subject) => {
    const before = new Set(readdirSync(pdfDir));
    const found = await driver.executeScript(
      `const row = [...document.querySelectorAll('[data-message-list] li[data-row]')].find((r) => r.getAttribute('aria-label').includes(arguments[0]));
       if (row) row.click(); return !!row;`,
      subject,
    );
    assert.ok(found, subject);
    await driver.wait(() => driver.executeScript(`return !!document.querySelector('[data-reading-pane] article iframe')`), 20000);
    await click('[data-reading-pane] article button', (await driver.executeScript(`return document.documentElement.lang`)) === 'ar' ? 'خيارات أخرى' : 'More options');
    await click('[role="menuitem"]', (await driver.executeScript(`return document.documentElement.lang`)) === 'ar' ? 'طباعة' : 'Print');
    let pdf;
    await driver.wait(() => {
      pdf = readdirSync(pdfDir).find((f) => f.endsWith('.pdf') && !before.has(f));
      return !!pdf;
    }, 30000, 'a printed PDF');
    const file = path.join(pdfDir, pdf);
    assert.ok(statSync(file).size > 1000);
    const prefix = path.join(RESULTS, `e2e-print-${name}`);
    execFileSync('pdftoppm', ['-png', '-r', '70', file, prefix]);
    // and the print window as the screen shows it (it stays open once printed)
    const shown = await waitFor('the print window on the screen', () => xWindow(subject)?.viewable && xWindow(subject));
    execFileSync('import', ['-window', shown.id, `${prefix}-window.png`]);
    assert.ok(readdirSync(RESULTS).some((f) => f.startsWith(`e2e-print-${name}`) && f.endsWith('.png')));
    // pdftotext writes Arabic in presentation forms with embedding marks around each run
    return execFileSync('pdftotext', ['-layout', file, '-'])
      .toString()
      .normalize('NFKC')
      .replace(/[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, '');
  };

  test('a message with blocked pictures prints to PDF with its header and fetches nothing', async () => {
    const text = await printed('en', 'Weekly digest');
    for (const part of ['Velomir', 'Weekly digest', 'From:', 'Omar Haddad', '<omar@velomir.test>', 'To:', 'Cc:', 'Sara', 'Three things.', 'pinned']) {
      assert.ok(text.includes(part), `${part} in\n${text}`);
    }
    await driver.sleep(1500);
    assert.deepEqual(hits.hits, []);
    // the focus is back in the reading pane
    await driver.wait(() => driver.executeScript(`return !!document.activeElement?.closest('[data-reading-pane]')`), 5000);
  });

  test('export: an empty folder says 0 after its progress, 120 messages report 0, 50, 100 and 120', async () => {
    await recordProgress();
    await folderMenu('Empty', 'Export folder…');
    await dialogShows('Exported 0 messages.');
    await shot('exported-en-light');
    await closeDialog('Close');
    assert.ok(existsSync(path.join(base, 'out', 'empty.mbox')));
    await recordProgress();
    await folderMenu('Big', 'Export folder…');
    await dialogShows('Exported 120 messages.');
    const done = (await driver.executeScript('return window.__progress')).filter((p) => p.job === 'export').map((p) => p.done);
    assert.deepEqual(done, [0, 50, 100, 120]);
    const mbox = readFileSync(path.join(base, 'out', 'big.mbox'), 'utf8');
    assert.equal(mbox.match(/^From /gm).length, 120);
    await closeDialog('Close');
  });

  test('import of a mixed set: the summary and the details, then a file gone since it was picked', async () => {
    await folderMenu('Imported', 'Import mail…');
    await dialogShows('Choose .eml files');
    await shot('intro-en-light');
    await click('[role="alertdialog"] button', 'Choose files…');
    await dialogShows('Imported 3 messages');
    const text = await dialogText();
    for (const part of ['larger than the 4 KB the mail server accepts', 'no messages found in this file', 'Not an email message', 'A large one']) {
      assert.ok(text.includes(part), `${part} in ${text}`);
    }
    await shot('imported-en-light');
    assert.match(doveadm('search', '-u', USER, 'mailbox', 'Imported', 'all'), /(\S+\s+\d+\s*\n){3}/);
    await closeDialog('Close');

    await folderMenu('Imported', 'Import mail…');
    await click('[role="alertdialog"] button', 'Choose files…');
    await dialogShows('That folder no longer exists.');
    await shot('failed-en-light');
    await closeDialog('Close');
  });

  test('in Arabic: the message prints right to left, the import is told in Arabic (dark)', async () => {
    await start([['one.eml', 'two.mbox', 'empty.eml', 'binary.eml', 'big.eml'].map((f) => path.join(files, f))], { lang: 'ar', theme: 'dark' });
    await rowsShown();
    const text = await printed('ar', 'خطة الرحلة');
    for (const part of ['من:', 'إلى:', 'omar@velomir.test', 'البصرة']) assert.ok(text.includes(part), `${part} in\n${text}`);
    // right to left: each label stands to the right of its value
    const from = text.split('\n').find((l) => l.includes('omar@velomir.test'));
    assert.ok(from.indexOf('من:') > from.indexOf('omar@velomir.test'), from);
    await folderMenu('Imported', 'استيراد بريد…');
    await dialogShows('اختر ملفات .eml');
    await shot('intro-ar-dark');
    await click('[role="alertdialog"] button', 'اختيار الملفات…');
    await dialogShows('استُوردت ٣ رسائل');
    const shown = await dialogText();
    for (const part of ['أكبر مما يقبله خادم البريد', 'لا توجد رسائل في هذا الملف', 'ليست رسالة بريد']) assert.ok(shown.includes(part), `${part} in ${shown}`);
    await shot('imported-ar-dark');
    await closeDialog('إغلاق');
    assert.deepEqual(hits.hits, []);
  });

  // The back end waits before each batch, so the export of 120 messages runs for seconds.
  const PAUSE = { VELOMIR_E2E_JOB_PAUSE_MS: '3000' };
  const stopExport = async (lang, name) => {
    const out = path.join(base, 'out', `${name}.mbox`);
    const [menu, stop, stopping, stopped] =
      lang === 'ar'
        ? ['تصدير المجلد…', 'إيقاف', 'جارٍ الإيقاف بعد الدفعة الحالية…', 'تم إيقاف التصدير ولم يُحفظ أي ملف.']
        : ['Export folder…', 'Stop', 'Stopping after this batch…', 'Export stopped. No file was saved.'];
    await folderMenu('Big', menu);
    // running: the first batch is written, the second waits
    await dialogShows(lang === 'ar' ? '٥٠' : '50');
    await shot(`running-${name}`);
    await click('[role="alertdialog"] button', stop);
    // the job reads the stop at its next check point, up to one pause later; till then the button rests
    await driver.wait(
      () =>
        driver.executeScript(
          `const d = document.querySelector('[role="alertdialog"]');
           return !!d && d.textContent.includes(arguments[0]) && [...d.querySelectorAll('button')].some((b) => b.disabled || b.getAttribute('aria-disabled') === 'true');`,
          stopping,
        ),
      30000,
      'a disabled Stop while stopping',
    );
    await shot(`stopping-${name}`);
    await dialogShows(stopped);
    await shot(`stopped-${name}`);
    assert.ok(!existsSync(out), `${out} was left`);
    assert.ok(!existsSync(`${out}.part`), `${out}.part was left`);
  };

  test('Stop during an export leaves no file; an import during an export is refused as busy (English, dark)', async () => {
    const out = path.join(base, 'out');
    await start([path.join(out, 'stopped-en.mbox'), path.join(out, 'beside.mbox'), [path.join(files, 'one.eml')]], { lang: 'en', theme: 'dark' }, PAUSE);
    await rowsShown();
    await stopExport('en', 'en-dark');
    await closeDialog('Close');

    // an export started straight through the bridge holds the job while the dialog imports
    const imported = doveadm('search', '-u', USER, 'mailbox', 'Imported', 'all');
    await recordProgress();
    await driver.executeScript(
      `window.__beside = window.__VELOMIR__.invoke('export_folder', { accountId: arguments[0], folder: 'Big', format: 'mbox' })
         .then((v) => ({ ok: v }), (e) => ({ err: e }));`,
      accountId,
    );
    await driver.wait(async () => ((await driver.executeScript('return window.__progress')) ?? []).some((p) => p.job === 'export'), 15000);
    await folderMenu('Imported', 'Import mail…');
    await click('[role="alertdialog"] button', 'Choose files…');
    await dialogShows('Another import or export is still running. Wait for it to finish.');
    await invoke(driver, 'cancel_mail_job', {});
    await shot('busy-en-dark');
    await closeDialog('Close');
    assert.equal(doveadm('search', '-u', USER, 'mailbox', 'Imported', 'all'), imported);
    const beside = await driver.executeAsyncScript('const done = arguments[arguments.length - 1]; window.__beside.then(done);');
    assert.ok(beside.ok !== undefined, JSON.stringify(beside.err));
  });

  test('in Arabic (light): the running export stops at the user’s word', async () => {
    await start([path.join(base, 'out', 'stopped-ar.mbox')], { lang: 'ar', theme: 'light' }, PAUSE);
    await rowsShown();
    await stopExport('ar', 'ar-light');
    await closeDialog('إغلاق');
  });
});
