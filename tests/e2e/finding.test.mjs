// Finding and organising mail in the real program against Dovecot: search in both languages over many folders,
// categories kept as keywords on the server, snoozing from the context menu and back, the global keys, and
// screenshots of the search box, filters, calendar, categories dialog, snooze menu, ribbon and shortcuts.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { RESULTS, startSeededWorld, takeScreenshot } from './support.mjs';

const USER = 'mona@velomir.test';
const PASSWORD = 'quiet river';
const FOLDERS = Array.from({ length: 14 }, (_, i) => `Projects/P${String(i + 1).padStart(2, '0')}`);

function mail({ from = 'Ali Kareem <ali@velomir.test>', subject, date, id, extra = {} }) {
  return [
    `From: ${from}`,
    `To: ${USER}`,
    `Subject: ${subject}`,
    `Date: ${date}`,
    `Message-ID: <${id}@velomir.test>`,
    ...Object.entries(extra).map(([k, v]) => `${k}: ${v}`),
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=utf-8',
    '',
    `Body of ${subject}.`,
    '',
  ].join('\r\n');
}

describe('finding and organising mail in the real program', () => {
  let world;
  let driver;
  const fetchField = (field, folder, subject) =>
    world.doveadm(['fetch', '-u', USER, field === 'keywords' ? 'flags' : field, 'mailbox', folder, 'subject', subject]).trim();
  const shot = async (name) => {
    await driver.sleep(700);
    writeFileSync(path.join(RESULTS, `e2e-finding-${name}.png`), Buffer.from(await takeScreenshot(driver), 'base64'));
  };
  const rows = () => driver.findElements(By.css('[data-message-list] li[data-row]'));
  const rowLabels = () => driver.executeScript(`return [...document.querySelectorAll('[data-message-list] li[data-row]')].map((r) => r.getAttribute('aria-label'));`);
  const rowFor = async (subject) => {
    await driver.wait(async () => (await rowLabels()).some((l) => l.includes(subject)), 60000, `a row for ${subject}`);
    for (const r of await rows()) if ((await r.getAttribute('aria-label')).includes(subject)) return r;
    throw new Error(subject);
  };
  const searchBox = () => driver.findElement(By.css('[role="combobox"][aria-autocomplete="list"]'));
  const search = async (text) => {
    const box = await searchBox();
    await box.click();
    await box.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await box.sendKeys(text, Key.ENTER);
    await driver.wait(
      async () => driver.executeScript(`return !!document.querySelector('[data-search-bar]') && !document.querySelector('[data-message-list] [aria-busy="true"]');`),
      20000,
    );
    await driver.sleep(1500);
  };
  const clickMenuItem = async (text) => {
    const item = await driver.wait(async () => {
      for (const el of await driver.findElements(By.css('[role^="menuitem"]'))) if ((await el.getText()).includes(text)) return el;
      return null;
    }, 10000, `menu item ${text}`);
    await item.click();
  };
  // the list's own key for the context menu of the selection
  const context = async () => {
    await driver.executeScript(`document.querySelector('[data-message-list]').focus()`);
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
    await driver.wait(async () => (await driver.findElements(By.css('[role="menu"]'))).length > 0, 5000);
  };
  // Escape until every menu is gone, so the next one opened is not found closing
  const closeMenus = async () => {
    await driver.wait(async () => {
      if ((await driver.findElements(By.css('[role="menu"]'))).length === 0) return true;
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      return false;
    }, 5000, 'the menus closed');
  };
  // a folder's row in its account's tree, not among the favourites
  const openFolder = async (name) => {
    const item = await driver.wait(async () => {
      for (const el of await driver.findElements(By.css('[data-folder-key^="tree\u0001"]'))) if ((await el.getText()).trim().startsWith(name)) return el;
      return null;
    }, 20000, `folder ${name}`);
    await item.click();
  };

  before(async () => {
    world = await startSeededWorld({
      user: USER,
      password: PASSWORD,
      seed: async (doveadm) => {
        for (const f of FOLDERS) doveadm(['mailbox', 'create', '-u', USER, f]);
        const save = (m, folder = 'INBOX') => doveadm(['save', '-u', USER, '-m', folder], m);
        save(mail({ subject: 'Report draft', date: 'Mon, 14 Dec 2026 08:00:00 +0000', id: 'r1' }));
        save(mail({ subject: 'Old report', date: 'Mon, 14 Dec 2026 07:00:00 +0000', id: 'r0' }));
        save(mail({ from: 'Sara <sara@velomir.test>', subject: 'Lunch', date: 'Mon, 14 Dec 2026 09:00:00 +0000', id: 'l1' }));
        save(mail({ from: 'Sara <sara@velomir.test>', subject: 'Trip plan', date: 'Tue, 15 Dec 2026 09:00:00 +0000', id: 't1' }));
        save(mail({ subject: 'RE: Trip plan', date: 'Tue, 15 Dec 2026 10:00:00 +0000', id: 't2', extra: { 'In-Reply-To': '<t1@velomir.test>', References: '<t1@velomir.test>' } }));
        FOLDERS.forEach((f, i) => save(mail({ subject: `Ali in ${f.slice(-3)}`, date: `Sat, 12 Dec 2026 ${String(i + 5).padStart(2, '0')}:00:00 +0000`, id: `f${i}` }), f));
        doveadm(['flags', 'add', '-u', USER, '\\Seen', 'mailbox', 'INBOX', 'subject', 'Old report']);
      },
    });
    driver = world.driver;
    await driver.manage().window().setRect({ width: 1440, height: 900 });
    await rowFor('Report draft');
  });
  after(async () => {
    await world?.stop();
  });

  test('"from:ali is:unread" in English and its Arabic form find the same mail over 15 folders', async () => {
    await search('from:ali is:unread');
    // all folders means at most 12 of the 20 here: the rest are not searched
    const english = (await rowLabels()).length;
    assert.ok(english >= 2 && english < 2 + FOLDERS.length, String(english));
    assert.ok((await rowLabels()).some((l) => l.includes('Report draft')));
    assert.equal(await (await searchBox()).getAttribute('value'), 'from:ali is:unread');
    const recent = await driver.executeScript(`return JSON.parse(localStorage.getItem('pelora.recentSearches.v1'))`);
    assert.deepEqual(recent[USER], ['from:ali is:unread']);
    await shot('search-bar-en-light');

    await world.restart({ lang: 'ar' });
    driver = world.driver;
    await rowFor('Report draft');
    await search('من:ali غير مقروءة');
    const arabic = (await rowLabels()).length;
    assert.equal(arabic, english);
    assert.equal(await (await searchBox()).getAttribute('value'), 'من:\u2066ali\u2069 غير\u00A0مقروءة');
    await shot('search-bar-ar-light');
    // the recent list, opened on an empty box
    const box = await searchBox();
    await box.sendKeys(Key.ESCAPE);
    await driver.wait(async () => (await driver.findElements(By.css('[role="listbox"]'))).length > 0, 5000);
    await shot('search-recent-ar-light');
    await box.sendKeys(Key.ESCAPE);
  });

  test('a category on two messages becomes $cat_ keywords on the server and shows after a restart', async () => {
    await world.restart({ lang: 'en' });
    driver = world.driver;
    const first = await rowFor('Report draft');
    await first.click();
    const second = await rowFor('Lunch');
    await driver.actions().keyDown(Key.CONTROL).click(second).keyUp(Key.CONTROL).perform();
    await context(second);
    await clickMenuItem('Categorize');
    await clickMenuItem('Red');
    await driver.wait(() => /\$cat_KJSWI/i.test(fetchField('keywords', 'INBOX', 'Lunch')), 15000, 'Red on Lunch');
    assert.match(fetchField('keywords', 'INBOX', 'Report draft'), /\$cat_KJSWI/i);
    await world.restart();
    driver = world.driver;
    await rowFor('Lunch');
    await driver.wait(async () => (await driver.findElements(By.css('[data-message-list] [data-category="Red"]'))).length === 2, 15000);
  });

  test('renaming Red re-tags the open folder on the server, leaves other folders, and survives a restart', async () => {
    // a message elsewhere, tagged behind the program's back: a rename reaches only the open folder
    world.doveadm(['flags', 'add', '-u', USER, '$cat_KJSWI', 'mailbox', FOLDERS[0], 'subject', 'Ali in P01']);
    const row = await rowFor('Lunch');
    await row.click();
    await context(row);
    await clickMenuItem('Categorize');
    await clickMenuItem('Manage categories');
    const name = await driver.wait(
      async () => (await driver.findElements(By.css('[role="dialog"] [data-category-row="Red"] input')))[0],
      5000,
      'the row of Red',
    );
    // the chord in a call of its own: Control is let go only at the end of the call
    await name.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await name.sendKeys('Urgent', Key.ENTER);
    await shot('categories-renamed-en-light');
    // "Urgent" in base32
    const urgent = /\$cat_KVZGOZLOOQ/i;
    for (const subject of ['Lunch', 'Report draft']) {
      await driver.wait(() => urgent.test(fetchField('keywords', 'INBOX', subject)), 15000, `Urgent on ${subject}`);
      assert.doesNotMatch(fetchField('keywords', 'INBOX', subject), /\$cat_KJSWI/i);
    }
    assert.match(fetchField('keywords', FOLDERS[0], 'Ali in P01'), /\$cat_KJSWI/i);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await world.restart();
    driver = world.driver;
    await rowFor('Lunch');
    await driver.wait(async () => (await driver.findElements(By.css('[data-message-list] [data-category="Urgent"]'))).length === 2, 15000);
    assert.equal((await driver.findElements(By.css('[data-message-list] [data-category="Red"]'))).length, 0);
  });

  test('snoozing from the menu moves the message to Snoozed with its keyword; Unsnooze brings it back', async () => {
    const row = await rowFor('Old report');
    await row.click();
    await context(row);
    await clickMenuItem('Snooze');
    await shot('snooze-menu-en-light');
    await clickMenuItem('Tomorrow');
    await driver.wait(() => {
      try {
        return /\$snz_\d+/i.test(fetchField('keywords', 'Snoozed', 'Old report'));
      } catch {
        return false;
      }
    }, 15000, 'Old report in Snoozed');
    const minutes = Number(/\$snz_(\d+)/i.exec(fetchField('keywords', 'Snoozed', 'Old report'))[1]);
    assert.equal(minutes % 15, 0, 'rounded to the quarter hour');
    assert.equal(fetchField('uid', 'INBOX', 'Old report'), '');
    // the folder the first snooze created shows in the pane without a refresh
    await openFolder('Snoozed');
    const snoozed = await rowFor('Old report');
    await snoozed.click();
    await context(snoozed);
    await clickMenuItem('Snooze');
    await clickMenuItem('Unsnooze');
    await driver.wait(() => fetchField('uid', 'INBOX', 'Old report') !== '', 15000, 'back in the inbox');
    assert.doesNotMatch(fetchField('keywords', 'INBOX', 'Old report'), /\$snz_/i);
    await openFolder('Inbox');
    await rowFor('Report draft');
  });

  test('keys: Ctrl+R with nothing open keeps the page; Delete in the search box deletes a character', async () => {
    await driver.executeScript('window.__stay = 1;');
    await driver.findElement(By.css('body')).sendKeys(Key.ESCAPE);
    await driver.actions().keyDown(Key.CONTROL).sendKeys('r').keyUp(Key.CONTROL).perform();
    await driver.sleep(1500);
    assert.equal(await driver.executeScript('return window.__stay || null'), 1);
    const before = (await rowLabels()).length;
    const box = await searchBox();
    await box.click();
    await box.sendKeys('abc', Key.HOME, Key.DELETE);
    assert.equal(await box.getAttribute('value'), 'bc');
    assert.equal((await rowLabels()).length, before, 'no message was deleted');
    await box.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE, Key.ESCAPE);
  });

  for (const { lang, next } of [
    { lang: 'ar', next: Key.ARROW_LEFT },
    { lang: 'en', next: Key.ARROW_RIGHT },
  ]) {
    test(`${lang}: keys alone walk the ribbon's commands as one Tab stop, open their menus and the context menu`, async () => {
      await world.restart({ lang, conversationView: false });
      driver = world.driver;
      await (await rowFor('Lunch')).click();
      const active = () => driver.executeScript(`const a = document.activeElement;
        return { command: a.closest('[data-command]')?.dataset.command ?? null, inRibbon: !!a.closest('[data-ribbon]'),
          role: a.getAttribute('role'), name: a.getAttribute('aria-label') || a.textContent.trim() };`);
      await driver.executeScript(`document.querySelector('[data-ribbon-commands] button:not([disabled])').focus()`);
      const seen = [(await active()).name];
      // every usable command, in order, until the walk comes back to the start
      for (let i = 0; i < 40; i++) {
        await driver.actions().sendKeys(next).perform();
        const a = await active();
        assert.ok(a.inRibbon, 'the arrows stay in the ribbon');
        if (a.name === seen[seen.length - 1]) break;
        seen.push(a.name);
      }
      assert.ok(seen.length >= 12, seen.join(' | '));
      assert.ok(seen.every((n) => n !== ''), 'every command is named');
      // Tab leaves the row; Shift+Tab comes back to the command last used
      await driver.actions().sendKeys(Key.TAB).perform();
      assert.equal((await active()).inRibbon, false);
      await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
      assert.equal((await active()).name, seen[seen.length - 1]);
      // Categorize: reached with the arrows, opened with Enter, walked with Down, closed with Escape
      await driver.executeScript(`document.querySelector('[data-ribbon-commands] button:not([disabled])').focus()`);
      for (let i = 0; i < 40 && (await active()).command !== 'categorize'; i++) await driver.actions().sendKeys(next).perform();
      await driver.actions().sendKeys(Key.ENTER).perform();
      await driver.wait(async () => (await active()).role === 'menuitemcheckbox', 5000, 'focus in the Categorize menu');
      const first = (await active()).name;
      await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
      assert.notEqual((await active()).name, first);
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      assert.equal((await active()).command, 'categorize');
      // the context menu of the selection: Shift+F10, down to Categorize, its submenu with the arrow of the text's end
      await context();
      await driver.wait(async () => /^menuitem/.test((await active()).role ?? ''), 5000, 'focus in the context menu');
      const categorize = lang === 'ar' ? 'تصنيف' : 'Categorize';
      for (let i = 0; i < 20 && !(await active()).name.startsWith(categorize); i++) await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
      await driver.actions().sendKeys(next).perform();
      await driver.wait(async () => (await active()).role === 'menuitemcheckbox', 5000, 'focus in the submenu');
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await driver.actions().sendKeys(Key.ESCAPE).perform();
    });
  }

  for (const { lang, expandKey } of [
    { lang: 'ar', expandKey: Key.ARROW_LEFT },
    { lang: 'en', expandKey: Key.ARROW_RIGHT },
  ]) {
    test(`${lang}: the arrow towards the end of the text expands a thread`, async () => {
      await world.restart({ lang, conversationView: true });
      driver = world.driver;
      const thread = await driver.wait(async () => (await driver.findElements(By.css('[data-message-list] li[data-thread][aria-expanded]')))[0], 20000);
      await thread.click();
      await driver.executeScript(`document.querySelector('[data-message-list]').focus()`);
      await driver.actions().sendKeys(expandKey).perform();
      await driver.wait(async () => (await thread.getAttribute('aria-expanded')) === 'true', 5000);
    });
  }

  for (const lang of ['en', 'ar']) {
    for (const theme of ['light', 'dark']) {
      test(`screenshots: ${lang}, ${theme}`, async () => {
        await world.restart({ lang, theme, conversationView: false });
        driver = world.driver;
        await rowFor('Report draft');
        const tag = `${lang}-${theme}`;
        await search('report from:ali');
        await shot(`search-chips-${tag}`);
        // the filters form with the calendar of February 2026
        await driver.executeScript(`document.querySelector('[data-filters-on]').click()`);
        const picker = await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"] input[placeholder]')))[0], 5000);
        await picker.sendKeys('1/2/2026');
        await shot(`filters-${tag}`);
        // a script click: the field's own tooltip may lie over the button for a moment
        await driver.executeScript(`document.querySelector('[role="dialog"] button[aria-expanded]').click()`);
        await driver.wait(async () => (await driver.findElements(By.css('[data-calendar]'))).length > 0, 5000);
        const weeks = await driver.findElements(By.css('[data-calendar] [role="row"]'));
        assert.equal(weeks.length, lang === 'ar' ? 5 : 4);
        // WebKit cuts what overflows a filtered element at the filter's region: nothing above the calendar, which
        // opens in place below the form's edge, may carry one
        const filtered = await driver.executeScript(`const out = [];
          for (let e = document.querySelector('[data-calendar]').closest('.fui-PopoverSurface').parentElement; e; e = e.parentElement) {
            if (getComputedStyle(e).filter !== 'none') out.push(e.className);
          }
          return out;`);
        assert.deepEqual(filtered, []);
        // the calendar opens beside the form: none of the form's own controls is under it
        const covered = await driver.executeScript(`const cal = document.querySelector('[data-calendar]').closest('.fui-PopoverSurface').getBoundingClientRect();
          const form = document.querySelector('[role="dialog"] form');
          return [...form.querySelectorAll('input, button')].filter((c) => !c.closest('[data-calendar]')).filter((c) => {
            const r = c.getBoundingClientRect();
            return r.width > 0 && r.left < cal.right && cal.left < r.right && r.top < cal.bottom && cal.top < r.bottom;
          }).map((c) => c.getAttribute('aria-label') || c.closest('label, span')?.textContent || c.textContent);`);
        assert.deepEqual(covered, []);
        await shot(`calendar-${tag}`);
        await driver.actions().sendKeys(Key.ESCAPE).perform();
        await driver.actions().sendKeys(Key.ESCAPE).perform();
        // the manage-categories dialog, from the folder's list
        const box = await searchBox();
        await box.click();
        await box.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE, Key.ESCAPE);
        const row = await rowFor('Lunch');
        await row.click();
        await context(row);
        await clickMenuItem(lang === 'ar' ? 'تصنيف' : 'Categorize');
        await shot(`categorize-menu-${tag}`);
        await closeMenus();
        // the snooze times whole, none cut at the menu's edge
        await context(row);
        await clickMenuItem(lang === 'ar' ? 'تأجيل' : 'Snooze');
        // (the ready-made times that fall on the same moment are offered once, so there may be fewer than four)
        await driver.wait(async () => (await driver.findElements(By.css('[data-snooze]'))).length > 0, 5000, 'the snooze times');
        const cut = await driver.executeScript(`return [...document.querySelectorAll('[data-snooze]')].filter((item) => {
            const menu = item.closest('[role="menu"]').getBoundingClientRect();
            const inner = [...item.querySelectorAll('*')].map((e) => e.getBoundingClientRect()).filter((r) => r.width > 0);
            return item.scrollWidth > item.clientWidth || inner.some((r) => r.left < menu.left - 0.5 || r.right > menu.right + 0.5);
          }).map((item) => item.textContent);`);
        await shot(`snooze-menu-${tag}`);
        assert.deepEqual(cut, []);
        await closeMenus();
        await context(row);
        await clickMenuItem(lang === 'ar' ? 'تصنيف' : 'Categorize');
        await clickMenuItem(lang === 'ar' ? 'إدارة الفئات' : 'Manage categories');
        await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"] [data-category-row]'))).length > 0, 5000);
        await shot(`categories-dialog-${tag}`);
        await driver.actions().sendKeys(Key.ESCAPE).perform();
        // the ribbon's help tab and its shortcuts
        const tabs = await driver.findElements(By.css('[data-ribbon] [role="tab"]'));
        await tabs[tabs.length - 1].click();
        await driver.findElement(By.css('[data-command="shortcuts"]')).click();
        await driver.wait(async () => (await driver.findElements(By.css('[data-shortcuts]'))).length > 0, 5000);
        await shot(`shortcuts-${tag}`);
        await driver.actions().sendKeys(Key.ESCAPE).perform();
        await tabs[0].click();
        // labelled in a wide window, compact in a narrow one, labelled again when widened back
        await driver.manage().window().setRect({ width: 1920, height: 1000 });
        await driver.wait(async () => (await driver.findElements(By.css('[data-ribbon][data-compact]'))).length === 0, 10000);
        await shot(`ribbon-full-${tag}`);
        await driver.manage().window().setRect({ width: 1000, height: 700 });
        await driver.wait(async () => (await driver.findElements(By.css('[data-ribbon][data-compact]'))).length > 0, 10000);
        await shot(`ribbon-compact-${tag}`);
        // the reading pane's sender in the narrow window: the address whole in its own left-to-right run, on one line
        await (await rowFor('Report draft')).click();
        const address = await driver.wait(async () => (await driver.findElements(By.css('[data-sender-address]')))[0], 10000);
        assert.equal(await address.getText(), '<ali@velomir.test>');
        assert.equal(await address.getAttribute('dir'), 'ltr');
        assert.equal(await driver.executeScript(`const r = document.createRange();
          r.selectNodeContents(document.querySelector('[data-sender-address]'));
          return new Set([...r.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top))).size;`), 1);
        await shot(`reading-narrow-${tag}`);
        await driver.manage().window().setRect({ width: 1920, height: 1000 });
        await driver.wait(async () => (await driver.findElements(By.css('[data-ribbon][data-compact]'))).length === 0, 10000);
        await driver.manage().window().setRect({ width: 1440, height: 900 });
      });
    }
  }
});
