// The rules dialog in the real program, opened from the settings panel: a rule made in the editor is read back
// from the server's ManageSieve service, and with the ManageSieve port closed the dialog tells why, with the
// back end's reason under Details. Screenshots go to the results folder (e2e-rules-*.png).
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';

import { invoke, screenshot, sieveScript, startSignedIn, tcpRelay } from './support.mjs';

const USER = 'layla@velomir.test';
const EN = { settings: 'Settings', rules: 'Rules', close: 'Close' };
const AR = { settings: 'الإعدادات', rules: 'القواعد', close: 'إغلاق' };
const PASSWORD = 'open window';

describe('the rules dialog in the real program', () => {
  let world;
  let driver;
  let sieve;

  const count = (css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css);
  const text = (css) => driver.executeScript('return document.querySelector(arguments[0])?.textContent ?? ""', css);
  // found and clicked in one step: the dialogs re-render their controls as they open
  const click = async (within, name, roles = 'button, [role="menuitem"], [role="option"], [role="combobox"]') => {
    await driver.wait(
      () =>
        driver.executeScript(
          `const c = [...document.querySelectorAll(arguments[0])].flatMap((w) => [...w.querySelectorAll(arguments[2])])
             .find((x) => (x.getAttribute('aria-label') || x.textContent).trim() === arguments[1] && !x.disabled
               && x.getAttribute('aria-disabled') !== 'true');
           if (c) c.click();
           return !!c;`,
          within,
          name,
          roles,
        ),
      20000,
      `no "${name}" in ${within}`,
    );
  };
  // typed the way React sees it: the value setter of the element's prototype, then an input event
  const type = (css, value) =>
    driver.executeScript(
      `const input = document.querySelector(arguments[0]);
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[1]);
       input.dispatchEvent(new Event('input', { bubbles: true }));`,
      css,
      value,
    );
  // The settings panel's Rules button is clicked again for as long as the panel stays open without the dialog:
  // under load a click can be lost while the panel opens.
  const openRules = async (T = EN) => {
    await click('header, [role="banner"]', T.settings);
    await driver.wait(
      () =>
        driver.executeScript(
          `if (document.querySelector('[role="dialog"][aria-label="' + arguments[0] + '"]')) return true;
           const button = [...document.querySelectorAll('.fui-OverlayDrawer button, [role="dialog"] button')]
             .find((x) => x.textContent.trim() === arguments[0] && !x.disabled && x.getAttribute('aria-disabled') !== 'true');
           if (button) button.click();
           return false;`,
          T.rules,
        ),
      40000,
      'the rules dialog',
    );
  };
  const closeRules = async (T = EN) => {
    await click(`[role="dialog"][aria-label="${T.rules}"]`, T.close);
    await driver.wait(async () => (await count(`[role="dialog"][aria-label="${T.rules}"]`)) === 0, 20000, 'the dialog closed');
  };
  const setPrefs = async (prefs) => {
    await driver.executeScript(
      `localStorage.setItem('pelora.prefs.v1', JSON.stringify({ ...JSON.parse(localStorage.getItem('pelora.prefs.v1') || '{}'), ...arguments[0] }));`,
      prefs,
    );
    await world.stop();
    driver = await world.start();
    await driver.wait(async () => (await driver.executeScript('return document.documentElement.lang')) === prefs.lang, 20000);
    await driver.manage().window().setRect({ width: 1440, height: 900 });
  };
  const savedRules = async () => (await invoke(driver, 'get_mail_rules', { accountId: (await invoke(driver, 'list_accounts')).ok[0].id })).ok.rules.rules;

  before(async () => {
    world = await startSignedIn({ user: USER, password: PASSWORD });
    // the program reaches ManageSieve through a relay, so the port can be closed while it runs
    sieve = await tcpRelay(world.dovecot.sieve);
    world.env.KAVRIN_SIEVE_PORT = String(sieve.port);
    await world.save(`From: a@velomir.test\r\nTo: ${USER}\r\nSubject: Hello\r\n\r\nHello.\r\n`);
    driver = await world.start();
    await world.signIn();
    await setPrefs({ lang: 'en', theme: 'light' });
  });
  afterEach(async (t) => {
    if (t.passed === false) await screenshot(driver, `rules-failed-${t.name.slice(0, 40).replace(/\W+/g, '-')}`).catch(() => {});
  });
  after(async () => {
    await sieve?.stop();
    await world?.stopAll();
  });

  test('a rule made in the editor is saved on the server and listed with its switch', async () => {
    await openRules();
    await click('[role="dialog"][aria-label="Rules"]', 'Add rule');
    await driver.wait(async () => (await text('[role="dialog"][aria-label="Rules"] h2')).includes('New rule'), 20000, 'the editor');
    await type('[role="dialog"][aria-label="Rules"] input:not([type="radio"]):not([type="checkbox"])', 'Newsletters');
    await type('[role="dialog"][aria-label="Rules"] input[placeholder="Text to look for"]', 'news@velomir.test');
    await click('[role="dialog"][aria-label="Rules"]', 'Choose a folder', 'button, [role="combobox"]');
    await click('[role="listbox"]', 'Archive', '[role="option"]');
    await screenshot(driver, 'rules-editor-en-light');
    await click('[role="dialog"][aria-label="Rules"]', 'Save');

    await driver.wait(async () => (await count('[role="dialog"] [role="switch"][aria-label="Turn on rule Newsletters"]')) > 0, 30000, 'the list');
    await driver.wait(async () => (await text('[role="dialog"] [role="status"]')).includes('Saved'), 20000, 'saved');
    const script = await sieveScript(world.dovecot.sieve, USER, PASSWORD, 'pelora');
    assert.ok(script, 'no script on the server');
    assert.match(script, /news@velomir\.test/);
    assert.match(script, /fileinto[^;]*"Archive"/);
    assert.match(world.doveadm('sieve', 'list', '-u', USER), /pelora\s+ACTIVE/);
    const back = await invoke(driver, 'get_mail_rules', { accountId: (await invoke(driver, 'list_accounts')).ok[0].id });
    assert.deepEqual(
      back.ok.rules.rules.map((r) => [r.name, r.enabled, r.conditions, r.actions]),
      [['Newsletters', true, [{ field: 'from', op: 'contains', value: 'news@velomir.test' }], [{ type: 'moveTo', folder: 'Archive' }]]],
    );
    await screenshot(driver, 'rules-list-en-light');

    // turned off from its switch: saved at once, and the row dimmed
    const toggle = '[role="dialog"] [role="switch"][aria-label="Turn on rule Newsletters"]';
    await driver.executeScript('document.querySelector(arguments[0]).click()', toggle);
    await driver.wait(async () => (await driver.executeScript('return document.querySelector(arguments[0])?.checked', toggle)) === false, 20000, 'the switch off');
    await driver.wait(async () => (await savedRules())[0]?.enabled === false, 30000, 'saved turned off');
    await driver.wait(async () => (await text('[role="dialog"] [role="status"]')).includes('Saved'), 20000, 'saved');
    await screenshot(driver, 'rules-list-off-en-light');
    await closeRules();
  });

  test('in Arabic and dark the list and the editor read from right to left', async (t) => {
    t.after(() => setPrefs({ lang: 'en', theme: 'light' }));
    await setPrefs({ lang: 'ar', theme: 'dark' });
    await openRules(AR);
    const dialog = `[role="dialog"][aria-label="${AR.rules}"]`;
    await driver.wait(async () => (await count(`${dialog} [role="switch"][aria-label="تشغيل القاعدة Newsletters"]`)) > 0, 30000, 'the list');
    assert.equal(await driver.executeScript('return getComputedStyle(document.querySelector(arguments[0])).direction', dialog), 'rtl');
    await screenshot(driver, 'rules-list-ar-dark');
    await click(dialog, 'إجراءات أخرى لـ Newsletters');
    await click('[role="menu"]', 'تعديل القاعدة', '[role="menuitem"]');
    await driver.wait(async () => (await text(`${dialog} h2`)).includes('تعديل القاعدة'), 20000, 'the editor');
    await screenshot(driver, 'rules-editor-ar-dark');
    await click(dialog, 'إلغاء');
    await driver.wait(async () => (await count(`${dialog} [role="switch"]`)) > 0, 20000, 'back to the list');
    await closeRules(AR);
  });

  test('with the ManageSieve port closed the dialog says the server did not answer, the reason under Details', async () => {
    // The settings panel offers Rules only while its cached answer says the server has them: the answer is
    // cached with the port open (the list shown proves it), so the panel cannot have asked after the port closed.
    await openRules();
    await driver.wait(async () => (await count('[role="dialog"][aria-label="Rules"] [role="switch"]')) > 0, 30000, 'the list');
    await closeRules();
    await sieve.stop();
    sieve = null;
    await openRules();
    await driver.wait(async () => (await text('[role="dialog"][aria-label="Rules"]')).includes('Rules aren’t available for this mailbox'), 30000, 'the shell');
    const dialog = await text('[role="dialog"][aria-label="Rules"]');
    assert.match(dialog, /This mailbox’s server didn’t answer the request for automatic replies and rules\./);
    const details = await driver.executeScript(
      'const d = document.querySelector("[role=dialog] details"); return d && [d.querySelector("summary").textContent, d.querySelector("[lang=en]").textContent]',
    );
    assert.deepEqual(details, ['Details', 'The mail server did not answer on the ManageSieve port.']);
    await screenshot(driver, 'rules-no-answer-en-light');
    await closeRules();
  });
});
