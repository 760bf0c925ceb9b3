// Writing mail in the real program against Dovecot and aiosmtpd: send with undo and undo itself, send later, a
// reply's \Answered, a forward's attachments, the size limit, a hostile draft, Dovecot gone while writing; the
// insert tab's signature menu; screenshots of the composer, its menus and dialogs in both languages and themes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';

import { clickButton, decodedText, hitServer, invoke, screenshot, startSeededWorld, waitFor } from './support.mjs';

const USER = 'writer@example.org';
const PEER = 'peer@example.org';
const SEND_LATER_AR = 'إرسال لاحقًا…';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const QUESTION = [
  `From: Peer <${PEER}>`, `To: ${USER}`, 'Subject: A question', 'Message-ID: <question@example.org>',
  'Date: Mon, 14 Dec 2026 09:00:00 +0000', 'MIME-Version: 1.0', 'Content-Type: text/plain; charset=utf-8', '', 'Can you answer?', '',
].join('\r\n');

// Bytes that every transfer encoding has to carry as they are: all 256 values, CR and LF alone, NULs.
const BINARY = Buffer.from(Array.from({ length: 24 * 1024 }, (_, i) => (i * 131 + (i >> 8)) & 0xff));
const NOTES = Buffer.from('Line one  \r\nLine two\n\tindented\r\n.\r\nFrom the start\r\n=3D not encoded\r\n', 'utf8');
const base64Lines = (buf) => buf.toString('base64').replace(/.{76}/g, '$&\r\n');
const WITH_FILES = [
  `From: Peer <${PEER}>`, `To: ${USER}`, 'Subject: The figures', 'Message-ID: <figures@example.org>',
  'Date: Mon, 14 Dec 2026 10:00:00 +0000', 'MIME-Version: 1.0', 'Content-Type: multipart/mixed; boundary="b1"', '',
  '--b1', 'Content-Type: text/plain; charset=utf-8', '', 'Both files attached.', '',
  '--b1', 'Content-Type: application/octet-stream; name="report.bin"', 'Content-Disposition: attachment; filename="report.bin"',
  'Content-Transfer-Encoding: base64', '', base64Lines(BINARY), '',
  '--b1', 'Content-Type: text/plain; charset=utf-8; name="notes.txt"', 'Content-Disposition: attachment; filename="notes.txt"',
  'Content-Transfer-Encoding: base64', '', base64Lines(NOTES), '',
  '--b1--', '',
].join('\r\n');
// aiosmtpd announces a 1 MB limit; this one's attachment alone is larger
const SIZE_LIMIT = 1024 * 1024;
const TOO_BIG = [
  `From: Peer <${PEER}>`, `To: ${USER}`, 'Subject: The archive', 'Message-ID: <archive@example.org>',
  'Date: Mon, 14 Dec 2026 11:00:00 +0000', 'MIME-Version: 1.0', 'Content-Type: multipart/mixed; boundary="b2"', '',
  '--b2', 'Content-Type: text/plain; charset=utf-8', '', 'The whole archive.', '',
  '--b2', 'Content-Type: application/zip; name="archive.zip"', 'Content-Disposition: attachment; filename="archive.zip"',
  'Content-Transfer-Encoding: base64', '', base64Lines(Buffer.alloc(1536 * 1024, 7)), '',
  '--b2--', '',
].join('\r\n');
// A draft planted on the server: scripts, handlers, remote pictures and frames, javascript: links, odd headers.
const hostileDraft = (origin) =>
  [
    `From: ${USER}`, `To: "a\" <b>, evil" <${PEER}>, =?utf-8?b?PHNjcmlwdD4=?= <x@example.org>`,
    'Subject: =?utf-8?b?PGltZyBzcmM9eCBvbmVycm9yPXdpbmRvdy5fX2hvc3RpbGU9MT4=?= planted', 'Message-ID: <planted@example.org>',
    'X-Pelora-Odd: \u0001\u0007 bells', `In-Reply-To: <"><script>window.__hostile=2</script>`,
    'Date: Mon, 14 Dec 2026 12:00:00 +0000', 'MIME-Version: 1.0', 'Content-Type: text/html; charset=utf-8', '',
    `<p>Planted body</p><script>window.__hostile = 3</script>`,
    `<p><a href="javascript:window.__hostile=4">click</a> <a href="JaVaScRiPt&#58;window.__hostile=5">again</a></p>`,
    `<img src="${origin}/remote.gif"><img src="x" onerror="window.__hostile=6">`,
    `<div data-signature="sig" onerror="window.__hostile=7"><img src="${origin}/sig.gif" onload="window.__hostile=8"></div>`,
    `<iframe src="${origin}/frame"></iframe><style>@import url(${origin}/style.css);</style>`,
    '',
  ].join('\r\n');

