// The settings drawer in the real program: opened from the header, it slides in from the end side, and its
// choices take effect at once and survive a restart (the page's local storage). Screenshots of the drawer in
// both languages and themes.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { RESULTS, clickButton as clickIn, invoke, pngImage, startSeededWorld, takeScreenshot, tempDir, waitFor } from './support.mjs';

const USER = 'rana@velomir.test';
const PASSWORD = 'green valley';

// The account's record in the data folder's accounts.json
function storedAccount(world, id) {
  const stored = JSON.parse(readFileSync(path.join(world.env.XDG_DATA_HOME, 'app.velomir.client', 'accounts.json'), 'utf8'));
  return (Array.isArray(stored) ? stored : stored.accounts ?? Object.values(stored)).find((a) => a.id === id);
}

describe('the settings panel in the real program', () => {
  let world;
  let driver;
  const restart = async (more) => {
    await world.restart(more);
    driver = world.driver;
  };
  const shot = async (name) => {
    await driver.sleep(900);
    writeFileSync(path.join(RESULTS, `e2e-settings-${name}.png`), Buffer.from(await takeScreenshot(driver), 'base64'));
  };
  const prefs = () => driver.executeScript(`return JSON.parse(localStorage.getItem('pelora.prefs.v1') || '{}');`);
  // Counted in the page: WebDriver's element handles go stale while React re-renders.
  const count = (css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css);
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
    await drawerSide();
  };
  const clickButton = (scope, text) => clickIn(driver, scope, text);
  const clickLabel = async (text) => {
    const label = await driver.wait(async () => {
      for (const el of await driver.findElements(By.css('[role="dialog"] label'))) if ((await el.getText()).trim() === text) return el;
      return null;
    }, 10000, `the choice ${text}`);
    await label.click();
  };
  /** The drawer's horizontal place: which side of the window it hugs. */
  const drawerSide = async () => {
    // the drawer slides in: wait until it rests against one side
    let side = 'middle';
    await driver.wait(async () => (side = await sideNow()) !== 'middle', 5000).catch(() => {});
    return side;
  };
  const sideNow = () =>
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
    // this world's server has no ManageSieve: the rules entry says so, the address isolated in the sentence
    const unavailable = await driver.executeScript(
      `const s = [...document.querySelectorAll('[role="dialog"] [role="status"]')].find((e) => e.textContent.includes(arguments[0]));
       s?.scrollIntoView({ block: 'center' });
       return s?.textContent ?? null;`,
      USER,
    );
    assert.equal(unavailable, `غير متاحة لـ \u2068${USER}\u2069: خادمه لا يوفّر ردودًا تلقائية ولا قواعد.`);
    await shot('rules-unavailable-ar-light');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await drawer()).length === 0, 5000, 'the drawer closes on Escape');

    await restart();
    await driver.wait(async () => driver.executeScript(`return !!document.querySelector('[data-reading]');`), 20000, 'the mail view');
    const again = await prefs();
    assert.deepEqual([again.lang, again.theme, again.readingPane, again.undoSendSeconds], ['ar', 'light', 'off', 0]);
    assert.equal(await driver.executeScript(`return document.querySelector('[data-reading]')?.getAttribute('data-reading');`), 'off');
  });

  test('the account card saves the display name through update_account', async () => {
    await restart({ lang: 'en' });
    await openSettings('Settings');
    const field = await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"] [data-account] input')))[0], 10000);
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await field.sendKeys('Rana Saleh');
    await clickButton('[role="dialog"] [data-account]', 'Save');
    await driver.wait(async () => {
      const list = await invoke(driver, 'list_accounts');
      return list.ok?.[0]?.displayName === 'Rana Saleh';
    }, 10000, 'the saved name');
  });

  test('the signature editor saves through update_account into the data folder, in both modes', async () => {
    const picture = `data:image/png;base64,${'iVBORw0KGgo'.repeat(40)}`;
    const card = `<table><tbody><tr><td><b>Rana</b></td><td><img src="${picture}" width="80"></td></tr></tbody></table>`;
    const set = {
      items: [
        { id: 'sig-plain', name: 'Plain', html: '<p>Rana Saleh<br>Velomir</p>' },
        { id: 'sig-card', name: 'Card', html: card },
      ],
      defaultNew: 'sig-plain',
      defaultReply: 'sig-card',
    };
    const accounts = await invoke(driver, 'list_accounts');
    const id = accounts.ok[0].id;
    assert.ok((await invoke(driver, 'update_account', { accountId: id, patch: { signatures: set } })).ok);
    await restart({ lang: 'en', theme: 'light' });
    await openSettings('Settings');
    await clickButton('[role="dialog"] [data-account]', 'Signatures');
    await driver.wait(async () => (await count('[data-sig]')) === 2, 10000, 'the signature list').catch(async (err) => {
      await shot('debug');
      throw err;
    });
    await shot('signatures-visual-en');
    await (await driver.findElement(By.css('[data-sig="sig-card"]'))).click();
    await driver.wait(async () => (await count('textarea')) === 1, 5000, 'HTML mode');
    const source = await (await driver.findElement(By.css('textarea'))).getAttribute('value');
    assert.match(source, /data:image\/png;base64,… \(/);
    await shot('signatures-html-en');
    await driver.executeScript(
      `const p = JSON.parse(localStorage.getItem('pelora.prefs.v1') || '{}'); localStorage.setItem('pelora.prefs.v1', JSON.stringify({ ...p, lang: 'ar', theme: 'dark' }));`,
    );
    await clickButton('[role="dialog"]', 'Save');
    await driver.wait(async () => (await count('[data-sig]')) === 0, 10000, 'the dialog closes');
    const record = storedAccount(world, id);
    assert.deepEqual(record.signatures.items.map((s) => s.id), ['sig-plain', 'sig-card']);
    assert.ok(record.signatures.items[1].html.includes(picture));
    await restart();
    await openSettings('الإعدادات');
    await shot('ar-dark-signatures-summary');
    for (const [lang, theme] of [['ar', 'dark'], ['ar', 'light'], ['en', 'dark']]) {
      if (theme === 'light' || lang === 'en') {
        await restart({ lang, theme });
        await openSettings(lang === 'ar' ? 'الإعدادات' : 'Settings');
      }
      await clickButton('[role="dialog"] [data-account]', lang === 'ar' ? 'التواقيع' : 'Signatures');
      await driver.wait(async () => (await count('[data-sig]')) === 2, 10000, 'the signature list');
      await shot(`signatures-visual-${lang}-${theme}`);
      await (await driver.findElement(By.css('[data-sig="sig-card"]'))).click();
      await driver.wait(async () => (await count('textarea')) === 1, 5000, 'HTML mode');
      await shot(`signatures-html-${lang}-${theme}`);
    }
  });

  test('pictures from the native dialog, prepared in the page, are stored in accounts.json as update_account wrote them', async () => {
    // 700 pixels wide: preparing draws it again at 600, so what is stored is not the file's own bytes
    const dir = tempDir('velomir-signature-picture-');
    const files = { wide: path.join(dir, 'wide.png'), logo: path.join(dir, 'Team logo.png') };
    writeFileSync(files.wide, pngImage(700, 350));
    writeFileSync(files.logo, pngImage(700, 140));
    const id = (await invoke(driver, 'list_accounts')).ok[0].id;
    const set = { items: [{ id: 'sig-text', name: 'Text', html: '<p>Rana Saleh</p>' }], defaultNew: 'sig-text', defaultReply: 'sig-text' };
    assert.ok((await invoke(driver, 'update_account', { accountId: id, patch: { signatures: set } })).ok);
    // the two open dialogs of this test, answered in turn by the shell
    world.env.VELOMIR_E2E_DIALOGS = JSON.stringify([[files.logo], [files.wide]]);
    try {
      await restart({ lang: 'en', theme: 'light' });
    } finally {
      delete world.env.VELOMIR_E2E_DIALOGS;
    }
    await openSettings('Settings');
    await clickButton('[role="dialog"] [data-account]', 'Signatures');
    await driver.wait(async () => (await count('[data-sig]')) === 1, 10000, 'the signature list');
    await clickButton('[role="dialog"]', 'Insert picture');
    await waitFor('the picture in the editor', () =>
      driver.executeScript(`const img = document.querySelector('[role="dialog"] .ProseMirror img[src^="data:image/png;"]'); return !!img && img.complete && img.naturalWidth === 600;`),
    );
    await clickButton('[role="dialog"]', 'Picture as signature');
    await driver.wait(async () => (await count('[data-sig]')) === 2, 10000, 'the picture signature');
    await waitFor('the picture signature in the editor', () =>
      driver.executeScript(`const img = document.querySelector('[role="dialog"] .ProseMirror img[alt="wide"]'); return !!img && img.complete && img.naturalWidth === 600;`),
    );
    await clickButton('[role="dialog"]', 'Save');
    await driver.wait(async () => (await count('[data-sig]')) === 0, 20000, 'the dialog closes');

    const stored = storedAccount(world, id).signatures;
    assert.deepEqual(stored, (await invoke(driver, 'list_accounts')).ok.find((a) => a.id === id).signatures);
    assert.deepEqual([stored.defaultNew, stored.defaultReply], ['sig-text', 'sig-text']);
    assert.deepEqual(stored.items.map((s) => s.name), ['Text', 'wide']);
    const pictures = stored.items.map((s) => {
      const img = /<img\b[^>]*>/.exec(s.html)?.[0];
      assert.ok(img, s.html);
      const attr = (name) => new RegExp(`\\s${name}="([^"]*)"`).exec(img)?.[1];
      const data = /^data:image\/png;base64,([A-Za-z0-9+/=]+)$/.exec(attr('src'))?.[1];
      assert.ok(data, img.slice(0, 80));
      const bytes = Buffer.from(data, 'base64');
      // the size in the PNG header: the picture as the page drew it again
      return { alt: attr('alt'), width: attr('width'), height: attr('height'), drawn: [bytes.readUInt32BE(16), bytes.readUInt32BE(20)], bytes };
    });
    assert.match(stored.items[0].html, /Rana Saleh/);
    assert.deepEqual(pictures.map(({ alt, width, height, drawn }) => [alt, width, height, drawn]), [
      ['Team logo', '200', '40', [600, 120]],
      ['wide', '200', '100', [600, 300]],
    ]);
    assert.ok(!pictures[1].bytes.equals(readFileSync(files.wide)));
  });
});
