// A message being written moved into a compose window and back, and what closing does to it: the compose
// window's own question, the main window's quit saving every open message, and the quit guard's question while
// a send hangs. Real program, Dovecot, an aiosmtpd that never answers the end of a message, a window manager.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';

import {
  GIF, clickButton, closeAsUser, decodedText, invoke, pngImage, programGone, screenshot, startSeededWorld, switchToUrl, tempDir, waitFor, xWindow,
} from './support.mjs';

const USER = 'writer@example.org';
const PEER = 'peer@example.org';
const PAGE = 'pelora://app/index.html?compose=';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const LABELS = {
  en: { to: 'To', subject: 'Subject', open: 'Open in new window', undo: 'Undo send', missing: 'There is no message in this window' },
  ar: { to: 'إلى', subject: 'الموضوع', open: 'فتح في نافذة جديدة', undo: 'التراجع عن الإرسال', missing: 'لا توجد رسالة في هذه النافذة' },
};

describe('compose windows and quitting', () => {
  let world;
  let driver;
  let main;
  const css = (selector) => driver.wait(until.elementLocated(By.css(selector)), 20000);
  const body = () => css('[data-compose-body] .ProseMirror');
  const bodyText = async () => (await body()).getText();
  // the stored draft of that subject as text, or '' while there is none
  const draftText = (subject) => {
    const raw = world.doveadm(['fetch', '-u', USER, 'text', 'mailbox', 'Drafts', 'HEADER', 'Subject', subject]);
    return raw.trim() === '' ? '' : decodedText(raw.replace(/^text:\s*\n/, ''));
  };
  const dialogWith = (title) =>
    driver.wait(until.elementLocated(By.xpath(`//*[contains(@class, "fui-DialogSurface")][contains(., "${title}")]`)), 30000);
  // counted in the page: a dialog going away under findElements leaves a stale handle
  const noDialog = () =>
    waitFor('the dialog to close', async () => (await driver.executeScript('return document.querySelectorAll(".fui-DialogSurface").length;')) === 0);

  const toastWith = (text) => driver.wait(until.elementLocated(By.xpath(`//*[contains(@class, "fui-Toast")][contains(., "${text}")]`)), 30000);
  const closeAsked = () =>
    driver
      .executeScript(`return [...document.querySelectorAll('.fui-DialogSurface')].some((d) => d.textContent.includes('Save this message as a draft?'));`)
      .catch(() => false);

  async function restart(prefs) {
    if (prefs) await driver.switchTo().window(main);
    await world.restart(prefs);
    driver = world.driver;
    main = await driver.getWindowHandle();
  }
  async function newMessage(subject, text, lang = 'en') {
    await (await css('[data-command="newMail"] button')).click();
    await (await css(`input[aria-label="${LABELS[lang].to}"]`)).sendKeys(PEER, ',');
    await (await css(`input[aria-label="${LABELS[lang].subject}"]`)).sendKeys(subject);
    await (await body()).sendKeys(text);
  }
  // Moves the main window's message into a compose window and switches to that window once it shows it.
  async function popOut(text, lang = 'en') {
    await clickButton(driver, 'body', LABELS[lang].open);
    let handle = null;
    await waitFor('the compose window', async () => {
      for (const h of await driver.getAllWindowHandles()) {
        if (h === main) continue;
        await driver.switchTo().window(h);
        if ((await driver.getCurrentUrl()).startsWith(PAGE)) handle = h;
      }
      return handle;
    });
    await driver.switchTo().window(handle);
    await waitFor('the message in the compose window', async () => (await bodyText().catch(() => '')).includes(text));
    return handle;
  }

  before(async () => {
    world = await startSeededWorld({ user: USER, password: 'pw', smtp: { stall: 'dot' }, relay: true, prefs: { undoSendSeconds: 30 } });
    driver = world.driver;
    main = await driver.getWindowHandle();
  });
  after(async () => {
    await world?.stop();
  });

  test('screenshots of a compose window', async () => {
    for (const [lang, theme] of [['en', 'light'], ['en', 'dark'], ['ar', 'light'], ['ar', 'dark']]) {
      await restart({ lang, theme, undoSendSeconds: 30 });
      await newMessage(`Window ${lang} ${theme}`, lang === 'ar' ? 'مرحباً من النافذة.' : 'Hello from the window.', lang);
      await popOut(lang === 'ar' ? 'مرحباً' : 'Hello', lang);
      await screenshot(driver, `compose-window-${lang}-${theme}`);
    }
  });

  test('screenshots of a compose window sending its message, and of one opened without a message', async () => {
    for (const [lang, theme] of [['en', 'light'], ['en', 'dark'], ['ar', 'light'], ['ar', 'dark']]) {
      await restart({ lang, theme, undoSendSeconds: 30 });
      const text = lang === 'ar' ? 'رسالة في طريقها.' : 'On its way.';
      await newMessage(`Sending ${lang} ${theme}`, text, lang);
      await popOut(text, lang);
      await (await css('button[data-send]')).click();
      await css('[data-compose-window] [role="status"]');
      await screenshot(driver, `compose-window-sending-${lang}-${theme}`);
      // Undo brings the message back into its window, so nothing is sent
      await clickButton(driver, '[data-compose-window]', LABELS[lang].undo);
      await waitFor('the message back in its window', async () => (await bodyText().catch(() => '')).includes(text));

      await driver.switchTo().window(main);
      const id = `empty-${lang}-${theme}`;
      assert.deepEqual(await invoke(driver, 'compose_open', { id, title: 'Empty', state: 'not a message' }), { ok: null });
      assert.ok(await switchToUrl(driver, PAGE + id), 'the empty window');
      await driver.wait(until.elementLocated(By.xpath(`//*[@data-compose-window]//*[normalize-space()="${LABELS[lang].missing}"]`)), 20000);
      await screenshot(driver, `compose-window-no-message-${lang}-${theme}`);
    }
  });

  test('a message moves to a compose window and, closed there, comes back into the reading pane whole', async () => {
    await restart({ lang: 'en', theme: 'light', undoSendSeconds: 30 });
    await newMessage('Round trip', 'Typed in the main window.');
    await popOut('Typed in the main window.');
    assert.equal(await (await css('input[aria-label="Subject"]')).getAttribute('value'), 'Round trip');
    assert.ok(await driver.findElement(By.xpath(`//*[contains(., "${PEER}")]`)), 'the recipient came along');
    await (await body()).sendKeys(' Typed in its own window.');

    // Closing asks while something is unsaved. The autosave runs every 10 s, the question open or not: when it
    // has stored everything, the window goes without asking. Answers whether it asked.
    const asked = () =>
      driver
        .executeScript(`return [...document.querySelectorAll('.fui-DialogSurface')].some((d) => d.textContent.includes('Save this message as a draft?'));`)
        .catch(() => false);
    const gone = async () => (await driver.getAllWindowHandles()).length === 1;
    async function closeAndAnswer(answer, shot) {
      await closeAsUser('Round trip');
      const outcome = await waitFor('the close question or the window gone', async () => ((await gone()) ? 'gone' : (await asked()) ? 'asked' : null), 30000);
      if (outcome === 'gone') return false;
      if (shot) await screenshot(driver, shot);
      await clickButton(driver, '.fui-DialogSurface', answer);
      return true;
    }

    // Keep editing keeps the window and the text; Save draft lets it go
    const kept = await closeAndAnswer('Keep editing', 'compose-window-close-question-en-light');
    if (kept) {
      await noDialog();
      assert.match(await bodyText(), /Typed in its own window\./);
      await (await body()).sendKeys(' A last line.');
      await closeAndAnswer('Save draft');
    }
    await waitFor('the compose window to go', gone, 30000);
    // Drafts holds everything typed in both windows
    await driver.switchTo().window(main);
    const stored = await waitFor('the draft', () => draftText('Round trip'));
    assert.match(stored, /Typed in the main window\./);
    assert.match(stored, kept ? /Typed in its own window\. A last line\./ : /Typed in its own window\./);

    // opened from Drafts, the message is back in the reading pane as it was left
    await (await driver.wait(until.elementLocated(By.xpath('//*[@data-folder-key][starts-with(normalize-space(), "Drafts")]')), 15000)).click();
    await (await driver.wait(until.elementLocated(By.xpath('//*[@data-row][contains(., "Round trip")]')), 20000)).click();
    await waitFor('the composer in the reading pane', async () => /Typed in its own window\./.test(await bodyText().catch(() => '')));
    assert.match(await bodyText(), /Typed in the main window\./);
    assert.equal(await (await css('input[aria-label="Subject"]')).getAttribute('value'), 'Round trip');
    assert.ok(await driver.findElement(By.xpath(`//*[contains(., "${PEER}")]`)));
    await screenshot(driver, 'compose-back-in-reading-pane-en-light');
  });

  test('a picture chosen through the insert tab is made 600 pixels wide in the real page', async () => {
    const file = `${tempDir('velomir-picture-')}/wide.png`;
    writeFileSync(file, pngImage(700, 350));
    world.env.VELOMIR_E2E_DIALOGS = JSON.stringify([[file]]);
    try {
      await restart({ lang: 'en', theme: 'light', undoSendSeconds: 30 });
    } finally {
      delete world.env.VELOMIR_E2E_DIALOGS;
    }
    await newMessage('With a picture', 'See below. ');
    await (await driver.findElements(By.css('[role="tab"]')))[2].click();
    await (await css('button[data-command="insertPicture"]')).click();
    const picture = await waitFor('the picture in the body', () =>
      driver.executeScript(`
        const img = document.querySelector('[data-compose-body] img[src^="data:"]');
        return img && img.complete && img.naturalWidth > 0 && [img.naturalWidth, img.naturalHeight, img.getAttribute('src').slice(0, 15)];`));
    assert.deepEqual(picture, [600, 300, 'data:image/png;']);
    await screenshot(driver, 'compose-picture-en-light');
  });

  test('pictures chosen through the insert tab in the real page: a large JPEG encoded again, a small GIF kept, a broken SVG refused', async () => {
    const dir = tempDir('velomir-picture-');
    // a JPEG of WebKit's own encoder, made up to 500 KB with bytes after its end, as cameras leave them
    const jpegUrl = await driver.executeScript(`
      const c = document.createElement('canvas');
      c.width = 500;
      c.height = 500;
      const g = c.getContext('2d');
      for (let y = 0; y < 500; y += 10) for (let x = 0; x < 500; x += 10) {
        g.fillStyle = 'rgb(' + ((x * 7) % 256) + ',' + ((y * 5) % 256) + ',' + ((x + y) % 256) + ')';
        g.fillRect(x, y, 10, 10);
      }
      return c.toDataURL('image/jpeg', 0.95);`);
    const jpeg = Buffer.from(jpegUrl.slice(jpegUrl.indexOf(',') + 1), 'base64');
    const cases = [
      { name: 'big.jpg', bytes: Buffer.concat([jpeg, Buffer.alloc(500 * 1024 - jpeg.length)]), outcome: 'encoded again' },
      { name: 'dot.gif', bytes: Buffer.from(GIF, 'base64'), outcome: 'kept' },
      { name: 'broken.svg', bytes: Buffer.from('<svg'), outcome: 'refused' },
    ];
    for (const c of cases) writeFileSync(path.join(dir, c.name), c.bytes);
    world.env.VELOMIR_E2E_DIALOGS = JSON.stringify(cases.map((c) => [path.join(dir, c.name)]));
    try {
      await restart({ lang: 'en', theme: 'light', undoSendSeconds: 30 });
    } finally {
      delete world.env.VELOMIR_E2E_DIALOGS;
    }
    await newMessage('Three pictures', 'Below. ');
    await (await driver.findElements(By.css('[role="tab"]')))[2].click();
    const pictures = () =>
      driver.executeScript(`return [...document.querySelectorAll('[data-compose-body] img')].map((i) => i.getAttribute('src'));`);
    for (const c of cases) {
      const before = (await pictures()).length;
      await (await css('button[data-command="insertPicture"]')).click();
      if (c.outcome === 'refused') {
        await toastWith('Couldn’t read the picture');
        assert.equal((await pictures()).length, before, `${c.name} adds nothing`);
        continue;
      }
      const src = await waitFor(`${c.name} in the body`, async () => (await pictures())[before]);
      const original = `data:${c.name.endsWith('.gif') ? 'image/gif' : 'image/jpeg'};base64,${c.bytes.toString('base64')}`;
      if (c.outcome === 'kept') {
        assert.equal(src, original, `${c.name} as it was`);
        continue;
      }
      // the same picture drawn and encoded in this page at quality 0.9 is what the body holds; the engine's
      // default quality gives other bytes, so the comparison tells the two apart
      const [atNine, atDefault, size] = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const img = new Image();
        img.onload = () => {
          const c = document.createElement('canvas');
          c.width = img.naturalWidth;
          c.height = img.naturalHeight;
          c.getContext('2d').drawImage(img, 0, 0, c.width, c.height);
          done([c.toDataURL('image/jpeg', 0.9), c.toDataURL('image/jpeg'), [img.naturalWidth, img.naturalHeight]]);
        };
        img.src = arguments[0];`, original);
      assert.deepEqual(size, [500, 500]);
      assert.notEqual(atNine, atDefault);
      assert.ok(src === atNine, `${c.name} encoded again at quality 0.9 (${src.length} characters, ${atNine.length} expected)`);
      assert.ok(src.length < original.length / 2, 'and much smaller than the file');
    }
    await screenshot(driver, 'compose-pictures-en-light');
  });

  test('Dovecot stopped, a compose window closed: it stays open with the notice, and nothing typed is lost', async () => {
    await restart({ lang: 'en', theme: 'light', undoSendSeconds: 30 });
    await newMessage('Kept offline', 'Begun with the server there.');
    const handle = await popOut('Begun with the server there.');
    await world.stopDovecot();
    try {
      // typed with the server gone: no save can take it
      await (await body()).sendKeys(' Typed with the server gone.');
      await closeAsUser('Kept offline');
      await waitFor('the close question', closeAsked, 30000);
      await clickButton(driver, '.fui-DialogSurface', 'Save draft');
      await toastWith('Couldn’t save your message to Drafts');
      await screenshot(driver, 'compose-window-offline-close-en-light');
      assert.ok((await driver.getAllWindowHandles()).includes(handle), 'the window stays');
      assert.ok(xWindow('Kept offline')?.viewable, 'and is still on the screen');
      assert.equal(await (await css('input[aria-label="Subject"]')).getAttribute('value'), 'Kept offline');
      const shown = await bodyText();
      assert.match(shown, /Begun with the server there\./);
      assert.match(shown, /Typed with the server gone\./);
    } finally {
      await world.startDovecot();
    }
    // with the server back the window's autosave stores it all; then the window goes
    const stored = await waitFor('the draft with what was typed offline', () => /Typed with the server gone\./.test(draftText('Kept offline')) && draftText('Kept offline'), 90000);
    assert.match(stored, /Begun with the server there\./);
    await closeAsUser('Kept offline');
    const gone = async () => !(await driver.getAllWindowHandles()).includes(handle);
    const outcome = await waitFor('the window gone or the close question', async () => ((await gone()) ? 'gone' : (await closeAsked()) ? 'asked' : null), 30000);
    if (outcome === 'asked') await clickButton(driver, '.fui-DialogSurface', 'Save draft');
    await waitFor('the compose window to go', gone, 30000);
    await driver.switchTo().window(main);
  });

  test('closing the main window saves the open message of every window and ends the program', async () => {
    await restart({ lang: 'en', theme: 'light', undoSendSeconds: 30 });
    await newMessage('In the window', 'Begun in the main window.');
    await popOut('Begun in the main window.');
    await (await body()).sendKeys(' Finished in the window.');
    await driver.switchTo().window(main);
    // typed and closed well before the first autosave
    await newMessage('In the main window', 'Never saved by hand.');
    await closeAsUser('Velomir');
    await programGone();
    const window = await waitFor('the window’s draft', () => draftText('In the window'));
    assert.match(window, /Finished in the window\./);
    assert.match(await waitFor('the main window’s draft', () => draftText('In the main window')), /Never saved by hand\./);
    await restart();
  });

  test('quitting while a send hangs asks every 15 s; Keep waiting waits, Quit anyway ends with the draft kept', async () => {
    await restart({ lang: 'en', theme: 'light', undoSendSeconds: 30 });
    await newMessage('Hanging send', 'This one never gets its answer.');
    await (await css('button[data-send]')).click();
    await driver.wait(until.elementLocated(By.xpath('//*[contains(@class, "fui-Toast")][contains(., "Sending in")]')), 20000);
    const closed = Date.now();
    await closeAsUser('Velomir');
    // the quit sends at once, long before the 30 s delay is over
    const data = () =>
      readdirSync(world.smtp.sessions).some((f) => readFileSync(path.join(world.smtp.sessions, f), 'utf8').includes('C: DATA'));
    await waitFor('the message handed to aiosmtpd', data, 20000);
    assert.ok(Date.now() - closed < 25000, 'sent at once');

    await dialogWith('Still sending — quit anyway?');
    const asked = Date.now();
    assert.ok(asked - closed >= 14000, `asked after ${asked - closed} ms`);
    await screenshot(driver, 'quit-still-sending-en-light');
    await clickButton(driver, '.fui-DialogSurface', 'Keep waiting');
    const kept = Date.now();
    await noDialog();
    await sleep(2000);
    assert.doesNotThrow(() => execFileSync('pgrep', ['-f', `^${process.env.VELOMIR_BIN} --automation`]), 'still running');
    await dialogWith('Still sending — quit anyway?');
    assert.ok(Date.now() - kept >= 13000, `asked again ${Date.now() - kept} ms after Keep waiting`);
    // the window goes with the click: the click is left to the page, so the call answers first
    assert.ok(await driver.executeScript(`
      const b = [...document.querySelectorAll('.fui-DialogSurface button')].find((x) => x.textContent.trim() === 'Quit anyway');
      if (b) setTimeout(() => b.click(), 50);
      return !!b;`));
    await programGone();
    assert.match(await waitFor('the draft', () => draftText('Hanging send')), /never gets its answer/);
    await restart();
  });
});
