// Sign-in through the real program against the harness: Dovecot, the account-service stub and a private
// keyring. The keyboard walks the form as a user would; screenshots of the sign-in page and the main window in
// Arabic and English, light and dark, go to the results folder.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import {
  RESULTS,
  harnessService,
  resolveAccepted,
  resolveRejected,
  saveMessage,
  startSession,
  stubJson,
  tcpRelay,
  takeScreenshot,
  tempDir,
  waitForApp,
} from './support.mjs';

const USER = 'sara@velomir.test';
const PASSWORD = 'right horse';

async function seed(config, count) {
  for (let i = 1; i <= count; i++) {
    const message =
      `From: Omar Haddad <omar${i}@velomir.test>\r\nTo: ${USER}\r\nSubject: Quarterly plan ${i}\r\n` +
      `Date: Tue, ${String(i).padStart(2, '0')} Dec 2026 09:0${i}:00 +0000\r\nMessage-ID: <plan-${i}@velomir.test>\r\n` +
      `Content-Type: text/plain; charset=utf-8\r\n\r\nThe figures for part ${i} are attached.\r\n`;
    await saveMessage(config, USER, message);
  }
}

describe('sign-in against the real servers', () => {
  const services = [];
  let dovecot;
  let imap;
  let stubDir;
  let env;
  let session;
  let driver;

  const answer = (resolve) =>
    writeFileSync(
      path.join(stubDir, 'answers.json'),
      JSON.stringify({
        routes: {
          'POST /api/v1/resolve': [resolve],
          'POST /api/v1/events': [{ status: 204, body: '' }],
          'GET /api/v1/announcements': [
            stubJson([
              { id: 'a1', title: 'صيانة مجدولة', body: 'يتوقف الخادم دقائق قليلة مساء الجمعة.' },
              { id: 'a2', title: 'ميزة جديدة', body: 'صار بإمكانك تأجيل الرسائل.' },
            ]),
          ],
        },
      }),
    );

  // A busy machine paints late: wait for two frames of the page, then give the compositor a moment.
  const shot = async (name) => {
    await driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
    );
    await driver.sleep(1200);
    writeFileSync(path.join(RESULTS, `e2e-${name}.png`), Buffer.from(await takeScreenshot(driver), 'base64'));
  };
  // A new look takes a new start of the program: the preferences are read when the page loads.
  const restart = async (lang, theme, more = {}) => {
    if (session) {
      await driver.executeScript(
        `const p = JSON.parse(localStorage.getItem('pelora.prefs.v1') || '{}');
         localStorage.setItem('pelora.prefs.v1', JSON.stringify({ ...p, ...arguments[2], lang: arguments[0], theme: arguments[1] }));`,
        lang,
        theme,
        more,
      );
      await session.stop();
    }
    session = await startSession({ env });
    driver = session.driver;
    await waitForApp(driver);
    try {
      await driver.wait(async () => (await driver.executeScript('return document.documentElement.lang')) === lang, 20000);
    } catch (err) {
      // a restart that came back in another language says whether the stored preferences were lost with the program
      const seen = await driver.executeScript('return [document.documentElement.lang, localStorage.getItem("pelora.prefs.v1")]');
      throw new Error(`${err.message}; wanted ${lang}, the page: ${JSON.stringify(seen)}`);
    }
  };
  const signInShown = async () => {
    try {
      await driver.wait(async () => (await driver.findElements(By.css('input[type="email"]'))).length > 0, 20000);
    } catch (err) {
      const seen = await driver.executeScript('return [location.href, document.body.innerText.slice(0, 400)]');
      throw new Error(`${err.message}; no sign-in form, the page: ${JSON.stringify(seen)}`);
    }
  };
  const alertText = async () => {
    try {
      const bar = await driver.wait(async () => (await driver.findElements(By.css('[role="alert"]')))[0], 20000);
      return await bar.getText();
    } catch (err) {
      const seen = await driver.executeScript(
        'return [location.href, [...document.querySelectorAll("input")].map((i) => i.value), document.activeElement?.outerHTML.slice(0, 200), document.body.innerText.slice(0, 400)]',
      );
      throw new Error(`${err.message}; no alert, the page: ${JSON.stringify(seen)}`);
    }
  };
  const listShown = async () => {
    try {
      await driver.wait(async () => (await driver.findElements(By.css('[data-message-list] li[data-row]'))).length === 3, 30000);
    } catch (err) {
      await shot('failed-list');
      const seen = await driver.executeScript('return [location.href, localStorage.getItem("pelora.prefs.v1"), document.body.innerText]');
      throw new Error(`${err.message}; windows ${(await driver.getAllWindowHandles()).length}; the page: ${JSON.stringify(seen)}`);
    }
  };
  // Four notices through the shell's test event: three show, at the bottom on the start side.
  const fourNotices = async () => {
    for (const subject of ['تقرير الربع الأول', 'Budget review', 'محضر الاجتماع', 'Travel plan']) {
      await driver.executeScript(
        'return window.__VELOMIR__.invoke("e2e_emit_mail_event", { payload: { type: "scheduledSent", subject: arguments[0] } })',
        subject,
      );
    }
    await driver.wait(async () => (await driver.findElements(By.css('.fui-Toaster .fui-ToastContainer'))).length === 3, 10000);
  };
  // Replaces a field's text as a user would (WebDriver's clear() leaves the page's own state behind).
  const fill = async (css, text, ...more) => {
    const field = await driver.findElement(By.css(css));
    const typed = async () => (await field.getAttribute('value')) === text;
    // Typed right after a restart, keys now and then went missing: the text is typed again until the field
    // holds it, and only then the keys after it (Enter) go.
    for (let attempt = 0; ; attempt++) {
      await driver.executeScript(
        `const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
         set.call(arguments[0], '');
         arguments[0].dispatchEvent(new Event('input', { bubbles: true }));`,
        field,
      );
      await field.sendKeys(text);
      if (await driver.wait(typed, 3000).catch(() => false)) break;
      if (attempt === 2) {
        const seen = await driver.executeScript('return [arguments[0].value, document.activeElement?.outerHTML.slice(0, 200)]', field);
        throw new Error(`${css} does not hold what was typed; the field and the focus: ${JSON.stringify(seen)}`);
      }
    }
    if (more.length > 0) await field.sendKeys(...more);
  };
  const EMAIL = 'input[type="email"]';
  const PASS = 'input[autocomplete="current-password"]';
  const typeInvalid = async () => {
    await fill(EMAIL, 'name@example');
    await fill(PASS, 'x', Key.ENTER);
    return alertText();
  };

  before(async () => {
    const base = tempDir('velomir-signin-');
    // Dovecot's own users must be able to walk into its folder
    chmodSync(base, 0o755);
    dovecot = await harnessService('dovecot.py', ['--dir', path.join(base, 'dovecot')]);
    services.push(dovecot);
    imap = await tcpRelay(dovecot.ready.imap);
    services.push(imap);
    writeFileSync(path.join(dovecot.ready.users, USER), `${USER}:{PLAIN}${PASSWORD}::::::\n`);
    await seed(dovecot.ready.config, 3);
    const keyring = await harnessService('keyring.py', ['--dir', path.join(base, 'keyring')]);
    services.push(keyring);
    stubDir = path.join(base, 'stub');
    const stub = await harnessService('account_service_stub.py', ['--dir', stubDir]);
    services.push(stub);
    answer(resolveAccepted(imap.port));
    for (const d of ['home', 'data', 'cache']) mkdirSync(path.join(base, d));
    env = {
      HOME: path.join(base, 'home'),
      XDG_DATA_HOME: path.join(base, 'data'),
      XDG_CACHE_HOME: path.join(base, 'cache'),
      DBUS_SESSION_BUS_ADDRESS: keyring.ready.address,
      KAVRIN_SERVER_URL: `http://127.0.0.1:${stub.ready.port}`,
      NO_AT_BRIDGE: '1',
      VELOMIR_E2E: '1',
    };
    await restart('ar', 'light');
  });
  after(async () => {
    await session?.stop();
    for (const s of services.reverse()) await s.stop();
  });

  test('the keyboard alone walks the form, and a wrong password shows the auth sentence', async () => {
    await signInShown();
    await driver.sleep(700);
    const focused = () =>
      driver.executeScript(
        'const e = document.activeElement; return e && (e.getAttribute("aria-label") || e.getAttribute("type") || e.textContent);',
      );
    assert.equal(await focused(), 'email');
    const keys = (...k) => driver.actions().sendKeys(...k).perform();
    await keys(USER);
    await keys(Key.TAB);
    assert.equal(await focused(), 'password');
    await keys('wrong');
    await keys(Key.TAB);
    assert.equal(await focused(), 'إظهار كلمة المرور');
    await keys(Key.TAB);
    assert.equal(await focused(), 'submit');
    await keys(Key.ENTER);
    assert.equal(await alertText(), 'البريد الإلكتروني أو كلمة المرور غير صحيحة.');
    await shot('signin-ar-light-error');
  });

  test('an address the service refuses as blocked shows its sentence', async () => {
    answer(resolveRejected('blocked'));
    await driver.findElement(By.css('input[autocomplete="current-password"]')).click();
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(async () => (await alertText()) === 'تم إيقاف هذا البريد من قِبل الإدارة.', 20000);
    answer(resolveAccepted(imap.port));
  });

  test('the language link turns the page to English, left to right', async () => {
    await driver.findElement(By.xpath('//button[text()="English"]')).click();
    await driver.wait(async () => (await driver.executeScript('return document.documentElement.dir')) === 'ltr', 10000);
    assert.equal(await driver.findElement(By.css('h1')).getText(), 'Sign in');
    assert.equal(await typeInvalid(), 'Enter a valid email address.');
    await shot('signin-en-light-error');
  });

  test('the sign-in page in the dark theme, in English and in Arabic', async () => {
    await restart('en', 'dark');
    await signInShown();
    assert.equal(await typeInvalid(), 'Enter a valid email address.');
    await shot('signin-en-dark-error');
    await restart('ar', 'dark');
    await signInShown();
    assert.equal(await driver.executeScript('return document.documentElement.dir'), 'rtl');
    assert.equal(await typeInvalid(), 'اكتب عنوان بريد إلكتروني صحيحًا.');
    await shot('signin-ar-dark-error');
  });

  test('the right password opens the mail view with the seeded inbox', async () => {
    await signInShown();
    await fill(EMAIL, USER);
    await fill(PASS, PASSWORD, Key.ENTER);
    await listShown();
    const rows = await driver.findElements(By.css('[data-message-list] li[data-row]'));
    // the whole row: the engine's visible-text rule drops clipped runs in right-to-left rows
    const first = await driver.executeScript('return arguments[0].textContent', rows[0]);
    assert.match(first, /Quarterly plan 3/);
    assert.match(first, /Omar Haddad/);
    const stored = await driver.executeScript('return JSON.stringify(Object.assign({}, localStorage))');
    assert.ok(!stored.includes(PASSWORD), 'the password is nowhere in local storage');
    await shot('main-ar-dark');
  });

  test('the splash stays while the first folder list is on its way', async () => {
    imap.hold();
    try {
      await restart('ar', 'light');
      await driver.wait(async () => (await driver.findElements(By.css('[role="status"][aria-busy="true"]'))).length > 0, 20000);
      const label = await driver.findElement(By.css('[role="status"] [role="img"]')).getAttribute('aria-label');
      assert.equal(label, 'شعار Velomir');
      await shot('splash-ar-light');
    } finally {
      imap.release();
    }
    await listShown();
  });

  test('the main window after a restart, with the bell’s badge, the account menu and an open message', async () => {
    await restart('ar', 'light');
    await listShown();
    const badge = await driver.wait(async () => (await driver.findElements(By.css('[role="img"][aria-label="٢"]')))[0], 20000);
    assert.equal(await badge.getText(), '٢');
    await shot('main-ar-light');
    // Tab walks the header and the app bar, every stop named, the pressed view told apart
    await driver.executeScript('document.querySelector("header button").focus()');
    const stops = [];
    for (let i = 0; i < 8; i++) {
      stops.push(
        await driver.executeScript(
          `const e = document.activeElement;
           return (e.getAttribute('aria-label') || e.textContent.trim()) + (e.hasAttribute('aria-pressed') ? ' ' + e.getAttribute('aria-pressed') : '');`,
        ),
      );
      await driver.actions().sendKeys(Key.TAB).perform();
    }
    assert.deepEqual(stops, ['التطبيقات', 'بحث', 'عوامل تصفية البحث', 'الإشعارات', 'الإعدادات', USER, 'البريد true', 'الأشخاص false']);
    await driver.findElement(By.css(`button[aria-label="${USER}"]`)).click();
    await driver.wait(async () => (await driver.findElements(By.css('[role="menu"]'))).length > 0, 10000);
    await shot('main-ar-light-account-menu');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.findElement(By.css('button[aria-describedby]')).click();
    await driver.wait(async () => (await driver.findElements(By.xpath('//*[text()="صيانة مجدولة"]'))).length > 0, 10000);
    await shot('main-ar-light-announcements');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.findElement(By.css('[data-message-list] li[data-row]')).click();
    // the body is a document of its own, in the pane's frame
    await driver.wait(
      () => driver.executeScript('const f = document.querySelector("[data-reading-pane] iframe"); return !!f && !!f.contentDocument && f.contentDocument.body.textContent.includes("The figures")'),
      20000,
    );
    await shot('main-ar-light-open');
    await fourNotices();
    await shot('main-ar-light-notices');
  });

  test('the main window in English, light and dark', async () => {
    for (const theme of ['light', 'dark']) {
      await restart('en', theme);
      await listShown();
      assert.equal(await driver.executeScript('return document.documentElement.dir'), 'ltr');
      await shot(`main-en-${theme}`);
    }
    await fourNotices();
    await shot('main-en-dark-notices');
  });

  test('the reading pane below the list, and off', async () => {
    await restart('ar', 'light', { readingPane: 'bottom' });
    await listShown();
    await shot('main-ar-light-pane-bottom');
    await restart('ar', 'light', { readingPane: 'off' });
    await listShown();
    assert.equal((await driver.findElements(By.css('[data-reading-pane]'))).length, 0);
    await shot('main-ar-light-pane-off');
    await driver.findElement(By.css('[data-message-list] li[data-row]')).click();
    await driver.wait(async () => (await driver.findElements(By.css('[data-message-list]'))).length === 0, 10000);
    assert.equal((await driver.findElements(By.css('[data-reading-pane]'))).length, 1);
  });
});
