// Writing mail in the real program against Dovecot and aiosmtpd: send with undo, send later, a reply's
// \Answered; the insert tab's signature menu; screenshots of the composer, its menus and dialogs in both languages
// and themes.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';

import { invoke, screenshot, startSeededWorld } from './support.mjs';

const USER = 'writer@example.org';
const PEER = 'peer@example.org';
const SEND_LATER_AR = 'إرسال لاحقاً…';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const QUESTION = [
  `From: Peer <${PEER}>`, `To: ${USER}`, 'Subject: A question', 'Message-ID: <question@example.org>',
  'Date: Mon, 14 Dec 2026 09:00:00 +0000', 'MIME-Version: 1.0', 'Content-Type: text/plain; charset=utf-8', '', 'Can you answer?', '',
].join('\r\n');

async function waitFor(what, check, limit = 20000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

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

  before(async () => {
    world = await startSeededWorld({
      user: USER,
      password: 'pw',
      smtp: true,
      prefs: { undoSendSeconds: 5 },
      seed: async (doveadm) => doveadm(['save', '-u', USER, '-m', 'INBOX'], QUESTION),
    });
    driver = world.driver;
  });
  after(async () => {
    await world?.stop();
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
    const started = Date.now();
    await (await css('button[data-send]')).click();
    await screenshot(driver, 'compose-countdown-en-light');
    await waitFor('the message at aiosmtpd', () => spooled().length > before, 30000);
    assert.ok(Date.now() - started >= 5000, 'not before the undo time');
    await waitFor('the Sent copy', () => /Right away/.test(search('Sent')));
    assert.doesNotMatch(search('Drafts'), /Right away/);
  });

  test('a reply sets \\Answered on the message it answers', async () => {
    const before = spooled().length;
    const row = await css('[data-row]');
    await row.click();
    await (await css('[data-command="reply"]')).click();
    await (await css('[data-compose-body] .ProseMirror')).sendKeys('Yes.');
    await (await css('button[data-send]')).click();
    await waitFor('the reply at aiosmtpd', () => spooled().length > before, 30000);
    await waitFor('\\Answered on the question', () => /\\Answered/.test(search('INBOX', ['HEADER', 'Message-ID', 'question@example.org'])));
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
});
