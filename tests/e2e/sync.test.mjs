// Live mail in the real program: an APPEND from a second IMAP client gives a toast while the window has the
// focus and a desktop notification (recorded by a stand-in notification daemon on the session bus) while it
// has not, and the launcher badge follows; Dovecot stopped and started again turns the sync state offline and
// back; an account the account service blocks at the heartbeat leaves every list with its notice.
// Focus moves only with a window manager on the display (scripts/run-e2e.sh starts one).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import {
  RESULTS,
  harnessService,
  invoke,
  newSession,
  programGone,
  resolveAccepted,
  resolveRejected,
  saveMessage,
  startMailWorld,
  stubJson,
  takeScreenshot,
  tcpRelay,
  tempDir,
  waitForApp,
} from './support.mjs';

const SARA = 'sara@velomir.test';
const OMAR = 'omar@velomir.test';
const PASSWORD = 'right horse';
const HOSTILE_SUBJECT = '<a href="https://evil.test/">Pay now</a> & <b>today</b>';

function mail(subject, n, to = SARA) {
  return (
    `From: Lina Nasser <lina@velomir.test>\r\nTo: ${to}\r\nSubject: ${subject}\r\n` +
    `Date: Wed, 16 Dec 2026 0${n}:00:00 +0000\r\nMessage-ID: <sync-${n}-${to}>\r\nMIME-Version: 1.0\r\n` +
    `Content-Type: text/plain; charset=utf-8\r\n\r\nBody ${n}.\r\n`
  );
}

// A second IMAP client: LOGIN, one APPEND (LITERAL+) and LOGOUT over its own connection.
async function imapAppend(port, user, message) {
  const sock = net.connect(port, '127.0.0.1');
  let buf = '';
  sock.setEncoding('utf8');
  sock.on('data', (d) => (buf += d));
  const until = (re) =>
    new Promise((resolve, reject) => {
      const deadline = setTimeout(() => reject(new Error(`no ${re} from the server; it said ${buf}`)), 10000);
      const check = () => {
        if (re.test(buf)) {
          clearTimeout(deadline);
          sock.off('data', check);
          resolve();
        }
      };
      sock.on('data', check);
      check();
    });
  await until(/^\* OK/m);
  sock.write(`a1 LOGIN "${user}" "${PASSWORD}"\r\n`);
  await until(/^a1 OK/m);
  sock.write(`a2 APPEND INBOX {${Buffer.byteLength(message)}+}\r\n${message}\r\n`);
  await until(/^a2 OK/m);
  sock.write('a3 LOGOUT\r\n');
  await until(/^a3 OK/m);
  sock.destroy();
}