// The attachments of a message file as {filename: hex sha-256 of the decoded bytes}.
function attachmentDigests(file) {
  const script = [
    'import email, email.policy, hashlib, json, sys',
    'm = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)',
    'print(json.dumps({p.get_filename(): hashlib.sha256(p.get_payload(decode=True)).hexdigest() for p in m.iter_attachments()}))',
  ].join('\n');
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, file], { encoding: 'utf8' }));
}
const sha256 = (buf) => execFileSync('sha256sum', { input: buf, encoding: 'utf8' }).split(' ')[0];


describe('composing', () => {
  let world;
  let driver;
  const spooled = () => readdirSync(world.smtp.spool).filter((f) => f.endsWith('.eml'));
  const search = (mailbox, query = ['ALL']) =>
    world.doveadm(['-f', 'flow', 'fetch', '-u', USER, 'flags hdr', 'mailbox', mailbox, ...query]).trim();
  const css = (selector) => driver.wait(until.elementLocated(By.css(selector)), 15000);
  const button = (name) => css(`button[aria-label="${name}"], button[data-command][title="${name}"]`);
  const byText = (role, text) => driver.wait(until.elementLocated(By.xpath(`//*[@role="${role}"][normalize-space()="${text}"]`)), 15000);

  async function newMessage(subject) {
    await (await css('[data-command="newMail"] button')).click();
    const to = await css('input[aria-label="To"]');
    await to.sendKeys(PEER, ',');
    await (await css('input[aria-label="Subject"]')).sendKeys(subject);
    await (await css('[data-compose-body] .ProseMirror')).sendKeys('Hello from the test.');
  }

  let remote;
  const newSpool = (before) => spooled().slice(before).map((f) => path.join(world.smtp.spool, f));
  const row = (subject) => driver.wait(until.elementLocated(By.xpath(`//*[@data-row][contains(., "${subject}")]`)), 20000);
  const folder = async (name) =>
    (await driver.wait(until.elementLocated(By.xpath(`//*[@data-folder-key][starts-with(normalize-space(), "${name}")]`)), 15000)).click();
  // the text of the message open in the reading pane: its body is a frame of its own, which locators never search
  const shownBody = (subject) =>
    driver.executeScript(
      `const view = [...document.querySelectorAll('[data-reading-pane] article')].find((a) => a.getAttribute('aria-label') === arguments[0]);
       return view?.querySelector('iframe')?.contentDocument?.body?.textContent.replace(/\\s+/g, ' ') ?? '';`,
      subject,
    );
  // the message open (in the reading pane, or only as the current row while a composer with changes holds the
  // pane), then its forward with every stored file in the composer
  const forward = async (subject, body, files, { to = 'To', besideComposer = false } = {}) => {
    await (await row(subject)).click();
    if (besideComposer) await driver.wait(until.elementLocated(By.xpath(`//*[@data-row][@aria-current="true"][contains(., "${subject}")]`)), 20000);
    else await waitFor(`"${subject}" in the reading pane`, async () => (await shownBody(subject)).includes(body));
    await (await css('[data-command="forward"]')).click();
    for (const f of files) await driver.wait(until.elementLocated(By.xpath(`//*[@data-compose-body]/preceding::*[contains(., "${f}")]`)), 20000);
    await (await css(`input[aria-label="${to}"]`)).sendKeys(PEER, ',');
  };
  const subjectValue = async () => (await css('input[aria-label="Subject"]')).getAttribute('value');
  const bodyText = async () => (await css('[data-compose-body] .ProseMirror')).getText();
  const toastWith = (text) => driver.wait(until.elementLocated(By.xpath(`//*[contains(@class, "fui-Toast")][contains(., "${text}")]`)), 20000);

  before(async () => {
    remote = await hitServer();
    world = await startSeededWorld({
      user: USER,
      password: 'pw',
      smtp: { sizeLimit: SIZE_LIMIT },
      relay: true,
      prefs: { undoSendSeconds: 5 },
      seed: async (doveadm) => {
        doveadm(['save', '-u', USER, '-m', 'INBOX'], QUESTION);
        doveadm(['save', '-u', USER, '-m', 'INBOX'], WITH_FILES);
        doveadm(['save', '-u', USER, '-m', 'INBOX'], TOO_BIG);
        doveadm(['save', '-u', USER, '-m', 'Drafts'], hostileDraft(remote.origin));
        doveadm(['flags', 'add', '-u', USER, '\\Draft', 'mailbox', 'Drafts', 'ALL']);
      },
    });
    driver = world.driver;
  });
  after(async () => {
    await world?.stop();
    await remote?.close();
  });

  test('send later: the draft carries its send time and nothing goes out now', async () => {
    await newMessage('Later on');
    await (await css('button[data-send-more]')).click();
    await (await byText('menuitem', 'Send later…')).click();
    const dialog = await css('[role="dialog"][aria-label="Send later"]');
    await screenshot(driver, 'compose-send-later-en-light');
    await (await dialog.findElement(By.xpath('.//button[normalize-space()="Schedule"]'))).click();
    const draft = await waitFor('the scheduled draft', () => {
      const text = world.doveadm(['fetch', '-u', USER, 'hdr', 'mailbox', 'Drafts', 'ALL']);
      return /X-Pelora-Send-At:/i.test(text) && text;
    });
    assert.match(draft, /Subject: Later on/);
    assert.equal(spooled().length, 0);
  });

  test('send with undo: the message leaves 5 s after Send, a Sent copy appears and no draft stays', async () => {
    const before = spooled().length;
    await newMessage('Right away');
    await screenshot(driver, 'compose-reading-pane-en-light');
    // every title the countdown shows, as the page paints it
    await driver.executeScript(`
      window.__countdown = [];
      new MutationObserver(() => {
        for (const el of document.querySelectorAll('.fui-ToastTitle')) {
          const m = /Sending in (\\d+)/.exec(el.textContent);
          if (m && window.__countdown.at(-1) !== Number(m[1])) window.__countdown.push(Number(m[1]));
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    const started = Date.now();
    await (await css('button[data-send]')).click();
    await screenshot(driver, 'compose-countdown-en-light');
    await waitFor('the message at aiosmtpd', () => spooled().length > before, 30000);
    assert.ok(Date.now() - started >= 5000, 'not before the undo time');
    assert.deepEqual(await driver.executeScript('return window.__countdown;'), [5, 4, 3, 2, 1]);
    await waitFor('the Sent copy', () => /Right away/.test(search('Sent')));
    // the draft goes only once the Sent copy is stored
    await waitFor('the draft gone', () => !/Right away/.test(search('Drafts')), 15000);
  });

  test('Undo in the countdown brings the message back with its draft, and nothing is sent', async () => {
    const before = spooled().length;
    await newMessage('Second thoughts');
    // Undo as soon as the countdown shows: a loaded machine may take seconds between two driver calls
    await driver.executeScript(`
      const undo = () => document.querySelector('button[aria-label="Undo send"]');
      const watch = setInterval(() => { if (undo()) { clearInterval(watch); undo().click(); } }, 20);`);
    await (await css('button[data-send]')).click();
    await waitFor('the composer again', async () => (await subjectValue()) === 'Second thoughts');
    assert.match(await bodyText(), /Hello from the test\./);
    await toastWith('Sending cancelled');
    await waitFor('its draft', () => /Second thoughts/.test(search('Drafts')));
    await sleep(7000);
    assert.equal(spooled().length, before, 'nothing reached aiosmtpd');
    // taken back, it counts as unsaved: Discard asks, then removes its draft and frees the reading pane
    await clickButton(driver, '[data-reading-pane]', 'Discard');
    await clickButton(driver, '[role="alertdialog"]', 'Discard');
    await waitFor('the composer gone', async () => (await driver.findElements(By.css('[data-compose-body]'))).length === 0);
    await waitFor('its draft gone', () => !/Second thoughts/.test(search('Drafts')));
  });

  test('a forward sends the stored attachments byte for byte', async () => {
    const before = spooled().length;
    await forward('The figures', 'Both files attached.', ['report.bin', 'notes.txt']);
    await (await css('[data-compose-body] .ProseMirror')).sendKeys('See both.');
    await (await css('button[data-send]')).click();
    await waitFor('the forward at aiosmtpd', () => spooled().length > before, 30000);
    const [file] = newSpool(before);
    assert.deepEqual(attachmentDigests(file), { 'report.bin': sha256(BINARY), 'notes.txt': sha256(NOTES) });
  });

  // before the size-limit and planted-draft tests, which leave a composer open in the reading pane
  test('a reply sets \\Answered on the message it answers', async () => {
    const before = spooled().length;
    const row = await driver.findElement(By.xpath('//*[@data-row][contains(., "A question")]'));
    await row.click();
    await (await css('[data-command="reply"]')).click();
    await (await css('[data-compose-body] .ProseMirror')).sendKeys('Yes.');
    await (await css('button[data-send]')).click();
    await waitFor('the reply at aiosmtpd', () => spooled().length > before, 30000);
    await waitFor('\\Answered on the question', () => /\\Answered/.test(search('INBOX', ['HEADER', 'Message-ID', 'question@example.org'])));
  });

  test("aiosmtpd's size limit opens the size dialog before anything is sent", async () => {
    const before = spooled().length;
    await forward('The archive', 'The whole archive.', ['archive.zip']);
    await (await css('button[data-send]')).click();
    // the dialog's text shows only once it has opened: wait for the text, not the element
    let dialog = null;
    await waitFor('the size dialog', async () => {
      for (const d of await driver.findElements(By.css('[role="alertdialog"]'))) {
        if (/This message is too large to send/.test(await d.getText().catch(() => ''))) dialog = d;
      }
      return dialog !== null;
    }, 30000).catch(async (err) => {
      await screenshot(driver, 'compose-size-limit-missing');
      throw err;
    });
    await screenshot(driver, 'compose-size-limit-en-light');
    await (await dialog.findElement(By.xpath('.//button[normalize-space()="Back to the message"]'))).click();
    await waitFor('the dialog to close', async () => (await driver.findElements(By.css('[role="alertdialog"]'))).length === 0);
    await sleep(3000);
    assert.equal(spooled().length, before);
    assert.match(await subjectValue(), /The archive$/);
  });

  test('a planted draft with scripts, handlers, script links and odd headers opens inert', async () => {
    await folder('Drafts');
    await (await row('planted')).click().catch(async (err) => {
      await screenshot(driver, 'compose-planted-missing');
      throw err;
    });
    await waitFor('the planted draft in the composer', async () => /Planted body/.test(await bodyText()));
    await sleep(2000);
    const page = await driver.executeScript(`
      const body = document.querySelector('[data-compose-body]');
      return {
        hostile: window.__hostile ?? null,
        scripts: body.querySelectorAll('script, iframe, style').length,
        handlers: [...body.querySelectorAll('*')].flatMap((e) => [...e.attributes].map((a) => a.name)).filter((n) => n.startsWith('on')),
        links: [...body.querySelectorAll('a')].map((a) => a.getAttribute('href')),
      };`);
    assert.deepEqual({ ...page, links: undefined }, { hostile: null, scripts: 0, handlers: [], links: undefined });
    assert.ok(page.links.every((h) => h === null || !/^\s*javascript/i.test(h)), `links: ${page.links}`);
    // its network pictures wait, as in the reading pane, until asked for; nothing else ever loads
    assert.deepEqual(remote.hits.map((h) => h.url), []);
    await screenshot(driver, 'compose-planted-draft-en-light');
    await (await css('[data-remote-blocked] button')).click();
    await waitFor('the pictures asked for', () => remote.hits.some((h) => h.url === '/sig.gif') && remote.hits.some((h) => h.url === '/remote.gif'));
    await sleep(1000);
    assert.deepEqual([...new Set(remote.hits.map((h) => h.url))].sort(), ['/remote.gif', '/sig.gif']);
    await folder('Inbox');
  });

  test('send later at a typed time: the draft carries that time, and the scheduler sends it once the time has come', async () => {
    // the scheduler looks every second instead of every minute
    world.env.VELOMIR_E2E_SCHEDULER_PERIOD_MS = '1000';
    try {
      await world.restart({ lang: 'en', theme: 'light', undoSendSeconds: 5 });
    } finally {
      delete world.env.VELOMIR_E2E_SCHEDULER_PERIOD_MS;
    }
    driver = world.driver;
    const before = spooled().length;
    await newMessage('On the minute');
    await (await css('button[data-send-more]')).click();
    await (await byText('menuitem', 'Send later…')).click();
    const dialog = await css('[role="dialog"][aria-label="Send later"]');
    await (await dialog.findElement(By.xpath('.//label[normalize-space()="Pick a date and time"]'))).click();
    // the first whole minute at least 80 s ahead, in the page's own day and time: the dialog wants one minute
    // ahead when Schedule is pressed, and a loaded machine takes seconds between driver calls
    const [at, day, time] = await driver.executeScript(`
      const at = new Date(Math.ceil((Date.now() + 80000) / 60000) * 60000);
      const pad = (n) => String(n).padStart(2, '0');
      return [at.getTime(), at.getFullYear() + '-' + pad(at.getMonth() + 1) + '-' + pad(at.getDate()), pad(at.getHours()) + ':' + pad(at.getMinutes())];`);
    // what the fields hold is taken out key by key, as a user would
    const retype = async (selector, text) => {
      const field = await css(selector);
      await field.sendKeys(Key.END, ...Array(48).fill(Key.BACK_SPACE), text);
      await waitFor(`${text} typed`, async () => (await field.getAttribute('value')) === text);
    };
    await retype('[role="dialog"] input[placeholder="Pick or type a date"]', day);
    await retype('[role="dialog"] input[placeholder="Pick or type a time"]', time);
    await clickButton(driver, '[role="dialog"][aria-label="Send later"]', 'Schedule');
    const sendAt = await waitFor('the scheduled draft', () => {
      const text = world.doveadm(['fetch', '-u', USER, 'hdr', 'mailbox', 'Drafts', 'HEADER', 'Subject', 'On the minute']);
      return /^X-Pelora-Send-At:\s*(\S+)/im.exec(text)?.[1];
    });
    assert.equal(Date.parse(sendAt), at, `sent at ${sendAt}`);
    assert.equal(spooled().length, before, 'nothing goes out before its time');
    // the composer goes once the draft is stored: the message waits in Drafts
    await waitFor('the composer gone', async () => (await driver.findElements(By.css('[data-compose-body]'))).length === 0);

    await waitFor('the message at aiosmtpd', () => spooled().length > before, at - Date.now() + 90000);
    const [file] = newSpool(before);
    assert.ok(statSync(file).mtimeMs >= at - 100, `received ${new Date(statSync(file).mtimeMs).toISOString()}, due ${sendAt}`);
    assert.match(readFileSync(file, 'utf8'), /^Subject: On the minute\r?$/m);
    await waitFor('the Sent copy', () => /On the minute/.test(search('Sent')));
    await waitFor('the draft gone', () => !/On the minute/.test(search('Drafts')), 15000);
  });

  test('screenshots of the composer, its menus and dialogs', async () => {
    for (const [lang, theme] of [['ar', 'light'], ['ar', 'dark'], ['en', 'dark']]) {
      await world.restart({ lang, theme, undoSendSeconds: 5 });
      driver = world.driver;
      await (await css('[data-command="newMail"] button')).click();
      await css('[data-compose-body] .ProseMirror');
      await screenshot(driver, `compose-reading-pane-${lang}-${theme}`);
      const tabs = await driver.findElements(By.css('[role="tab"]'));
      await tabs[1].click();
      await screenshot(driver, `compose-message-tab-${lang}-${theme}`);
      await (await css('button[data-command="fontColor"]')).click();
      await screenshot(driver, `compose-font-color-${lang}-${theme}`);
      await driver.actions().sendKeys('\uE00C').perform();
      await waitFor('the colour menu to close', async () => (await driver.findElements(By.css('[role="menu"]'))).length === 0);
      await tabs[2].click();
      await screenshot(driver, `compose-insert-tab-${lang}-${theme}`);
      await (await css('button[data-command="link"]')).click();
      await css('[role="dialog"]');
      await screenshot(driver, `compose-link-${lang}-${theme}`);
      await driver.actions().sendKeys('\uE00C').perform();
      await waitFor('the link dialog to close', async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0);
      await (await css('button[data-send-more]')).click();
      await byText('menuitem', lang === 'ar' ? SEND_LATER_AR : 'Send later…');
      await screenshot(driver, `compose-send-menu-${lang}-${theme}`);
      await driver.actions().sendKeys('\uE00C').perform();
    }
  });

  test("the insert tab's signature menu swaps the block of a new message and removes it", async () => {
    const signatures = {
      items: [
        { id: 'sig-plain', name: 'Plain', html: '<p>Writer</p>' },
        { id: 'sig-card', name: 'Card', html: '<p><b>Writer</b>, Velomir</p>' },
      ],
      defaultNew: 'sig-plain',
      defaultReply: null,
    };
    const id = (await invoke(driver, 'list_accounts')).ok[0].id;
    assert.ok((await invoke(driver, 'update_account', { accountId: id, patch: { signatures } })).ok);
    await world.restart({ lang: 'en', theme: 'light' });
    driver = world.driver;
    await newMessage('Signed');
    const blocks = () =>
      driver.executeScript(`return [...document.querySelectorAll('[data-compose-body] [data-signature]')].map((b) => b.getAttribute('data-signature'));`);
    await waitFor('the default signature', async () => (await blocks()).join() === 'sig-plain');
    await (await driver.findElements(By.css('[role="tab"]')))[2].click();
    await (await css('button[data-command="insertSignature"]')).click();
    await (await byText('menuitemradio', 'Card')).click();
    await waitFor('the chosen signature in place of the default', async () => (await blocks()).join() === 'sig-card');
    await screenshot(driver, 'compose-signature-swapped-en-light');
    await (await css('button[data-command="insertSignature"]')).click();
    await (await byText('menuitemradio', 'No signature')).click();
    await waitFor('no signature', async () => (await blocks()).length === 0);
    const text = await (await css('[data-compose-body] .ProseMirror')).getText();
    assert.match(text, /Hello from the test\./);
  });

  // after the signature menu's test, which gives the account its signatures
  test('the signature bar by keyboard, the drop overlays and the size dialog, in both languages and themes', async () => {
    const names = {
      en: { to: 'To', subject: 'Subject', back: 'Back to the message' },
      ar: { to: 'إلى', subject: 'الموضوع', back: 'العودة إلى الرسالة' },
    };
    for (const [lang, theme] of [['en', 'light'], ['en', 'dark'], ['ar', 'light'], ['ar', 'dark']]) {
      await world.restart({ lang, theme, undoSendSeconds: 5 });
      driver = world.driver;
      await (await css('[data-command="newMail"] button')).click();
      await (await css(`input[aria-label="${names[lang].to}"]`)).sendKeys(PEER, ',');
      await (await css(`input[aria-label="${names[lang].subject}"]`)).sendKeys(`Shots ${lang} ${theme}`);
      const body = await css('[data-compose-body] .ProseMirror');
      await body.sendKeys(lang === 'ar' ? 'مرحباً، هذه رسالة تجربة.' : 'Hello from the test.');
      await waitFor('the default signature', () => driver.executeScript('return !!document.querySelector("[data-compose-body] [data-signature]")'));
      const blockSelected = () =>
        driver.executeScript('return !!document.querySelector("[data-compose-body] [data-signature].ProseMirror-selectednode")');

      // WebKit's caret never steps onto the block: ArrowDown from the empty line above it selects it, the next
      // ArrowDown leaves it for the empty line below, and ArrowUp at the start of that line selects it again
      const caretBeside = (side) =>
        driver.executeScript(`const s = getSelection(); const p = s.anchorNode && (s.anchorNode.nodeType === 1 ? s.anchorNode : s.anchorNode.parentElement).closest('p');
          return !!p && p.${side === 'above' ? 'nextElementSibling' : 'previousElementSibling'}?.matches('[data-signature]');`);
      await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
      await waitFor('the caret in the empty line above the block', () => caretBeside('above'));
      await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
      await waitFor('the block selected from the line above', blockSelected);
      await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
      await waitFor('the caret in the line below', async () => !(await blockSelected()) && (await caretBeside('below')));
      await driver.actions().sendKeys(Key.ARROW_UP).perform();
      await waitFor('the block selected from the line below', blockSelected);

      // the signature block selected shows its bar; Tab goes into the bar, Escape back to the text
      await (await css('[data-compose-body] .ProseMirror p')).click();
      await waitFor('the block no longer selected', async () => !(await blockSelected()));
      await (await css('[data-compose-body] [data-signature]')).click();
      await waitFor('the block selected', blockSelected);
      const barShown = () =>
        driver.executeScript(`const b = document.querySelector('[data-signature-bar]'); return !!b && getComputedStyle(b).visibility === 'visible';`);
      await waitFor('the signature bar', barShown);
      await screenshot(driver, `compose-signature-bar-${lang}-${theme}`);
      // the bar covers no text, neither the line above the block nor the signature's own
      const covered = await driver.executeScript(`
        const bar = document.querySelector('[data-signature-bar]').getBoundingClientRect();
        const walker = document.createTreeWalker(document.querySelector('[data-compose-body] .ProseMirror'), NodeFilter.SHOW_TEXT);
        const hits = [];
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          if (!n.textContent.trim()) continue;
          const range = document.createRange();
          range.selectNodeContents(n);
          for (const r of range.getClientRects())
            if (r.right > bar.left && r.left < bar.right && r.bottom > bar.top && r.top < bar.bottom) hits.push(n.textContent);
        }
        return hits;`);
      assert.deepEqual(covered, [], `the signature bar covers text in ${lang}`);
      await driver.actions().sendKeys(Key.TAB).perform();
      await waitFor('the focus in the bar', () => driver.executeScript('return !!document.activeElement?.closest("[data-signature-bar]")'));
      assert.ok(await barShown(), 'the bar stays while it has the focus');
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor('the focus back in the text', () => driver.executeScript('return !!document.activeElement?.matches("[data-compose-body] .ProseMirror")'));

      // a file dragged over the body offers to put pictures in it; over the rest of the form, to attach
      for (const [zone, selector, type] of [['body', '[data-compose-body] .ProseMirror', 'image/png'], ['attach', `input[aria-label="${names[lang].subject}"]`, 'text/plain']]) {
        await driver.executeScript(`
          const data = new DataTransfer();
          data.items.add(new File(['x'], arguments[1] === 'image/png' ? 'photo.png' : 'notes.txt', { type: arguments[1] }));
          window.__e2eDrag = data;
          document.querySelector(arguments[0]).dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: data }));`,
        selector, type);
        await css(`[data-drop-zone="${zone}"]`);
        await screenshot(driver, `compose-drop-${zone}-${lang}-${theme}`);
        await driver.executeScript(`
          document.querySelector(arguments[0]).dispatchEvent(new DragEvent('dragleave', { bubbles: true, cancelable: true, dataTransfer: window.__e2eDrag }));`,
        selector);
        await waitFor('the overlay gone', async () => (await driver.findElements(By.css('[data-drop-zone]'))).length === 0);
      }

      // the size dialog, over a forward of a message larger than aiosmtpd takes, from the home tab
      await (await driver.findElements(By.css('[role="tab"]')))[0].click();
      await forward('The archive', 'The whole archive.', ['archive.zip'], { to: names[lang].to, besideComposer: true });
      await (await css('button[data-send]')).click();
      await waitFor('the size dialog', () =>
        driver.executeScript(`return [...document.querySelectorAll('[role="alertdialog"]')].some((d) => d.querySelector('ul') && d.textContent.includes('archive.zip'));`),
      30000);
      await screenshot(driver, `compose-size-limit-${lang}-${theme}`);
      await clickButton(driver, '[role="alertdialog"]', names[lang].back);
      await waitFor('the dialog to close', async () => (await driver.executeScript('return document.querySelectorAll("[role=alertdialog]").length;')) === 0);
    }
  });

  test('Dovecot stopped while writing: nothing typed is lost, an error shows, and the draft saves once it is back', async () => {
    await world.restart({ lang: 'en', theme: 'light' });
    driver = world.driver;
    await newMessage('Written offline');
    await world.stopDovecot();
    await (await css('[data-compose-body] .ProseMirror')).sendKeys(' Typed while the server was away.');
    // a new message would put this one aside: its save fails, so it stays
    await (await driver.findElements(By.css('[role="tab"]')))[0].click();
    await (await css('[data-command="newMail"] button')).click();
    await toastWith('Couldn’t save your message to Drafts');
    await screenshot(driver, 'compose-offline-en-light');
    assert.equal(await subjectValue(), 'Written offline');
    assert.match(await bodyText(), /Typed while the server was away\./);
    await world.startDovecot();
    await waitFor(
      'the draft with the text typed offline',
      () => {
        const raw = world.doveadm(['fetch', '-u', USER, 'text', 'mailbox', 'Drafts', 'HEADER', 'Subject', 'Written offline']);
        return raw.trim() !== '' && /Typed while the server was away/.test(decodedText(raw.replace(/^text:\s*\n/, '')));
      },
      90000,
    );
  });
});
