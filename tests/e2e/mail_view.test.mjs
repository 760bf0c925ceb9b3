// The mail view of the real program against a seeded Dovecot: 120 messages paged in by scrolling, the Focused
// and Other tabs, messages dragged onto a folder (Dovecot shows the move), folders reordered by dragging, and
// attachments opened (through a recording default application) and saved (through the dialog seam).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { RESULTS, invoke, newSession, programGone, saveMessage, startMailWorld, takeScreenshot, tempDir, waitForApp } from './support.mjs';

const USER = 'sara@velomir.test';
const PASSWORD = 'right horse';
const NOTES = 'Minutes of the planning meeting.\nNext steps: budget, travel.\n';
const PROGRAM = 'MZ\u0090\u0000not really a program';

const pad = (n) => String(n).padStart(3, '0');
const dateOf = (i) => new Date(Date.UTC(2026, 10, 1, 8) + i * 3600_000).toUTCString().replace('GMT', '+0000');

function plain(i, { bulk = false } = {}) {
  const subject = bulk ? `Digest ${i}` : `Report ${pad(i)}`;
  return (
    `From: ${bulk ? 'City News <news@velomir.test>' : 'Omar Haddad <omar@velomir.test>'}\r\nTo: ${USER}\r\nSubject: ${subject}\r\n` +
    `Date: ${dateOf(i)}\r\nMessage-ID: <view-${i}@velomir.test>\r\nMIME-Version: 1.0\r\n` +
    (bulk ? 'List-Id: City News <news.velomir.test>\r\n' : '') +
    `Content-Type: text/plain; charset=utf-8\r\n\r\nText of ${subject}.\r\n`
  );
}

function withFiles(i) {
  const b = 'files-boundary';
  return (
    `From: Lina Nasser <lina@velomir.test>\r\nTo: ${USER}\r\nSubject: Files for you\r\nDate: ${dateOf(i)}\r\n` +
    `Message-ID: <files@velomir.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="${b}"\r\n\r\n` +
    `--${b}\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nTwo files attached.\r\n` +
    `--${b}\r\nContent-Type: text/plain; charset=utf-8; name="notes.txt"\r\nContent-Disposition: attachment; filename="notes.txt"\r\n` +
    `Content-Transfer-Encoding: base64\r\n\r\n${Buffer.from(NOTES).toString('base64')}\r\n` +
    `--${b}\r\nContent-Type: application/x-msdownload; name="setup.exe"\r\nContent-Disposition: attachment; filename="setup.exe"\r\n` +
    `Content-Transfer-Encoding: base64\r\n\r\n${Buffer.from(PROGRAM, 'latin1').toString('base64')}\r\n--${b}--\r\n`
  );
}