// A child that records what it reads on the session bus.
function busChild(command, args, bus, log) {
  const child = spawn(command, args, { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus }, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  return {
    output: () => out + (log && existsSync(log) ? readFileSync(log, 'utf8') : ''),
    stop: () => new Promise((r) => (child.exitCode !== null ? r() : (child.once('exit', r), child.kill('SIGTERM')))),
  };
}

describe('live mail, sync states and a blocked account in the real program', () => {
  let world;
  let relay;
  let dovecotDir;
  let notifications;
  let badges;
  let session;
  let driver;
  let ids;
  const extra = [];

  const shot = async (name) => {
    await driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
    );
    await driver.sleep(800);
    writeFileSync(path.join(RESULTS, `e2e-sync-${name}.png`), Buffer.from(await takeScreenshot(driver), 'base64'));
  };
  const start = async (prefs) => {
    if (session) {
      if (prefs) {
        await driver.executeScript(
          `const p = JSON.parse(localStorage.getItem('pelora.prefs.v1') || '{}');
           localStorage.setItem('pelora.prefs.v1', JSON.stringify({ ...p, ...arguments[0] }));`,
          prefs,
        );
      }
      await session.stop();
      await programGone();
    }
    session = await newSession(world.env);
    driver = session.driver;
    await waitForApp(driver);
  };
  const rowsWith = (text) =>
    driver.wait(
      () => driver.executeScript(`return [...document.querySelectorAll('[data-message-list] li[data-row]')].some((r) => r.textContent.includes(arguments[0]))`, text),
      30000,
      `a row holding ${text}`,
    );
  const toastTexts = () => driver.executeScript('return [...document.querySelectorAll(".fui-Toaster .fui-Toast")].map((t) => t.textContent)');
  const lastBadge = () => {
    const counts = [...badges.output().matchAll(/int64 (\d+)/g)].map((m) => Number(m[1]));
    return counts.at(-1);
  };
  const storedPassword = (user) =>
    execFileSync('secret-tool', ['lookup', 'service', 'Velomir', 'username', user], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: world.keyring.ready.address },
      stdio: ['ignore', 'pipe', 'ignore'],
    }).toString();
  const offlineBars = () => driver.findElements(By.xpath('//*[contains(text(), "offline. Showing saved mail.") or contains(text(), "أنت غير متصل")]'));

  before(async () => {
    const base = tempDir('velomir-sync-');
    world = await startMailWorld(base, { [SARA]: PASSWORD, [OMAR]: PASSWORD });
    dovecotDir = path.dirname(world.dovecot.ready.config);
    relay = await tcpRelay(world.dovecot.ready.imap);
    extra.push(relay);
    world.answer({
      'POST /api/v1/resolve': [resolveAccepted(relay.port)],
      'POST /api/v1/events': [{ status: 204, body: '' }],
      'GET /api/v1/announcements': [stubJson([])],
    });
    await saveMessage(world.dovecot.ready.config, SARA, mail('Agenda', 1));
    await saveMessage(world.dovecot.ready.config, SARA, mail('Minutes', 2));
    await saveMessage(world.dovecot.ready.config, OMAR, mail('Welcome Omar', 3, OMAR));
    const bus = world.keyring.ready.address;
    const notifyLog = path.join(base, 'notifications.log');
    notifications = busChild('/usr/bin/python3', ['-m', 'dbusmock', '--template', 'notification_daemon', '-l', notifyLog], bus, notifyLog);
    extra.push(notifications);
    execFileSync('gdbus', ['wait', '--session', '--timeout', '20', 'org.freedesktop.Notifications'], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus } });
    badges = busChild('dbus-monitor', ['--address', bus, "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'"], bus);
    extra.push(badges);
    await start();
    for (const email of [SARA, OMAR]) {
      const added = await invoke(driver, 'add_account', { email, password: PASSWORD });
      assert.ok(added.ok, JSON.stringify(added.err));
    }
    ids = Object.fromEntries((await invoke(driver, 'list_accounts')).ok.map((a) => [a.email, a.id]));
    await start({ lang: 'ar', theme: 'light', focusedInbox: false, desktopNotifications: true });
    await rowsWith('Minutes');
  });
  after(async () => {
    await session?.stop();
    for (const s of extra.reverse()) await s.stop();
    await world?.stop();
  });

  test('with the focus, new mail from another client shows a toast, its subject as text; the badge counts it', async () => {
    assert.equal(await driver.executeScript('return document.hasFocus()'), true, 'the main window has the focus (a window manager runs)');
    await driver.wait(() => lastBadge() === 3, 20000, 'the badge counts the unread inbox mail of both accounts');
    await imapAppend(relay.port, SARA, mail(HOSTILE_SUBJECT, 4));
    await driver.wait(async () => (await toastTexts()).some((t) => t.includes('رسالة جديدة من')), 20000, 'a new-mail toast');
    const toast = (await toastTexts()).find((t) => t.includes('رسالة جديدة من'));
    assert.ok(toast.includes('Lina Nasser'), toast);
    assert.ok(toast.includes(HOSTILE_SUBJECT), 'the subject shows as typed');
    assert.equal(await driver.executeScript('return document.querySelectorAll(".fui-Toaster a, .fui-Toaster b").length'), 0);
    await rowsWith('Pay now');
    await driver.wait(() => lastBadge() === 4, 10000, 'the badge follows the new mail');
    assert.doesNotMatch(notifications.output(), /Notify/, 'no desktop notification while the window has the focus');
    await shot('ar-light-new-mail-toast');
  });

  test('without the focus, new mail gives a desktop notification with the markup escaped', async () => {
    const main = await driver.getWindowHandle();
    // a window of its own takes the focus from the main window (the window manager gives it to the newest)
    await driver.switchTo().newWindow('window');
    try {
      await imapAppend(relay.port, OMAR, mail(HOSTILE_SUBJECT, 5, OMAR));
      await driver.wait(() => /Notify/.test(notifications.output()), 20000, 'a desktop notification');
      const line = notifications.output().split('\n').find((l) => l.includes('Notify'));
      assert.ok(line.includes('Lina Nasser'), line);
      assert.ok(line.includes('&lt;a href=&quot;https://evil.test/&quot;&gt;Pay now&lt;/a&gt; &amp; &lt;b&gt;today&lt;/b&gt;'), line);
      assert.ok(!line.includes('<a href'), 'no markup reaches the notification server');
      await driver.wait(() => lastBadge() === 5, 10000, 'the badge counts mail of the second account too');
    } finally {
      await driver.close();
      await driver.switchTo().window(main);
    }
  });

  const restartDovecot = async () => {
    const restarted = await harnessService('dovecot.py', ['--dir', dovecotDir]);
    world.services.push(restarted);
    relay.retarget(restarted.ready.imap);
    return restarted;
  };

  test('Dovecot stopped turns the sync state offline, the saved mail still shown; started again, idle', async () => {
    await world.dovecot.stop();
    await driver.wait(async () => (await offlineBars()).length > 0, 30000, 'the offline bar');
    await rowsWith('Pay now');
    await shot('ar-light-offline');
    const restarted = await restartDovecot();
    await driver.wait(async () => (await offlineBars()).length === 0, 40000, 'the bar goes once the watcher is back');
    await rowsWith('Pay now');
    await restarted.stop();
  });

  test('started while the server is down: offline in both languages and themes', async () => {
    for (const [lang, theme] of [['en', 'dark'], ['ar', 'dark']]) {
      await start({ lang, theme });
      await driver.wait(async () => (await offlineBars()).length > 0, 30000, `the offline bar (${lang}, ${theme})`);
      await shot(`${lang}-${theme}-offline`);
    }
    await restartDovecot();
    await driver.wait(async () => (await offlineBars()).length === 0, 40000, 'the bar goes once the watcher is back');
  });

  test('an account blocked at the heartbeat leaves every list, with its notice', async () => {
    assert.equal(storedPassword(OMAR), PASSWORD);
    const resolves = world.requests().filter((r) => r.path === '/api/v1/resolve').length;
    // the next start resolves both accounts in stored order, Omar refused; the service is held back
    // until Omar's folder is open in the page
    world.answer({
      'POST /api/v1/resolve': [...Array(resolves + 1).fill(resolveAccepted(relay.port)), resolveRejected('blocked')],
      'POST /api/v1/events': [{ status: 204, body: '' }],
      'GET /api/v1/announcements': [stubJson([])],
    });
    const service = await tcpRelay(world.stub.ready.port);
    extra.push(service);
    service.hold();
    world.env.KAVRIN_SERVER_URL = `http://127.0.0.1:${service.port}`;
    await start({ lang: 'en', theme: 'light' });
    await rowsWith('Minutes');
    const omarInbox = `tree\u0001${ids[OMAR]}\u0001INBOX`;
    await driver.wait(async () => driver.executeScript('return !!document.querySelector(`[data-folder-key="${arguments[0]}"]`)', omarInbox), 20000);
    await driver.executeScript('document.querySelector(`[data-folder-key="${arguments[0]}"]`).click()', omarInbox);
    await rowsWith('Welcome Omar');
    service.release();
    await driver.wait(async () => (await toastTexts()).some((t) => t.includes('This email has been blocked by the administrator.')), 30000, 'the blocked notice');
    await rowsWith('Minutes');
    const left = await driver.executeScript(
      `return { folders: [...document.querySelectorAll('[data-folder-key]')].filter((e) => e.dataset.folderKey.includes(arguments[0])).length,
                sections: document.body.innerText.includes(arguments[1]),
                rows: [...document.querySelectorAll('[data-message-list] li[data-row]')].some((r) => r.textContent.includes('Welcome Omar')) }`,
      ids[OMAR],
      OMAR,
    );
    assert.deepEqual(left, { folders: 0, sections: false, rows: false });
    assert.deepEqual((await invoke(driver, 'list_accounts')).ok.map((a) => a.email), [SARA]);
    assert.throws(() => storedPassword(OMAR), 'the password is gone from the keyring');
    assert.equal(storedPassword(SARA), PASSWORD);
    await shot('en-light-blocked');
  });
});
