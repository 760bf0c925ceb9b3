// The real executable in a real WebKitGTK window, driven through WebKitWebDriver.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import {
  BIN, RESULTS, WRAPPER, invoke, runDirect, startPageServer, startSession, takeScreenshot, tempDir, waitForApp, waitForFile,
} from './support.mjs';

assert.ok(BIN, 'VELOMIR_BIN names the executable');

describe('main window and bridge', () => {
  let session;
  let driver;
  let pages;
  const home = tempDir();
  const openerLog = path.join(home, 'opened');

  before(async () => {
    pages = await startPageServer({ '/foreign.html': '<!doctype html><title>foreign</title><p>another origin</p>' });
    session = await startSession({
      env: {
        HOME: home,
        XDG_DATA_HOME: path.join(home, 'data'),
        VELOMIR_E2E: '1',
        VELOMIR_E2E_FOREIGN_ORIGIN: pages.origin,
        VELOMIR_E2E_OPENER_LOG: openerLog,
      },
    });
    driver = session.driver;
    await waitForApp(driver);
  });
  after(async () => {
    await session?.stop();
    await pages?.close();
  });

  test('the main window maps with the configured size and title', async () => {
    const [w, h, title, url] = await driver.executeScript(
      'return [window.innerWidth, window.innerHeight, document.title, location.href]',
    );
    assert.deepEqual([w, h], [1440, 900]);
    assert.equal(title, 'Velomir');
    assert.equal(url, 'pelora://app/index.html');
    const png = await takeScreenshot(driver);
    writeFileSync(path.join(RESULTS, 'e2e-main-window.png'), Buffer.from(png, 'base64'));
  });

  test('the page is served with the content-security policy', async () => {
    // an inline script must not run under script-src 'self'
    const ran = await driver.executeScript(`
      window.__inlineRan = false;
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.body.appendChild(s);
      return window.__inlineRan;`);
    assert.equal(ran, false);
  });

  test('commands answer with their values and the shell answers with its own texts', async () => {
    const cases = [
      ['list_accounts', {}, { ok: [] }],
      ['no_such_command', {}, { err: 'Command no_such_command not found' }],
      ['List_accounts', {}, { err: 'Command List_accounts not found' }],
      ['get_message', { accountId: 'a', folder: 'INBOX' }, { err: 'command get_message missing required key uid' }],
      ['list_folders', { accountId: 'a' }, { err: { code: 'notFound', message: 'Unknown account' } }],
      ['compose_focus', { id: 'c1' }, { err: { code: 'notFound', message: 'The message window is not open' } }],
      ['cancel_mail_job', {}, { ok: null }],
      ['shell:set_size', {}, { err: 'shell:set_size not allowed on window main' }],
      ['shell:open_url', { url: 'file:///etc/passwd' }, { err: 'the opener refuses this URL' }],
      ['shell:set_badge', { count: 3 }, { ok: null }],
    ];
    for (const [command, args, expected] of cases) {
      assert.deepEqual(await invoke(driver, command, args), expected, command);
    }
  });

  test('a frame inside the page cannot call', async () => {
    const answer = await driver.executeScript(`
      const f = document.createElement('iframe');
      f.srcdoc = '<p>inner</p>';
      document.body.appendChild(f);
      return new Promise((r) => (f.onload = r)).then(() => {
        const h = f.contentWindow.webkit && f.contentWindow.webkit.messageHandlers.velomir;
        if (!h) return 'no handler';
        return h.postMessage({ cmd: 'list_accounts', args: {} });
      }).finally(() => f.remove());`);
    assert.deepEqual(answer, { err: "commands are only accepted from the app's own pages" });
  });

  test('a mail-event reaches the page with its keys sorted', async () => {
    const text = await driver.executeScript(`
      return new Promise((resolve) => {
        const stop = window.__VELOMIR__.listen('mail-event', (e) => { stop(); resolve(JSON.stringify(e.payload)); });
        window.__VELOMIR__.invoke('e2e_emit_mail_event', {
          payload: { type: 'newMail', folder: 'INBOX', messages: [{ uid: 3, messageId: null, folder: 'INBOX' }], accountId: 'a1' },
        });
      });`);
    assert.equal(
      text,
      '{"accountId":"a1","folder":"INBOX","messages":[{"folder":"INBOX","messageId":null,"uid":3}],"type":"newMail"}',
    );
  });

  test('links leave through the opener and the page stays in the app', async () => {
    await driver.executeScript(`
      const links = [
        ['https://example.org/blank', '_blank'],
        ['https://example.org/plain', ''],
        ['file:///etc/passwd', '_blank'],
        ['mailto:someone@example.org', '_blank'],
      ];
      for (const [href, target] of links) {
        const a = document.createElement('a');
        a.href = href;
        if (target) a.target = target;
        a.textContent = href;
        document.body.appendChild(a);
        a.click();
        a.remove();
      }
      location.href = 'https://example.org/script-navigation';
      const b = document.createElement('button');
      b.id = 'e2e-popup';
      b.textContent = 'pop-up';
      b.style.cssText = 'position:fixed;top:0;left:0;z-index:99999;width:200px;height:60px';
      b.addEventListener('click', () => window.open('https://example.org/popup'));
      document.body.appendChild(b);`);
    // a pop-up needs a user's click
    await driver.findElement(By.id('e2e-popup')).click();
    // the popup is the last of the four URLs to reach the opener
    let opened;
    await driver.wait(async () => {
      opened = existsSync(openerLog) ? readFileSync(openerLog, 'utf8').trim().split('\n') : [];
      return opened.includes('https://example.org/popup');
    }, 20000);
    assert.deepEqual(opened.sort(), [
      'https://example.org/blank', 'https://example.org/plain', 'https://example.org/popup', 'mailto:someone@example.org',
    ]);
    assert.equal(await driver.executeScript('document.getElementById("e2e-popup").remove(); return location.href'),
      'pelora://app/index.html');
  });

  test('the main frame stays on the app origin; frames inside it load their documents', async () => {
    const state = () => driver.executeScript('return [location.href, window.__e2eKept === true, !!window.__VELOMIR__]');
    const blob = "URL.createObjectURL(new Blob(['<p>from a blob</p>'], { type: 'text/html' }))";
    for (const [target, kept] of [
      ["'about:blank'", true],
      ["'data:text/html,<p>data</p>'", true],
      [blob, true],
      // about:srcdoc has no response to refuse: the window goes back to its page at once
      ["'about:srcdoc'", false],
    ]) {
      await driver.executeScript(`window.__e2eKept = true; const to = ${target}; setTimeout(() => { location.href = to; });`);
      await new Promise((r) => setTimeout(r, 1000));
      await driver.wait(async () => {
        try {
          const [url, , bridge] = await state();
          return url === 'pelora://app/index.html' && bridge;
        } catch {
          return false;  // between documents
        }
      }, 10000, target);
      if (kept) assert.deepEqual(await state(), ['pelora://app/index.html', true, true], target);
      assert.deepEqual(await invoke(driver, 'list_accounts'), { ok: [] }, target);
    }

    await driver.executeScript(`
      const frames = [
        (f) => { f.srcdoc = '<p>from srcdoc</p>'; },
        (f) => { f.src = ${blob}; },
        (f) => { f.src = 'data:text/html,<p>from data</p>'; },
        (f) => { f.src = 'about:blank'; },
      ];
      return Promise.all(frames.map((set, i) => new Promise((resolve) => {
        const f = document.createElement('iframe');
        f.className = 'e2e-frame';
        f.onload = resolve;
        set(f);
        document.body.appendChild(f);
      })));`);
    const seen = [];
    for (const frame of await driver.findElements(By.css('iframe.e2e-frame'))) {
      await driver.switchTo().frame(frame);
      seen.push(await driver.executeScript('return [location.protocol, document.body.textContent]'));
      await driver.switchTo().defaultContent();
    }
    await driver.executeScript('document.querySelectorAll("iframe.e2e-frame").forEach((f) => f.remove())');
    assert.deepEqual(seen, [['about:', 'from srcdoc'], ['blob:', 'from a blob'], ['data:', 'from data'], ['about:', '']]);
    assert.deepEqual(await state(), ['pelora://app/index.html', true, true]);
  });

  test('run-time windows by label: compose windows may call, print windows have no bridge', async () => {
    const main = await driver.getWindowHandle();
    const taken = (label) => ({ err: `a window with the label \`${label}\` already exists` });
    assert.deepEqual(await invoke(driver, 'e2e_open_window', { label: 'compose-7' }), { ok: null });
    assert.deepEqual(await invoke(driver, 'e2e_open_window', { label: 'compose-7' }), taken('compose-7'));
    assert.deepEqual(await invoke(driver, 'e2e_open_window', { label: 'main' }), { err: 'no window kind for this label' });
    assert.deepEqual(await invoke(driver, 'e2e_open_window', { label: 'print-doc1' }), { ok: null });
    const others = (await driver.getAllWindowHandles()).filter((h) => h !== main);
    assert.equal(others.length, 2);
    const seen = [];
    for (const handle of others) {
      await driver.switchTo().window(handle);
      await driver.wait(async () => (await driver.getCurrentUrl()) !== 'about:blank', 20000);
      const url = await driver.getCurrentUrl();
      seen.push(url);
      if (url.startsWith('pelora://')) {
        await waitForApp(driver);
        assert.deepEqual(await invoke(driver, 'list_accounts'), { ok: [] });
        assert.deepEqual(await invoke(driver, 'e2e_emit_mail_event', {}), { err: 'Command e2e_emit_mail_event not found' });
      } else {
        // scripts are off in print windows; where the driver still runs one, no bridge is there
        let bridge = 'no script';
        try {
          bridge = await driver.executeScript('return typeof (window.webkit && window.webkit.messageHandlers.velomir)');
        } catch {
          // scripts are off
        }
        assert.ok(bridge === 'no script' || bridge === 'undefined', bridge);
      }
      await driver.close();
    }
    assert.deepEqual(seen.sort(), ['pelora-print://localhost/doc1', 'pelora://app/index.html?compose=7']);
    await driver.switchTo().window(main);
    assert.deepEqual(await invoke(driver, 'e2e_open_window', { label: 'compose-7' }), { ok: null });
    const [compose] = (await driver.getAllWindowHandles()).filter((h) => h !== main);
    await driver.switchTo().window(compose);
    await driver.close();
    await driver.switchTo().window(main);
  });

  test('a page of another origin cannot call', async () => {
    await driver.get(`${pages.origin}/foreign.html`);
    assert.equal(await driver.executeScript('return document.title'), 'foreign');
    const [hasApi, answer] = await driver.executeScript(`
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velomir;
      if (!h) return [typeof window.__VELOMIR__, 'no handler'];
      return h.postMessage({ token: 'guess', cmd: 'list_accounts', args: {} })
        .then((e) => [typeof window.__VELOMIR__, e], (e) => [typeof window.__VELOMIR__, String(e)]);`);
    assert.equal(hasApi, 'undefined');
    assert.deepEqual(answer, { err: "commands are only accepted from the app's own pages" });
  });
});

