// Reading mail in the real program against a seeded Dovecot: hostile messages load nothing from the network
// while remote content is blocked (a hit-counting HTTP server on loopback says so), scripts never run, links go
// to the opener only for http, https and mailto, and screenshots of the panes in both languages and themes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Button, By } from 'selenium-webdriver';

import { GIF, RESULTS, hitServer, invoke, newSession, programGone, saveMessage, startMailWorld, takeScreenshot, tempDir, waitForApp } from './support.mjs';

const USER = 'sara@velomir.test';
const PASSWORD = 'right horse';
const SECRET = 'MIIBSECRETCIPHERTEXTxq7';
const PGP_SECRET = 'hQEMA3PGPSECRETzz9';

const headers = (fields) =>
  Object.entries(fields)
    .map(([k, v]) => `${k}: ${v}`)
    .join('\r\n');

function mail({ from = 'Omar Haddad <omar@velomir.test>', subject, date, id, extra = {}, type = 'text/plain; charset=utf-8', body }) {
  return (
    headers({ From: from, To: USER, Subject: subject, Date: date, 'Message-ID': `<${id}@velomir.test>`, 'MIME-Version': '1.0', ...extra, 'Content-Type': type }) +
    `\r\n\r\n${body.replace(/\r?\n/g, '\r\n')}\r\n`
  );
}

function hostileHtml(H) {
  return `<html><head><link rel="stylesheet" href="${H}/link.css"><base href="${H}/base/"><meta http-equiv="refresh" content="0;url=${H}/refresh">
<style>
@import url(${H}/import.css);
@font-face{font-family:trk;src:url(${H}/font.woff)}
p{font-family:trk}
a[href^="h"]{background:url(${H}/attr-selector)}
.c1{background-image:image-set("${H}/image-set.png" 1x)}
.c2{cursor:url(${H}/cursor),auto}
.c3{list-style-image:url(${H}/list-style)}
.c4{border:10px solid;border-image:url(${H}/border-image) 30}
.c5::before{content:url(${H}/content)}
.c6{background:\\75 rl(${H}/escaped-url)}
</style></head>
<body background="${H}/body-background">
<p>Quarterly newsletter</p>
<img src="${H}/img-src"><img srcset="${H}/img-srcset 1x">
<picture><source srcset="${H}/picture-source"><img src="data:image/gif;base64,${GIF}" id="data-img"></picture>
<video poster="${H}/video-poster" src="${H}/video-src"></video><audio src="${H}/audio-src"></audio><video><source src="${H}/source-src"></video>
<svg width="20" height="20"><image href="${H}/svg-image" width="5" height="5"/><image xlink:href="${H}/svg-xlink" width="5" height="5"/>
<filter id="f"><feImage href="${H}/feimage"/></filter><use href="${H}/use#a"/>
<rect fill="url(${H}/svg-fill#p)" filter="url(${H}/svg-filter#f)" mask="url(${H}/svg-mask#m)" width="10" height="10"/></svg>
<table background="${H}/table-background"><tr><td>cell</td></tr></table>
<object data="${H}/object"></object><embed src="${H}/embed"><iframe src="${H}/iframe"></iframe>
<div class="c1 c2 c4 c5 c6" style="background:url(${H}/inline-style)">styled</div><ul class="c3"><li>item</li></ul>
<p><a id="lh" href="${H}/clicked">web link</a> <a id="lm" href="mailto:omar@velomir.test">mail link</a>
<a id="lj" href="javascript:window.parent.__pwned='link'">script link</a> <a id="lf" href="ftp://127.0.0.1/x">ftp link</a></p>
<script>window.parent.__pwned='script'</script><img src="x" onerror="window.parent.__pwned='onerror'">
<form action="${H}/form"><input name="q" value="1"><button id="go">go</button></form>
<iframe srcdoc="<script>parent.parent.__pwned='srcdoc'</script>"></iframe>
<img src="cid:logo@velomir.test" id="cid-img" alt="logo">
</body></html>`;
}

function hostileMessage(H) {
  const b = 'rel-boundary';
  return (
    headers({ From: 'Newsletter <news@velomir.test>', To: USER, Subject: 'Tracking test', Date: 'Mon, 14 Dec 2026 08:00:00 +0000', 'Message-ID': '<track@velomir.test>', 'MIME-Version': '1.0', 'Content-Type': `multipart/related; boundary="${b}"` }) +
    `\r\n\r\n--${b}\r\nContent-Type: text/html; charset=utf-8\r\n\r\n${hostileHtml(H).replace(/\n/g, '\r\n')}\r\n` +
    `--${b}\r\nContent-Type: image/gif\r\nContent-ID: <logo@velomir.test>\r\nContent-Transfer-Encoding: base64\r\n\r\n${GIF}\r\n--${b}--\r\n`
  );
}

