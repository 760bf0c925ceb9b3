// Compose windows of the real program under Xvfb with a window manager: placement read back from the
// X server, the hand-off of a 64 MiB message, focus from the minimised state, closing with and
// without the page, the close request to every compose window, loads that must not carry a window
// away, and who may call what (the shell's label, never the arguments).
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  RESULTS, invoke, screenshotScreen, xScreen, startSession, switchToUrl, tempDir, waitForApp, xWindow, xWindowState, xdotool,
} from './support.mjs';

const PAGE = 'pelora://app/index.html?compose=';
// The composer's page takes its message as it starts. Run before the page's own code, this keeps every
// compose_take answer as the bridge hands it over, so a test can see what the page received.
const WATCH_TAKES = `(function () {
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velomir;
  if (!h) return;
  var post = h.postMessage.bind(h);
  window.__e2eTakes = [];
  h.postMessage = function (message) {
    var answer = post(message);
    if (message && message.cmd === 'compose_take') answer.then(function (a) { window.__e2eTakes.push(a); }, function () {});
    return answer;
  };
})();`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('compose windows', () => {
  let session;
  let driver;
  let main;
  const home = tempDir();

  before(async () => {
    session = await startSession({ env: { HOME: home, XDG_DATA_HOME: path.join(home, 'data'), VELOMIR_E2E: '1', VELOMIR_E2E_PAGE_SCRIPT: WATCH_TAKES } });
    driver = session.driver;
    await waitForApp(driver);
    main = await driver.getWindowHandle();
    // the main window keeps every compose event with the time it arrived
    await driver.executeScript(`
      window.__e2eEvents = [];
      for (const name of ['compose-closed', 'compose-event']) {
        window.__VELOMIR__.listen(name, (e) => window.__e2eEvents.push({ name, payload: e.payload, at: Date.now() }));
      }`);
  });
  after(async () => {
    await session?.stop();
  });

  async function toMain() {
    await driver.switchTo().window(main);
  }
  async function open(id, title = `e2e ${id}`, state = `{"v":1,"id":"${id}"}`) {
    await toMain();
    return invoke(driver, 'compose_open', { id, title, state });
  }
  // Switches to the compose window of the id, once its page runs and has set its own title.
  async function toCompose(id) {
    const handle = await switchToUrl(driver, PAGE + id);
    assert.ok(handle, `the window of ${id} is there`);
    await waitForApp(driver);
    await driver.wait(async () => (await driver.executeScript('return document.title')) !== 'Velomir', 20000, `${id} titled`);
    return handle;
  }
  // The page sets its own title; a test names each window apart through the page's command.
  async function titled(id, title) {
    await toCompose(id);
    assert.deepEqual(await invoke(driver, 'compose_set_title', { title }), { ok: null });
    return waitXWindow(title);
  }
  // What the bridge answered the page's compose_take calls so far, waiting for the page's own.
  async function takes() {
    let list = [];
    await driver.wait(async () => {
      list = await driver.executeScript(
        'return window.__e2eTakes.map((a) => (typeof a === "string" ? JSON.parse(a) : a))');
      return list.length > 0;
    }, 20000, 'the page took its message');
    return list;
  }
  async function events(name) {
    await toMain();
    return (await driver.executeScript('return window.__e2eEvents')).filter((e) => e.name === name);
  }
  async function waitClosed(id) {
    await driver.wait(async () => (await events('compose-closed')).some((e) => e.payload === id), 20000, `${id} closed`);
  }
  // Asks the page to close its window; the call's answer may never come back.
  async function closeFromPage(id) {
    await toCompose(id);
    await driver.executeScript('setTimeout(() => window.__VELOMIR__.invoke("compose_close", {}), 50); return true');
    await waitClosed(id);
  }
  async function waitXWindow(title) {
    let w = null;
    await driver.wait(async () => {
      w = xWindow(title);
      return w && w.viewable;
    }, 20000, title);
    return w;
  }

  test('the first window is centred, the next one stepped, the eleventh and later at (400, 360)', async () => {
    assert.deepEqual(await open('place0'), { ok: null });
    const first = await titled('place0', 'e2e place 0');
    assert.deepEqual([first.width, first.height], [900, 760]);
    const centre = [first.x + first.width / 2, first.y + first.height / 2];
    const screen = xScreen();
    assert.ok(Math.abs(centre[0] - screen.width / 2) <= 40 && Math.abs(centre[1] - screen.height / 2) <= 40, `centred: ${centre}`);

    assert.deepEqual(await open('place1'), { ok: null });
    assert.deepEqual((await titled('place1', 'e2e place 1')).frame, { x: 148, y: 108 });
    for (let i = 2; i <= 11; i++) assert.deepEqual(await open(`place${i}`), { ok: null });
    assert.deepEqual((await titled('place10', 'e2e place 10')).frame, { x: 400, y: 360 });
    assert.deepEqual((await titled('place11', 'e2e place 11')).frame, { x: 400, y: 360 });

    // the page of a compose window knows its size in logical pixels
    await toCompose('place3');
    assert.deepEqual(await driver.executeScript('return [innerWidth, innerHeight]'), [900, 760]);

    for (let i = 0; i <= 11; i++) await closeFromPage(`place${i}`);
    await toMain();
    assert.deepEqual(await driver.getAllWindowHandles(), [main]);
  });

  test('a 64 MiB message reaches its window byte for byte, once', async () => {
    await driver.manage().setTimeouts({ script: 240000 });
    // UTF-8 of exactly 67,108,864 bytes with quotes, backslashes, controls and non-ASCII letters
    const [bytes, digest] = await driver.executeScript(`
      let head = '{"v":1,"compose":"\\\\" \\u0001 \\u2028 سلام 😀 ';
      const size = (s) => new TextEncoder().encode(s).length;
      const fill = 67108864 - size(head) - 2;
      const body = 'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(Math.ceil(fill / 36)).slice(0, fill);
      window.__e2eState = head + body + '"}';
      const digest = (s) => { let h = 2166136261; for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619) >>> 0; return h; };
      window.__e2eDigest = digest;
      return [size(window.__e2eState), digest(window.__e2eState)];`);
    assert.equal(bytes, 67108864);
    const answer = await driver.executeScript(`
      return window.__VELOMIR__.invoke('compose_open', { id: 'big', title: 'e2e big', state: window.__e2eState })
        .then((v) => ({ ok: v }), (e) => ({ err: e }));`);
    assert.deepEqual(answer, { ok: null });
    // one byte more is refused and opens nothing
    const refused = await driver.executeScript(`
      return window.__VELOMIR__.invoke('compose_open', { id: 'bigger', title: 't', state: window.__e2eState + 'x' })
        .then((v) => ({ ok: v }), (e) => ({ err: e }));`);
    assert.deepEqual(refused, { err: { code: 'tooLarge', message: 'The message is too large to move to a new window' } });
    await driver.executeScript('delete window.__e2eState');

    await toCompose('big');
    // the page took it as it started: what the bridge answered that call
    await driver.wait(async () => driver.executeScript('return window.__e2eTakes.length > 0'), 120000, 'the page took its message');
    const taken = await driver.executeScript(`
      const digest = (s) => { let h = 2166136261; for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619) >>> 0; return h; };
      // the UTF-8 length counted without a second 64 MiB copy
      const utf8 = (s) => { let n = 0; for (let i = 0; i < s.length; i++) { const c = s.charCodeAt(i); n += c < 0x80 ? 1 : c < 0x800 ? 2 : c >= 0xd800 && c < 0xdc00 ? (i++, 4) : 3; } return n; };
      const answers = window.__e2eTakes.map((a) => (typeof a === 'string' ? JSON.parse(a) : a));
      window.__e2eTakes.length = 0;
      const s = answers[0].ok;
      return [answers.length, typeof s, utf8(s), digest(s)];`);
    assert.deepEqual(taken, [1, 'string', 67108864, digest]);
    assert.deepEqual(await invoke(driver, 'compose_take', { id: 'big' }), { ok: null });
    await closeFromPage('big');
    await toMain();
    assert.equal((await driver.getAllWindowHandles()).length, 1);
  });

  test('a window the desktop destroys tells the main window, and its id parks anew', async () => {
    assert.deepEqual(await open('gone', 'e2e gone', 'first'), { ok: null });
    await toCompose('gone');
    await driver.close();  // the desktop destroys it: no command, no close guard
    await waitClosed('gone');
    assert.equal((await events('compose-closed')).filter((e) => e.payload === 'gone').length, 1);
    // the id is free again: a new window parks and takes its own message
    assert.deepEqual(await open('gone', 'e2e gone again', 'second'), { ok: null });
    await toCompose('gone');
    assert.deepEqual(await takes(), [{ ok: 'second' }]);
    await closeFromPage('gone');
  });

  test('compose_focus brings a minimised window back, shown and focused', async () => {
    assert.deepEqual(await open('focus1'), { ok: null });
    const w = await titled('focus1', 'e2e focus');
    xdotool('windowminimize', '--sync', Number(w.id));
    await driver.wait(async () => xWindowState(w.id).hidden, 10000, 'minimised');
    await toMain();
    assert.deepEqual(await invoke(driver, 'compose_focus', { id: 'focus1' }), { ok: null });
    await driver.wait(async () => {
      const st = xWindowState(w.id);
      return !st.hidden && st.active && xWindow('e2e focus').viewable;
    }, 10000, 'restored and active');
    // an open window is only focused by compose_open: nothing is parked, the title stays
    assert.deepEqual(await open('focus1', 'e2e other title', 'ignored'), { ok: null });
    await toCompose('focus1');
    assert.deepEqual(await takes(), [{ ok: '{"v":1,"id":"focus1"}' }]);
    assert.deepEqual(await invoke(driver, 'compose_take', { id: 'focus1' }), { ok: null });
    assert.ok(xWindow('e2e focus'), 'the title is unchanged');
    await closeFromPage('focus1');
  });

  test('compose_close closes with no close request reaching the page', async () => {
    assert.deepEqual(await open('closer', 'e2e closer'), { ok: null });
    await toCompose('closer');
    await driver.executeScript(`
      localStorage.removeItem('e2e.closeRequested');
      window.__VELOMIR__.onCloseRequested(() => localStorage.setItem('e2e.closeRequested', 'yes'));
      window.addEventListener('beforeunload', () => localStorage.setItem('e2e.closeRequested', 'unload'));`);
    // the page may be gone before its answer: it must not matter to anyone
    await driver.executeScript('setTimeout(() => window.__VELOMIR__.invoke("compose_close", {}), 50); return true');
    await waitClosed('closer');
    assert.equal(await driver.executeScript('return localStorage.getItem("e2e.closeRequested")'), null);
    assert.deepEqual(await driver.getAllWindowHandles(), [main]);
    assert.deepEqual(await invoke(driver, 'list_accounts'), { ok: [] });
  });

  test('compose_request_close asks three windows and answers before any has closed', async () => {
    const ids = ['ask1', 'ask2', 'ask3'];
    for (const id of ids) {
      assert.deepEqual(await open(id), { ok: null });
      await toCompose(id);
      // each page closes itself when asked, as its guard would once it has saved
      await driver.executeScript(`
        window.__VELOMIR__.listen('compose-close-request', (e) => {
          localStorage.setItem('e2e.asked.' + ${JSON.stringify(id)}, JSON.stringify(e.payload));
          window.__VELOMIR__.invoke('compose_close', {});
        });`);
    }
    await toMain();
    const answeredAt = await driver.executeScript(`
      return window.__VELOMIR__.invoke('compose_request_close', {}).then(() => Date.now());`);
    for (const id of ids) await waitClosed(id);
    const closed = (await events('compose-closed')).filter((e) => ids.includes(e.payload));
    assert.equal(closed.length, 3);
    for (const e of closed) assert.ok(e.at >= answeredAt, `${e.payload} closed after the answer`);
    for (const id of ids) assert.equal(await driver.executeScript(`return localStorage.getItem('e2e.asked.${id}')`), 'null');
    assert.deepEqual(await invoke(driver, 'compose_request_close', {}), { ok: null });
  });

  test('the caller is the window that sent the call, whatever the arguments name', async () => {
    assert.deepEqual(await open('who', 'e2e who', 'mine'), { ok: null });
    assert.deepEqual(await open('other', 'e2e other', 'theirs'), { ok: null });
    await titled('other', 'e2e other');
    await toCompose('who');
    assert.deepEqual(await takes(), [{ ok: 'mine' }]);
    const forbidden = (message) => ({ err: { code: 'forbidden', message } });
    assert.deepEqual(await invoke(driver, 'compose_open', { id: 'x1', title: 't', state: 's', label: 'main' }),
      forbidden('Only the main window can do this'));
    assert.deepEqual(await invoke(driver, 'compose_focus', { id: 'other' }), forbidden('Only the main window can do this'));
    assert.deepEqual(await invoke(driver, 'compose_request_close', {}), forbidden('Only the main window can do this'));
    assert.deepEqual(await invoke(driver, 'compose_take', { id: 'other' }),
      forbidden('A message window can only take its own message'));
    await toCompose('other');
    assert.deepEqual(await takes(), [{ ok: 'theirs' }], 'the other window kept its own message');
    await toCompose('who');
    assert.deepEqual(await invoke(driver, 'compose_notify', { event: { type: 'sent' }, id: 'other', label: 'main' }), { ok: null });
    assert.deepEqual(await invoke(driver, 'compose_set_title', { title: '  Re:\tplans  ', label: 'compose-other' }), { ok: null });
    await driver.wait(async () => !!xWindow('Re: plans'), 10000, 'retitled');
    assert.ok(xWindow('e2e other'), 'the other window keeps its title');
    const reports = await events('compose-event');
    assert.deepEqual(reports.at(-1).payload, { event: { type: 'sent' }, id: 'who' });

    await toMain();
    assert.deepEqual(await invoke(driver, 'compose_take', { id: 'who' }), forbidden('Only a message window can do this'));
    assert.deepEqual(await invoke(driver, 'compose_notify', { event: null }), forbidden('Only a message window can do this'));
    assert.deepEqual(await invoke(driver, 'compose_close', {}), forbidden('Only a message window can do this'));
    assert.deepEqual(await invoke(driver, 'compose_focus', { id: 'nobody' }),
      { err: { code: 'notFound', message: 'The message window is not open' } });
    assert.deepEqual(await invoke(driver, 'compose_focus', { id: 'a.b' }), { err: { code: 'badRequest', message: 'Not a message id' } });

    // two compose windows over the main window
    await driver.wait(async () => xWindow('e2e other')?.viewable, 10000);
    for (const id of ['other', 'who']) assert.deepEqual(await invoke(driver, 'compose_focus', { id }), { ok: null });
    await sleep(500);
    screenshotScreen(path.join(RESULTS, 'e2e-compose-windows.png'));
    await closeFromPage('who');
    await closeFromPage('other');
  });

  // WebKit loads a dropped file or link the page leaves alone as a plain navigation of the main frame; the
  // same navigation, started by the page, meets the same lock.
  test('a file or a link loaded into a compose window the way a drop loads it leaves it on its page', async () => {
    assert.deepEqual(await open('drop', 'e2e drop'), { ok: null });
    await toCompose('drop');
    for (const target of ['file:///etc/hostname', 'https://example.org/dropped', 'pelora-print://localhost/x']) {
      await driver.executeScript(`window.__e2eKept = true; setTimeout(() => { location.href = ${JSON.stringify(target)}; });`);
      await sleep(1000);
      const [url, kept, bridge] = await driver.executeScript('return [location.href, window.__e2eKept === true, !!window.__VELOMIR__]');
      assert.deepEqual([url, kept, bridge], [PAGE + 'drop', true, true], target);
    }
    // still the composer's page, bridge and all, as it started: one take, nothing parked since
    assert.ok(await driver.executeScript('return !!document.querySelector("[data-compose-window]")'), 'the composer page');
    assert.deepEqual(await takes(), [{ ok: '{"v":1,"id":"drop"}' }]);
    assert.deepEqual(await invoke(driver, 'compose_take', { id: 'drop' }), { ok: null });
    await closeFromPage('drop');
  });
});