describe('program life', () => {
  test('local storage survives a restart', async () => {
    const home = tempDir();
    const env = { HOME: home, XDG_DATA_HOME: path.join(home, 'data') };
    let s = await startSession({ env });
    await waitForApp(s.driver);
    await s.driver.executeScript('localStorage.setItem("velomir.e2e", "kept")');
    await s.stop();
    s = await startSession({ env });
    await waitForApp(s.driver);
    assert.equal(await s.driver.executeScript('return localStorage.getItem("velomir.e2e")'), 'kept');
    await s.stop();
  });

  test('closing the window ends the process with status 0', async () => {
    const home = tempDir();
    const status = path.join(home, 'status');
    const s = await startSession({
      binary: WRAPPER,
      env: { HOME: home, XDG_DATA_HOME: path.join(home, 'data'), E2E_STATUS_FILE: status, VELOMIR_BIN: BIN },
    });
    await waitForApp(s.driver);
    await s.driver.close();
    assert.equal((await waitForFile(status)).trim(), '0');
    await s.stop();
  });

  test('a data folder that cannot be resolved ends the process with 101', async () => {
    const env = { ...process.env, XDG_DATA_HOME: 'relative/data' };
    delete env.HOME;
    const { code, stderr } = await runDirect([], env);
    assert.equal(code, 101);
    assert.match(stderr, /Failed to setup app: error encountered during setup hook: could not resolve the user's data folder/);
  });
});
