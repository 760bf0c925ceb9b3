// What the settings and the account records change in the composer of the real program, against Dovecot,
// aiosmtpd, the keyring and the account-service stub: default signatures of a new message and a reply, From
// swapping the block, a template filling a blank subject, undo send at 0, and removing the last account.
// Screenshots of the templates panel docked and floating and of the template editor.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';

import { clickButton as clickIn, invoke, screenshot, startSeededWorld, waitFor } from './support.mjs';

const RANA = 'rana@velomir.test';
const OMAR = 'omar@velomir.test';
const PASSWORD = 'green valley';
const PEER = 'peer@example.org';
const QUESTION = [
  `From: Peer <${PEER}>`, `To: ${RANA}`, 'Subject: Lunch on Friday?', 'Message-ID: <lunch@example.org>',
  'Date: Mon, 14 Dec 2026 09:00:00 +0000', 'MIME-Version: 1.0', 'Content-Type: text/plain; charset=utf-8', '', 'Are you free?', '',
].join('\r\n');

const RANA_SIGNATURES = {
  items: [
    { id: 'sig-new', name: 'New mail', html: '<p>Rana Saleh<br>Velomir</p>' },
    { id: 'sig-reply', name: 'Short', html: '<p>— Rana</p>' },
  ],
  defaultNew: 'sig-new',
  defaultReply: 'sig-reply',
};
const OMAR_SIGNATURES = { items: [{ id: 'sig-omar', name: 'Omar', html: '<p>Omar Haddad</p>' }], defaultNew: 'sig-omar', defaultReply: null };
const TEMPLATES = [
  { id: 'tpl-welcome', name: 'Welcome', subject: 'Welcome aboard', html: '<p>Welcome to the team, we are glad you are here.</p>' },
  { id: 'tpl-thanks', name: 'Thanks', subject: '', html: '<p>Thank you for your quick answer.</p>' },
];