// The default application for text files, as GIO finds it from the user's own folders: it records the path.
function recordingHandler(base, env) {
  const log = path.join(base, 'opened.log');
  const script = path.join(base, 'record-open.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const apps = path.join(env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    path.join(apps, 'velomir-e2e-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %f\nMimeType=text/plain;\nNoDisplay=true\n`,
  );
  writeFileSync(path.join(env.XDG_CONFIG_HOME, 'mimeapps.list'), '[Default Applications]\ntext/plain=velomir-e2e-recorder.desktop\n');
  return log;
}

describe('the mail view against a seeded Dovecot', () => {
  let world;
  let env;
  let session;
  let driver;
  let openedLog;
  let saved;
  let id;

  const doveadm = (...args) => execFileSync('doveadm', ['-c', world.dovecot.ready.config, ...args]).toString();
  const shot = async (name) => {
    await driver.sleep(700);
    writeFileSync(path.join(RESULTS, `e2e-view-${name}.png`), Buffer.from(await takeScreenshot(driver), 'base64'));
  };
  const start = async (prefs) => {
    if (session) {
      await driver.executeScript(
        `const p = JSON.parse(localStorage.getItem('pelora.prefs.v1') || '{}');
         localStorage.setItem('pelora.prefs.v1', JSON.stringify({ ...p, ...arguments[0] }));`,
        prefs,
      );
      await session.stop();
      await programGone();
    }
    session = await newSession(env);
    driver = session.driver;
    await waitForApp(driver);
  };
  // The list draws only the rows near its view; each row knows how many the list holds.
  const rowCount = () =>
    driver.executeScript('return Number(document.querySelector("[data-message-list] li[data-row]")?.getAttribute("aria-setsize") ?? 0)');
  // every row's label, gathered by scrolling the list through from the top, then back to the top
  const rowTexts = () =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const box = document.querySelector('[data-message-scroll]');
       const labels = new Map();
       const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
       (async () => {
         box.scrollTop = 0;
         await frame();
         // until the box scrolls no further
         for (let last = -1; box.scrollTop > last; ) {
           last = box.scrollTop;
           for (const r of document.querySelectorAll('[data-message-list] li[data-row]')) labels.set(Number(r.getAttribute('aria-posinset')), r.getAttribute('aria-label'));
           box.scrollTop = last + Math.max(100, box.clientHeight / 2);
           await frame();
         }
         box.scrollTop = 0;
         await frame();
         done([...labels.keys()].sort((x, y) => x - y).map((k) => labels.get(k)));
       })();`,
    );
  const waitRows = (test, what) => driver.wait(async () => test(await rowCount()), 30000, what);
  const rowOf = (subject) =>
    driver.executeScript(`return [...document.querySelectorAll('[data-message-list] li[data-row]')].find((r) => r.getAttribute('aria-label').includes(arguments[0])) || null`, subject);
  const folderRow = (p) => driver.executeScript('return document.querySelector(`[data-folder-key="${arguments[0]}"]`)', `tree\u0001${id}\u0001${p}`);
  const treeOrder = () =>
    driver.executeScript(
      `return [...document.querySelectorAll('[data-folder-key]')].map((e) => e.dataset.folderKey.split('\\u0001'))
         .filter(([list, acc]) => list === 'tree' && acc === arguments[0]).map(([, , p]) => p)`,
      id,
    );
  // The page's own drag events, one DataTransfer from the source to the target (the driver's pointer does not
  // start a platform drag in this engine): over() leaves the drag hanging over the target, drop() ends it.
  const over = (from, to, side = 'before') =>
    driver.executeScript(
      `const [from, to, side] = arguments;
       const box = to.getBoundingClientRect();
       const at = { bubbles: true, cancelable: true, dataTransfer: new DataTransfer(), clientX: box.left + 10, clientY: side === 'before' ? box.top + 2 : box.bottom - 2 };
       window.__drag = { from, to, at };
       from.dispatchEvent(new DragEvent('dragstart', at));
       to.dispatchEvent(new DragEvent('dragenter', at));
       to.dispatchEvent(new DragEvent('dragover', at));`,
      from,
      to,
      side,
    );
  const dropLine = () => driver.executeScript('return document.querySelector("[data-drop-line]")?.dataset.dropLine ?? null');
  const drop = () =>
    driver.executeScript(
      `const { from, to, at } = window.__drag;
       to.dispatchEvent(new DragEvent('dragover', at));
       to.dispatchEvent(new DragEvent('drop', at));
       from.dispatchEvent(new DragEvent('dragend', at));
       delete window.__drag;`,
    );
  const drag = async (from, to, side) => {
    await over(from, to, side);
    await drop();
  };

  before(async () => {
    const base = tempDir('velomir-view-');
    world = await startMailWorld(base, { [USER]: PASSWORD });
    const config = world.dovecot.ready.config;
    for (let i = 1; i <= 115; i++) await saveMessage(config, USER, plain(i));
    for (let i = 116; i <= 119; i++) await saveMessage(config, USER, plain(i, { bulk: true }));
    await saveMessage(config, USER, withFiles(120));
    for (const folder of ['Projects', 'Clients']) doveadm('mailbox', 'create', '-u', USER, folder);
    const runtime = path.join(base, 'runtime');
    mkdirSync(runtime, { mode: 0o700 });
    mkdirSync(path.join(base, 'config'));
    saved = { notes: path.join(base, 'saved-notes.txt'), program: path.join(base, 'saved-setup.exe') };
    env = {
      ...world.env,
      XDG_CONFIG_HOME: path.join(base, 'config'),
      XDG_RUNTIME_DIR: runtime,
      // in order: the save dialog of Download, then the warning and the save dialog of an opened program
      VELOMIR_E2E_DIALOGS: JSON.stringify([saved.notes, true, saved.program]),
    };
    openedLog = recordingHandler(base, env);
    await start();
    const added = await invoke(driver, 'add_account', { email: USER, password: PASSWORD });
    assert.ok(added.ok, JSON.stringify(added.err));
    id = added.ok.id;
    await start({ lang: 'en', theme: 'light', focusedInbox: false, conversationView: false, readingPane: 'right' });
  });
  after(async () => {
    await session?.stop();
    await world?.stop();
  });

  test('scrolling to the end pages in the older messages, 50 at a time, down to the oldest', async () => {
    await waitRows((n) => n === 50, 'the first page');
    for (const expected of [100, 120]) {
      await driver.executeScript(
        `let el = document.querySelector('[data-message-list]');
         while (el && !(el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY))) el = el.parentElement;
         el.scrollTop = el.scrollHeight;`,
      );
      await waitRows((n) => n === expected, `${expected} rows after scrolling`);
    }
    const rows = await rowTexts();
    assert.match(rows.at(-1), /Report 001/);
    assert.equal(new Set(rows).size, 120, 'no row twice');
    await driver.executeScript(
      `let el = document.querySelector('[data-message-list]');
       while (el && !(el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY))) el = el.parentElement;
       el.scrollTop = el.scrollHeight;`,
    );
    await driver.sleep(1000);
    assert.equal(await rowCount(), 120, 'the end of the folder asks for nothing more');
    // the newest rows again, for the tests that follow
    await driver.executeScript(`document.querySelector('[data-message-scroll]').scrollTop = 0`);
    await driver.sleep(300);
  });

  test('an attachment opens in the default application and saves through the dialog; a program is only saved', async () => {
    (await rowOf('Files for you')).click();
    const tile = await driver.wait(async () => (await driver.findElements(By.css('[data-attachment]')))[0], 20000, 'the attachment tiles');
    await tile.findElement(By.css('button[title="notes.txt"]')).click();
    await driver.wait(() => existsSync(openedLog), 20000, 'the default application was started');
    const opened = readFileSync(openedLog, 'utf8').trim();
    assert.match(opened, new RegExp(`^${env.XDG_RUNTIME_DIR}/pelora-attachments/[0-9a-f-]{36}/notes\\.txt$`));
    assert.equal(readFileSync(opened, 'utf8'), NOTES);
    await driver.findElement(By.css('button[aria-label="More options: notes.txt"]')).click();
    await driver.findElement(By.xpath('//*[@role="menuitem"][contains(., "Download")]')).click();
    await driver.wait(() => existsSync(saved.notes), 20000, 'the saved copy');
    assert.equal(readFileSync(saved.notes, 'utf8'), NOTES);
    await shot('en-light-attachments');
    await driver.findElement(By.css('button[title="setup.exe"]')).click();
    await driver.wait(() => existsSync(saved.program), 20000, 'the program goes through the warning and the save dialog');
    assert.equal(readFileSync(saved.program, 'latin1'), PROGRAM);
    assert.equal(readFileSync(openedLog, 'utf8').trim().split('\n').length, 1, 'a program is never opened');
  });

  test('messages dragged onto a folder move there on the server', async () => {
    const row = await rowOf('Report 115');
    await drag(row, await folderRow('Projects'));
    await driver.wait(() => doveadm('search', '-u', USER, 'mailbox', 'Projects', 'subject', 'Report 115').trim() !== '', 20000, 'Dovecot shows the move');
    assert.equal(doveadm('search', '-u', USER, 'mailbox', 'INBOX', 'subject', 'Report 115').trim(), '');
    await driver.wait(async () => (await rowOf('Report 115')) === null, 10000, 'the row left the list');
  });

  test('a folder dragged among its siblings takes its new place, with the drop line shown on the way', async () => {
    const before = await treeOrder();
    assert.ok(before.indexOf('Clients') < before.indexOf('Projects'), JSON.stringify(before));
    await over(await folderRow('Projects'), await folderRow('Clients'), 'before');
    await driver.wait(async () => (await dropLine()) === 'top', 5000, 'the drop line at the top of Clients');
    await shot('en-light-drop-line');
    await drop();
    await driver.wait(async () => {
      const order = await treeOrder();
      return order.indexOf('Projects') === order.indexOf('Clients') - 1;
    }, 10000, 'Projects now stands before Clients');
    // a folder of another level, or onto itself, is refused: nothing moves
    const now = await treeOrder();
    await drag(await folderRow('Projects'), await folderRow('Projects'), 'after');
    assert.deepEqual(await treeOrder(), now);
  });

  test('the inbox splits into Focused and Other; bulk mail is under Other', async () => {
    await start({ focusedInbox: true });
    await waitRows((n) => n > 0, 'the Focused tab');
    await shot('en-light-focused');
    const focused = await rowTexts();
    assert.ok(focused.every((r) => !r.includes('Digest')), 'no bulk mail under Focused');
    assert.ok(focused.some((r) => r.includes('Files for you')));
    await driver.findElement(By.xpath('//*[@role="tab"][contains(., "Other")]')).click();
    await driver.wait(async () => (await rowTexts()).length === 4 && (await rowTexts()).every((r) => r.includes('Digest')), 20000, 'the four digests under Other');
    await shot('en-light-other');
    await start({ lang: 'ar', theme: 'dark' });
    await waitRows((n) => n > 0, 'the Focused tab in Arabic');
    await shot('ar-dark-focused');
    // rows drawn in the middle of the list stand where the whole list would put them
    await driver.executeScript(`const box = document.querySelector('[data-message-scroll]'); box.scrollTop = box.scrollHeight / 2`);
    await shot('ar-dark-focused-middle');
    for (const [lang, theme] of [['ar', 'light'], ['en', 'dark']]) {
      await start({ lang, theme });
      await waitRows((n) => n > 0, `the Focused tab, ${lang} ${theme}`);
      await shot(`${lang}-${theme}-focused`);
    }
  });
});