function efailMessage(H, pgp) {
  const b = 'efail-boundary';
  const middle = pgp
    ? `Content-Type: text/plain; charset=us-ascii\r\n\r\n-----BEGIN PGP MESSAGE-----\r\n\r\n${PGP_SECRET}\r\n-----END PGP MESSAGE-----\r\n`
    : `Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\r\nContent-Transfer-Encoding: base64\r\n\r\n${SECRET}\r\n`;
  return (
    headers({ From: 'Omar Haddad <omar@velomir.test>', To: USER, Subject: pgp ? 'Efail PGP' : 'Efail SMIME', Date: 'Mon, 14 Dec 2026 07:00:00 +0000', 'Message-ID': `<efail-${pgp ? 'pgp' : 'smime'}@velomir.test>`, 'MIME-Version': '1.0', 'Content-Type': `multipart/mixed; boundary="${b}"` }) +
    `\r\n\r\n--${b}\r\nContent-Type: text/html\r\n\r\n<p>before</p><img src="${H}/efail?\r\n--${b}\r\n${middle}--${b}\r\nContent-Type: text/html\r\n\r\n">after\r\n--${b}--\r\n`
  );
}

describe('reading mail in the real program', () => {
  const services = [];
  let world;
  let dovecot;
  let hits;
  let env;
  let session;
  let driver;
  let openerLog;

  const save = (message, folder = 'INBOX') =>
    execFileSync('doveadm', ['-c', dovecot.ready.config, 'save', '-u', USER, '-m', folder], { input: message, stdio: ['pipe', 'ignore', 'pipe'] });
  const flagsOf = (subject, folder = 'INBOX') =>
    execFileSync('doveadm', ['-c', dovecot.ready.config, 'fetch', '-u', USER, 'flags', 'mailbox', folder, 'subject', subject]).toString();
  const shot = async (name) => {
    await driver.sleep(700);
    writeFileSync(path.join(RESULTS, `e2e-reading-${name}.png`), Buffer.from(await takeScreenshot(driver), 'base64'));
  };
  const setPrefs = async (prefs) => {
    await driver.executeScript(
      `const p = JSON.parse(localStorage.getItem('pelora.prefs.v1') || '{}');
       localStorage.setItem('pelora.prefs.v1', JSON.stringify({ ...p, ...arguments[0] }));`,
      prefs,
    );
    await session.stop();
    await programGone();
    session = await newSession(env);
    driver = session.driver;
    await waitForApp(driver);
    await rowsShown();
  };
  const rowsShown = () => driver.wait(async () => (await driver.findElements(By.css('[data-message-list] li[data-row]'))).length >= 3, 30000);
  const open = async (subject) => {
    const clicked = await driver.executeScript(
      `const row = [...document.querySelectorAll('[data-message-list] li[data-row]')].find((r) => r.getAttribute('aria-label').includes(arguments[0]));
       if (row) row.click(); return !!row;`,
      subject,
    );
    assert.ok(clicked, `a row for ${subject}`);
  };
  const frameLoaded = (text) =>
    driver.wait(
      () =>
        driver.executeScript(
          `const f = document.querySelector('[data-reading-pane] iframe'); const d = f && f.contentDocument;
           return !!d && d.readyState === 'complete' && d.body && d.body.textContent.includes(arguments[0]);`,
          text,
        ),
      20000,
    );
  const inFrame = (script, ...args) =>
    driver.executeScript(`const d = document.querySelector('[data-reading-pane] iframe').contentDocument; ${script}`, ...args);
  const quiet = () => driver.sleep(1500);

  before(async () => {
    const base = tempDir('velomir-reading-');
    hits = await hitServer();
    services.push({ stop: hits.close });
    world = await startMailWorld(base, { [USER]: PASSWORD });
    services.push(world);
    dovecot = world.dovecot;
    await saveMessage(dovecot.ready.config, USER, mail({ subject: 'ترحيب', date: 'Mon, 14 Dec 2026 06:00:00 +0000', id: 'welcome', body: 'أهلاً بك في Velomir.' }));
    const H = hits.origin;
    save(hostileMessage(H));
    save(efailMessage(H, false));
    save(efailMessage(H, true));
    save(mail({ subject: 'Read receipt please', date: 'Tue, 15 Dec 2026 09:00:00 +0000', id: 'mdn', extra: { 'Disposition-Notification-To': 'omar@velomir.test' }, body: 'Let me know you read this.' }));
    save(mail({ from: '"Bank \u202Egro.live@" <evil@velomir.test>', subject: 'Account notice', date: 'Tue, 15 Dec 2026 10:00:00 +0000', id: 'rlo', body: 'Please check.' }));
    save(
      mail({
        from: 'Lina Nasser <lina@velomir.test>',
        subject: 'Weekly digest',
        date: 'Tue, 15 Dec 2026 11:00:00 +0000',
        id: 'digest',
        type: 'text/html; charset=utf-8',
        body: `<table width="100%" bgcolor="#ffffff"><tr><td><h1 style="color:#0b3a6f">Weekly digest</h1><p style="color:#333">Three things happened this week. <a href="https://velomir.test/read">Read more</a></p><img src="${H}/newsletter.png" width="400" height="80" alt="banner"></td></tr></table>`,
      }),
    );
    const thread = ['trip-1', 'trip-2', 'trip-3', 'trip-4', 'trip-5'];
    thread.forEach((id, i) => {
      const mine = i % 2 === 1;
      save(
        mail({
          from: mine ? `Sara <${USER}>` : 'Omar Haddad <omar@velomir.test>',
          subject: i === 0 ? 'Trip to Basra' : 'RE: Trip to Basra',
          date: `Wed, 16 Dec 2026 0${i + 1}:00:00 +0000`,
          id,
          extra: i === 0 ? {} : { 'In-Reply-To': `<${thread[i - 1]}@velomir.test>`, References: thread.slice(0, i).map((x) => `<${x}@velomir.test>`).join(' ') },
          body: `Message ${i + 1} about the trip.`,
        }),
        mine ? 'Sent' : 'INBOX',
      );
    });
    openerLog = path.join(base, 'opener.log');
    env = { ...world.env, VELOMIR_E2E_OPENER_LOG: openerLog };
    session = await newSession(env);
    driver = session.driver;
    await waitForApp(driver);
    const added = await invoke(driver, 'add_account', { email: USER, password: PASSWORD });
    assert.ok(added.ok, JSON.stringify(added.err));
    await setPrefs({ lang: 'en', theme: 'light', focusedInbox: false, conversationView: true });
  });
  after(async () => {
    await session?.stop();
    for (const s of services.reverse()) await s.stop();
  });

  test('a hostile message loads nothing and runs nothing while blocked; its cid: picture shows', async () => {
    await open('Tracking test');
    await frameLoaded('Quarterly newsletter');
    await quiet();
    assert.deepEqual(hits.hits, []);
    await driver.findElement(By.css('[data-blocked-bar]'));
    const facts = await inFrame(
      `return { data: d.getElementById('data-img').naturalWidth, cid: (d.getElementById('cid-img') || {}).src || null,
                cidWidth: (d.getElementById('cid-img') || {}).naturalWidth || 0, scripts: d.querySelectorAll('script, iframe, form, object, embed').length };`,
    );
    assert.equal(facts.data, 1, 'data: pictures show');
    assert.equal(facts.scripts, 0);
    assert.match(String(facts.cid), /^data:image\/gif/, 'the cid: picture came inline');
    assert.equal(facts.cidWidth, 1);
    assert.equal(await driver.executeScript('return window.__pwned || null'), null);
  });

  test('clicks and middle clicks on links reach the opener for http, https and mailto only', async () => {
    const frame = await driver.findElement(By.css('[data-reading-pane] iframe'));
    await driver.switchTo().frame(frame);
    try {
      for (const id of ['lh', 'lm', 'lj', 'lf']) {
        const link = await driver.findElement(By.id(id));
        await link.click();
        await driver.actions().move({ origin: link }).press(Button.MIDDLE).release(Button.MIDDLE).perform();
      }
    } finally {
      await driver.switchTo().defaultContent();
    }
    await driver.wait(async () => existsSync(openerLog) && readFileSync(openerLog, 'utf8').trim().split('\n').length >= 4, 10000);
    await driver.sleep(1000);
    const opened = readFileSync(openerLog, 'utf8').trim().split('\n');
    assert.deepEqual(opened.sort(), [`${hits.origin}/clicked`, `${hits.origin}/clicked`, 'mailto:omar@velomir.test', 'mailto:omar@velomir.test'].sort());
    assert.equal(await driver.executeScript('return window.__pwned || null'), null);
    assert.equal(await driver.executeScript('return document.querySelector("[data-reading-pane] iframe").contentWindow.location.href'), 'about:srcdoc');
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    assert.deepEqual(hits.hits, []);
  });

  test('the blocked-form policy alone keeps the unsanitised document from loading anything', async () => {
    const H = hits.origin;
    const policy = "default-src 'none'; img-src data: blob:; style-src 'unsafe-inline'; font-src data:";
    await driver.executeScript(
      `const f = document.createElement('iframe');
       f.sandbox = 'allow-same-origin allow-popups allow-popups-to-escape-sandbox';
       f.id = 'backstop';
       f.srcdoc = '<!doctype html><html><head><meta http-equiv="Content-Security-Policy" content="' + arguments[0] + '">' + arguments[1].replace('<html><head>', '');
       document.body.appendChild(f);`,
      policy,
      hostileHtml(H),
    );
    await driver.wait(() => driver.executeScript('const d = document.getElementById("backstop").contentDocument; return !!d && d.readyState === "complete" && d.body.textContent.includes("Quarterly newsletter")'), 10000);
    await quiet();
    await driver.executeScript('document.getElementById("backstop").remove()');
    assert.deepEqual(hits.hits, []);
  });

  test('after "Show blocked content" the pictures load', async () => {
    await driver.findElement(By.xpath('//button[text()="Show blocked content"]')).click();
    await driver.wait(async () => hits.hits.some((h) => h.url === '/img-src'), 10000);
    assert.equal((await driver.findElements(By.css('[data-blocked-bar]'))).length, 0);
    assert.equal(await driver.executeScript('return window.__pwned || null'), null);
    hits.hits.length = 0;
  });

  for (const kind of ['SMIME', 'PGP']) {
    test(`EFAIL (${kind}): nothing while blocked; after allowing no request or document holds the encrypted part`, async () => {
      await open(`Efail ${kind}`);
      await frameLoaded('before');
      await quiet();
      assert.deepEqual(hits.hits, []);
      const bar = await driver.findElements(By.xpath('//button[text()="Show blocked content"]'));
      if (bar.length > 0) await bar[0].click();
      await quiet();
      const secret = kind === 'PGP' ? PGP_SECRET : SECRET;
      for (const h of hits.hits) assert.ok(!h.url.includes(secret.slice(0, 8)) && !h.body.includes(secret.slice(0, 8)), h.url);
      const inAttributes = await inFrame(
        `return [...d.querySelectorAll('*')].some((e) => [...e.attributes].some((a) => a.value.includes(arguments[0])));`,
        secret.slice(0, 8),
      );
      assert.equal(inAttributes, false, 'no attribute carries the encrypted part');
      const html = await inFrame('return d.documentElement.outerHTML;');
      // an armoured text part is text the user may read (nothing here decrypts it); an enveloped part never shows
      if (kind === 'SMIME') assert.ok(!html.includes(secret.slice(0, 8)), 'the encrypted part never reaches the document');
      assert.equal(await inFrame("return d.querySelectorAll('img').length;"), 0, 'the unfinished picture was cut off');
      hits.hits.length = 0;
    });
  }

  test('opening a message marks it read on the server; "Don’t send" stores $MDNSent', async () => {
    await open('Read receipt please');
    await frameLoaded('Let me know');
    await driver.wait(() => flagsOf('Read receipt please').includes('\\Seen'), 10000);
    await driver.findElement(By.xpath('//button[text()="Don’t send"]')).click();
    await driver.wait(() => flagsOf('Read receipt please').includes('$MDNSent'), 10000);
    await driver.wait(async () => (await driver.findElements(By.css('[data-receipt-bar]'))).length === 0, 10000);
    await shot('en-light-receipt-answered');
  });

  test('a conversation of five shows its count across folders', async () => {
    await open('Trip to Basra');
    await driver.wait(async () => (await driver.findElement(By.css('[data-reading-pane]')).getText()).includes('5 messages'), 20000);
    await shot('en-light-conversation');
  });

  test('screenshots: both languages and themes, densities and pane places', async () => {
    for (const lang of ['en', 'ar']) {
      for (const theme of ['light', 'dark']) {
        await setPrefs({ lang, theme, density: 'roomy', readingPane: 'right' });
        await open('Weekly digest');
        await frameLoaded('Three things');
        await shot(`${lang}-${theme}-newsletter`);
        await open('Account notice');
        await frameLoaded('Please check');
        await shot(`${lang}-${theme}-rlo-sender`);
      }
    }
    await setPrefs({ lang: 'ar', theme: 'light', density: 'compact' });
    await shot('ar-light-compact');
    await setPrefs({ lang: 'en', theme: 'light', density: 'compact', readingPane: 'bottom' });
    await open('Weekly digest');
    await frameLoaded('Three things');
    await shot('en-light-compact-bottom');
    await setPrefs({ lang: 'ar', theme: 'dark', density: 'roomy', readingPane: 'off' });
    await shot('ar-dark-pane-off');
    await setPrefs({ readingPane: 'right', theme: 'light' });
    await open('Tracking test');
    await frameLoaded('Quarterly newsletter');
    await shot('ar-light-blocked-bar');
    await open('Trip to Basra');
    await driver.sleep(1500);
    await shot('ar-light-conversation');
  });
});