describe('settings in the composer of the real program', () => {
  let world;
  let driver;
  const ids = {};
  const spooled = () => readdirSync(world.smtp.spool).filter((f) => f.endsWith('.eml'));
  const css = (selector) => driver.wait(until.elementLocated(By.css(selector)), 30000);
  const byText = (role, text) => driver.wait(until.elementLocated(By.xpath(`//*[@role="${role}"][normalize-space()="${text}"]`)), 15000);
  const blocks = () =>
    driver.executeScript(`return [...document.querySelectorAll('[data-compose-body] [data-signature]')].map((b) => b.getAttribute('data-signature'));`);
  const subject = () => driver.executeScript(`return document.querySelector('input[aria-label="Subject"]').value;`);
  const bodyText = () => driver.executeScript(`return document.querySelector('[data-compose-body] .ProseMirror').innerText;`);
  const storedPassword = (user) =>
    execFileSync('secret-tool', ['lookup', 'service', 'Velomir', 'username', user], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: world.keyringBus },
      stdio: ['ignore', 'pipe', 'ignore'],
    }).toString();
  const clickButton = (scope, text) => clickIn(driver, scope, text);
  // a template row's button reads its name, then its first line
  const insertTemplate = (name) =>
    driver.wait(
      () =>
        driver.executeScript(
          `const b = [...document.querySelectorAll('[data-templates-panel] li > button')].find((x) => x.querySelector('span > span')?.textContent === arguments[0]);
           if (b) b.click();
           return !!b;`,
          name,
        ),
      10000,
      `the template ${name}`,
    );
  const restart = async (prefs) => {
    await world.restart(prefs);
    driver = world.driver;
  };
  const newMessage = async () => {
    await (await css('[data-command="newMail"] button')).click();
    await css('[data-compose-body] .ProseMirror');
  };
  const openTemplates = async () => {
    await (await driver.findElements(By.css('[role="tab"]')))[2].click();
    await (await css('button[data-command="insertTemplates"]')).click();
    await css('[data-templates-panel]');
  };

  before(async () => {
    world = await startSeededWorld({
      user: RANA,
      password: PASSWORD,
      others: { [OMAR]: PASSWORD },
      smtp: true,
      seed: async (doveadm) => doveadm(['save', '-u', RANA, '-m', 'INBOX'], QUESTION),
    });
    driver = world.driver;
    for (const a of (await invoke(driver, 'list_accounts')).ok) ids[a.email] = a.id;
    const patches = [
      [RANA, { signatures: RANA_SIGNATURES, templates: TEMPLATES }],
      [OMAR, { signatures: OMAR_SIGNATURES }],
    ];
    for (const [email, patch] of patches) {
      const saved = await invoke(driver, 'update_account', { accountId: ids[email], patch });
      assert.ok(saved.ok, JSON.stringify(saved.err));
    }
    await restart({ lang: 'en', theme: 'light', undoSendSeconds: 10 });
  });
  after(async () => world?.stop());

  test('a new message and a reply start with their defaults, and From swaps the block in place', async () => {
    await newMessage();
    await waitFor('the new-message default', async () => (await blocks()).join() === 'sig-new');
    await (await css('[data-compose-body] .ProseMirror')).sendKeys('Before the signature.');
    const from = await css('[aria-labelledby^="from-"]');
    await from.click();
    await (await byText('option', OMAR)).click();
    await waitFor("the other account's signature", async () => (await blocks()).join() === 'sig-omar');
    const text = await bodyText();
    assert.ok(text.indexOf('Before the signature.') < text.indexOf('Omar Haddad'), text);
    assert.doesNotMatch(text, /Rana Saleh/);
    await screenshot(driver, 'settings-compose-from-swapped-en-light');

    await restart();
    await (await css('[data-row]')).click();
    await (await css('[data-command="reply"]')).click();
    await waitFor('the reply default', async () => (await blocks()).join() === 'sig-reply');
  });

  test('a template inserted into a message without a subject sets it; the panel docks or floats with the width', async () => {
    await restart({ lang: 'en', theme: 'light' });
    await driver.manage().window().setRect({ width: 1800, height: 1000 });
    await newMessage();
    await openTemplates();
    assert.equal(await (await css('[data-templates-panel]')).getAttribute('data-templates-panel'), 'docked');
    await screenshot(driver, 'settings-templates-docked-en-light');
    await insertTemplate('Welcome');
    await waitFor('the subject', async () => (await subject()) === 'Welcome aboard');
    assert.match(await bodyText(), /Welcome to the team/);
    // a subject already written stays
    await insertTemplate('Thanks');
    await waitFor('the second template', async () => /quick answer/.test(await bodyText()));
    assert.equal(await subject(), 'Welcome aboard');

    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await waitFor('the floating panel', async () => (await (await css('[data-templates-panel]')).getAttribute('data-templates-panel')) === 'floating');
    await screenshot(driver, 'settings-templates-floating-en-light');
    await clickButton('[data-templates-panel]', 'Edit template: Welcome');
    await css('[role="dialog"] .ProseMirror');
    await screenshot(driver, 'settings-template-editor-en-light');
  });

  test('the templates panel and the template editor in Arabic, light and dark', async () => {
    for (const theme of ['light', 'dark']) {
      await restart({ lang: 'ar', theme });
      await driver.manage().window().setRect({ width: 1800, height: 1000 });
      await newMessage();
      await openTemplates();
      await screenshot(driver, `settings-templates-docked-ar-${theme}`);
      await driver.manage().window().setRect({ width: 1400, height: 900 });
      await waitFor('the floating panel', async () => (await (await css('[data-templates-panel]')).getAttribute('data-templates-panel')) === 'floating');
      await screenshot(driver, `settings-templates-floating-ar-${theme}`);
      await clickButton('[data-templates-panel]', 'تعديل القالب: Welcome');
      await css('[role="dialog"] .ProseMirror');
      await screenshot(driver, `settings-template-editor-ar-${theme}`);
    }
  });

  test('with undo send at 0 the message goes out at once, with no countdown', async () => {
    await restart({ lang: 'en', theme: 'light', undoSendSeconds: 0 });
    const before = spooled().length;
    await newMessage();
    await (await css('input[aria-label="To"]')).sendKeys(PEER, ',');
    await (await css('input[aria-label="Subject"]')).sendKeys('At once');
    await (await css('[data-compose-body] .ProseMirror')).sendKeys('No waiting.');
    // anything that ever shows an Undo button is recorded, however briefly
    await driver.executeScript(`
      window.__undoSeen = false;
      new MutationObserver(() => {
        if (document.querySelector('button[aria-label="Undo send"]')) window.__undoSeen = true;
      }).observe(document.body, { subtree: true, childList: true });`);
    await (await css('button[data-send]')).click();
    await waitFor('the message at aiosmtpd', () => spooled().length > before, 30000);
    assert.equal(await driver.executeScript('return window.__undoSeen'), false);
  });

  test('removing the last account brings back the sign-in page and takes its password from the keyring', async () => {
    assert.equal(storedPassword(RANA), PASSWORD);
    const removed = await invoke(driver, 'remove_account', { accountId: ids[OMAR] });
    assert.ok(!removed.err, JSON.stringify(removed.err));
    await restart({ lang: 'en', theme: 'light' });
    await (await css('header button[aria-label="Settings"], [role="banner"] button[aria-label="Settings"]')).click();
    await clickButton('[role="dialog"] [data-account]', 'Remove account');
    await clickButton('[role="alertdialog"]', 'Remove account');
    await driver.wait(until.elementLocated(By.xpath('//h1[normalize-space()="Sign in"]')), 20000);
    assert.deepEqual((await invoke(driver, 'list_accounts')).ok, []);
    assert.throws(() => storedPassword(RANA), 'the password is gone from the keyring');
    assert.throws(() => storedPassword(OMAR));
  });
});
