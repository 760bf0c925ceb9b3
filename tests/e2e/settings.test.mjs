// The settings drawer in the real program: opened from the header, it slides in from the end side, and its
// choices take effect at once and survive a restart (the page's local storage). Screenshots of the drawer in
// both languages and themes.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { RESULTS, invoke, startSeededWorld } from './support.mjs';

const USER = 'rana@velomir.test';
const PASSWORD = 'green valley';

describe('the settings panel in the real program', () => {
  let world;
  let driver;
  const shot = async (name) => {
    await driver.sleep(900);
    writeFileSync(path.join(RESULTS, `e2e-settings-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
  };
  const prefs = () => driver.executeScript(`return JSON.parse(localStorage.getItem('pelora.prefs.v1') || '{}');`);
  const drawer = () => driver.findElements(By.css('.fui-OverlayDrawer, [role="dialog"]'));
  const openSettings = async (label) => {
    const button = await driver.wait(async () => {
      for (const b of await driver.findElements(By.css('header button, [role="banner"] button'))) {
        if ((await b.getAttribute('aria-label')) === label) return b;
      }
      return null;
    }, 20000, 'the settings button');
    await button.click();
    await driver.wait(async () => (await drawer()).length > 0, 10000, 'the drawer');
  };
  const clickLabel = async (text) => {
    const label = await driver.wait(async () => {
      for (const el of await driver.findElements(By.css('[role="dialog"] label'))) if ((await el.getText()).trim() === text) return el;
      return null;
    }, 10000, `the choice ${text}`);
    await label.click();
  };
  /** The drawer's horizontal place: which side of the window it hugs. */
  const drawerSide = () =>
    driver.executeScript(`
      const d = document.querySelector('[role="dialog"]');
      const r = d.getBoundingClientRect();
      return r.left < 2 ? 'left' : Math.abs(r.right - window.innerWidth) < 2 ? 'right' : 'middle';
    `);

  before(async () => {
    world = await startSeededWorld({ user: USER, password: PASSWORD });
    driver = world.driver;
  });
  after(async () => world?.stop());

  test('choices are written at once and survive a restart', async () => {
    await openSettings('Settings');
    assert.equal(await drawerSide(), 'right');
    await shot('en-light');
    await clickLabel('Dark');
    await clickLabel('Hide');
    await clickLabel('Off');
    await driver.wait(async () => (await prefs()).theme === 'dark', 5000);
    const stored = await prefs();
    assert.deepEqual([stored.theme, stored.readingPane, stored.undoSendSeconds], ['dark', 'off', 0]);
    assert.equal(await driver.executeScript(`return document.querySelector('[data-reading]')?.getAttribute('data-reading');`), 'off');
    await shot('en-dark');
    await clickLabel('العربية');
    await driver.wait(async () => (await prefs()).lang === 'ar', 5000);
    assert.equal(await drawerSide(), 'left');
    await shot('ar-dark');
    await clickLabel('فاتح');
    await shot('ar-light');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await drawer()).length === 0, 5000, 'the drawer closes on Escape');

    await world.restart();
    const again = await prefs();
    assert.deepEqual([again.lang, again.theme, again.readingPane, again.undoSendSeconds], ['ar', 'light', 'off', 0]);
    assert.equal(await driver.executeScript(`return document.querySelector('[data-reading]')?.getAttribute('data-reading');`), 'off');
  });

  test('the account card saves the display name through update_account', async () => {
    await world.restart({ lang: 'en' });
    await openSettings('Settings');
    const field = await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"] [data-account] input')))[0], 10000);
    await field.sendKeys('Rana Saleh');
    for (const b of await driver.findElements(By.css('[role="dialog"] [data-account] button'))) {
      if ((await b.getText()).trim() === 'Save') {
        await b.click();
        break;
      }
    }
    await driver.wait(async () => {
      const list = await invoke(driver, 'list_accounts');
      return list.ok?.[0]?.displayName === 'Rana Saleh';
    }, 10000, 'the saved name');
  });
});
