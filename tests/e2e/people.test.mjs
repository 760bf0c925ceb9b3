// The people view and the automatic-reply bar in the real program against Dovecot (IMAP, LMTP, ManageSieve):
// contact files imported through the page's file input into address_book.json, exports through the save
// dialog compared with golden files, frequent contacts without Junk-only senders, and the bar's turn-off.
// Screenshots in both languages and themes go to the results folder (e2e-people-*.png).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { deliverLmtp, invoke, screenshot, startSignedIn } from './support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const GOLDEN = path.join(here, 'golden');
const USER = 'sara@velomir.test';
const PASSWORD = 'quiet river';

const person = (id, fields) => ({ id, name: '', emails: [], phones: [], company: '', jobTitle: '', notes: '', favorite: false, ...fields });
const BOOK = {
  people: [
    person('p-sara', { name: 'Sara Haddad', emails: ['sara@velomir.test'], company: 'Velomir', jobTitle: 'Editor', favorite: true }),
    // nameless: the import takes its only address away, and its phone and notes must move with it
    person('p-nameless', { emails: ['s.h@velomir.test'], phones: ['+964 770 000 0001'], notes: 'met at the fair' }),
    person('p-omar', { name: 'Omar Nasser', emails: ['omar@velomir.test'], phones: ['+964 771 222 3333'] }),
  ],
  groups: [{ id: 'g-team', name: 'Team', members: ['sara@velomir.test', 'omar@velomir.test', 'guest@velomir.test'] }],
};
const contact = (email, name, count) => ({ email, name, count, lastUsed: 'Tue, 15 Dec 2026 09:00:00 +0000' });
const CONTACTS = Object.fromEntries(
  [contact('friend@velomir.test', 'Friend Zaki', 5), contact('spam@velomir.test', null, 9), contact('no-reply@velomir.test', null, 12)].map((c) => [c.email, c]),
);

// A vCard 2.1 card with quoted-printable soft breaks and a 3.0 card with a folded name.
const VCARD =
  'BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D8=AD=D8=AF=D8=A7=D8=AF;=D8=B3=D8=A7=D8=B1=D8=A9\r\n' +
  'FN:Sara Haddad\r\nEMAIL;INTERNET:sara@velomir.test\r\nEMAIL;INTERNET:s.h@velomir.test\r\n' +
  'NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D9=85=D9=84=D8=A7=D8=AD=D8=B8=D8=A9 =\r\n=D8=B7=D9=88=D9=8A=D9=84=D8=A9\r\nEND:VCARD\r\n' +
  'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Layla\r\n  Nasser\r\nEMAIL:layla@velomir.test\r\nEND:VCARD\r\n';
// windows-1256: "علي حسن" with an address and "سارة" without
const CSV_1256 = Buffer.concat([
  Buffer.from('Name,E-mail Address\r\n'),
  Buffer.from([0xda, 0xe1, 0xed, 0x20, 0xcd, 0xd3, 0xe4]),
  Buffer.from(',ali@velomir.test\r\n'),
  Buffer.from([0xd3, 0xc7, 0xd1, 0xc9]),
  Buffer.from(',\r\n'),
]);

const mail = (from, subject, id) =>
  `From: ${from}\r\nTo: ${USER}\r\nSubject: ${subject}\r\nDate: Tue, 15 Dec 2026 09:00:00 +0000\r\nMessage-ID: <${id}@velomir.test>\r\n` +
  'Content-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n';

describe('people and the automatic reply in the real program', () => {
  let world;
  let driver;
  let files;

  // Counted in the page: WebDriver's element handles go stale while React re-renders.
  const count = (css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css);
  const book = () => JSON.parse(readFileSync(path.join(world.dataDir, 'address_book.json'), 'utf8'));
  const setPrefs = async (prefs) => {
    await driver.executeScript(
      `const p = JSON.parse(localStorage.getItem('pelora.prefs.v1') || '{}');
       localStorage.setItem('pelora.prefs.v1', JSON.stringify({ ...p, ...arguments[0] }));`,
      prefs,
    );
    await world.stop();
    driver = await world.start();
    await driver.wait(async () => (await driver.executeScript('return document.documentElement.lang')) === prefs.lang, 20000);
  };
  const clickButton = async (text, within = 'body') => {
    await driver.wait(
      async () =>
        driver.executeScript(
          `const b = [...document.querySelector(arguments[1])?.querySelectorAll('button, [role="menuitem"]') ?? []]
             .find((x) => (x.getAttribute('aria-label') || x.textContent).trim().startsWith(arguments[0]) && !x.disabled);
           if (b) b.click();
           return !!b;`,
          text,
          within,
        ),
      20000,
      `no button "${text}" in ${within}`,
    );
  };
  const people = async () => {
    await clickButton('People', 'nav');
    await driver.wait(async () => (await count('[data-people-list], [data-people-view] [role="alert"]')) > 0, 30000);
  };
  const choose = async (file) => {
    const input = await driver.findElement(By.css('[data-contact-file-input]'));
    await driver.executeScript('arguments[0].style.display = "block"', input);
    await input.sendKeys(file);
    await driver.executeScript('arguments[0].style.display = ""', input);
  };
  const preview = async () => {
    await driver.wait(async () => (await count('[data-contact-import] dd')) === 3, 20000);
    await driver.sleep(300);
    return driver.executeScript('return [...document.querySelectorAll("[data-contact-import] dd")].map((d) => d.textContent)');
  };
  const waitFor = async (check, what) => {
    const start = Date.now();
    for (;;) {
      try {
        const v = check();
        if (v) return v;
      } catch {
        // not yet
      }
      if (Date.now() - start > 20000) throw new Error(`timed out: ${what}`);
      await new Promise((r) => setTimeout(r, 200));
    }
  };
  const listLabels = () =>
    driver.executeScript(
      'return [...document.querySelectorAll("[data-people-list] [data-row-label]")].map((s) => s.textContent)',
    );

  before(async () => {
    world = await startSignedIn({
      user: USER,
      password: PASSWORD,
      files: { 'address_book.json': JSON.stringify(BOOK), 'contacts.json': JSON.stringify(CONTACTS) },
      extraEnv: {},
    });
    files = {
      vcf: path.join(world.base, 'team.vcf'),
      csv: path.join(world.base, 'arabic.csv'),
      outVcf: path.join(world.base, 'out', 'contacts.vcf'),
      outCsv: path.join(world.base, 'out', 'contacts.csv'),
    };
    mkdirSync(path.join(world.base, 'out'));
    writeFileSync(files.vcf, VCARD);
    writeFileSync(files.csv, CSV_1256);
    world.env.VELOMIR_E2E_DIALOGS = JSON.stringify([files.outVcf, files.outCsv]);
    await world.save(mail('Friend Zaki <friend@velomir.test>', 'Lunch', 'lunch'));
    await world.save(mail('Prize <spam@velomir.test>', 'You won', 'prize'), 'Junk');
    driver = await world.start();
    await world.signIn();
    await setPrefs({ lang: 'en', theme: 'light', focusedInbox: false });
  });
  after(async () => {
    await world?.stopAll();
  });

  test('a folded quoted-printable vCard and a windows-1256 CSV are imported through the file input', async () => {
    await people();
    await choose(files.vcf);
    assert.deepEqual(await preview(), ['1', '1', '0']);
    await clickButton('Import', '[data-contact-import]');
    const merged = await waitFor(() => book().people.find((p) => p.id === 'p-sara' && p.phones.length > 0), 'the merge saved');
    assert.deepEqual(merged.emails, ['sara@velomir.test', 's.h@velomir.test']);
    assert.deepEqual(merged.phones, ['+964 770 000 0001']);
    assert.equal(merged.notes, 'ملاحظة طويلة\nmet at the fair');
    assert.ok(!book().people.some((p) => p.id === 'p-nameless'));
    assert.ok(book().people.some((p) => p.name === 'Layla Nasser' && p.emails[0] === 'layla@velomir.test'));

    // the same input again, with another file: the value was reset after the first choice
    await driver.wait(async () => (await count('[data-contact-import]')) === 0, 20000);
    await choose(files.csv);
    assert.deepEqual(await preview(), ['2', '0', '0']);
    await clickButton('Import', '[data-contact-import]');
    await waitFor(() => book().people.some((p) => p.name === 'علي حسن' && p.emails[0] === 'ali@velomir.test'), 'the CSV saved');
    assert.ok(book().people.some((p) => p.name === 'سارة' && p.emails.length === 0));
    await driver.wait(async () => (await count('[data-contact-import]')) === 0, 20000);
  });

  test('both formats are exported through the save dialog, byte for byte as the golden files', async () => {
    for (const [format, out, golden] of [
      ['vcard', files.outVcf, 'contacts.vcf'],
      ['csv', files.outCsv, 'contacts.csv'],
    ]) {
      await clickButton('Manage');
      await clickButton('Export contacts');
      await driver.wait(async () => (await count('[data-contact-export]')) > 0, 20000);
      await driver.sleep(300);
      await driver.executeScript('document.querySelector(`[data-contact-export] input[value="${arguments[0]}"]`).click()', format);
      await clickButton('Export (', '[data-contact-export]');
      await waitFor(() => existsSync(out), `${out} written`);
      const wanted = path.join(GOLDEN, golden);
      if (process.env.E2E_WRITE_GOLDEN === '1') writeFileSync(wanted, readFileSync(out));
      assert.ok(readFileSync(out).equals(readFileSync(wanted)), `${golden} differs`);
      await driver.wait(async () => (await count('[data-contact-export]')) === 0, 20000);
    }
  });

  test('a sender seen only in Junk is not frequent until a message from it arrives elsewhere', async () => {
    await clickButton('Frequent contacts', '[data-people-view] nav');
    await driver.wait(async () => (await listLabels()).length > 0, 30000);
    assert.deepEqual(await listLabels(), ['Friend Zaki']);
    await world.save(mail('Prize <spam@velomir.test>', 'Real offer', 'offer'));
    await clickButton('Mail', 'nav');
    await people();
    await clickButton('Frequent contacts', '[data-people-view] nav');
    await driver.wait(async () => (await listLabels()).length === 2, 30000);
    assert.deepEqual(await listLabels(), ['Prize', 'Friend Zaki']);
  });

  test('Send email on a group starts a message whose To holds its members, by their saved names', async () => {
    await people();
    await clickButton('Team', '[data-people-view] nav');
    await driver.wait(async () => (await count('[data-group-head]')) > 0, 20000);
    await clickButton('Send email', '[data-group-head]');
    // the chips of the To field: each carries the address as its title and shows the name beside its avatar
    const chips = () =>
      driver.executeScript(
        `const group = document.querySelector('[aria-label="To"]:not(input)');
         return group ? [...group.querySelectorAll('[title]')].map((c) => [c.getAttribute('title'), c.querySelector('bdi')?.textContent.trim()]) : [];`,
      );
    await driver.wait(async () => (await chips()).length === 3, 30000, 'the To chips');
    assert.deepEqual(await chips(), [
      ['sara@velomir.test', 'Sara Haddad'],
      ['omar@velomir.test', 'Omar Nasser'],
      ['guest@velomir.test', 'guest@velomir.test'],
    ]);
    // nothing typed yet: the message goes without a question
    await clickButton('Discard');
    await driver.wait(async () => (await count('input[aria-label="To"]')) === 0, 20000);
  });

  test('rules and an automatic reply saved on the server: a delivered message is moved, and the bar turns the reply off', async () => {
    const accounts = await invoke(driver, 'list_accounts');
    const accountId = accounts.ok[0].id;
    const day = (offset) => {
      const d = new Date();
      d.setDate(d.getDate() + offset);
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    };
    const rules = {
      rules: [
        {
          id: 'r1', name: 'Invoices', enabled: true, matchAll: true,
          conditions: [{ field: 'subject', op: 'contains', value: 'invoice' }],
          actions: [{ type: 'moveTo', folder: 'Archive' }], stop: true,
        },
      ],
      autoReply: { enabled: true, subject: 'Away', message: 'Back next week.', start: day(-1), end: day(3), zone: null, days: 7 },
    };
    const saved = await invoke(driver, 'save_mail_rules', { accountId, rules });
    assert.ok(saved.ok !== undefined, JSON.stringify(saved.err));
    const back = await invoke(driver, 'get_mail_rules', { accountId });
    assert.deepEqual(back.ok.rules.rules, rules.rules);
    assert.equal(back.ok.rules.autoReply.enabled, true);
    assert.match(world.doveadm('sieve', 'list', '-u', USER), /pelora\s+ACTIVE/);

    await deliverLmtp(world.dovecot.lmtp, USER, mail('Shop <shop@velomir.test>', 'Your invoice 12', 'invoice'));
    await waitFor(() => world.doveadm('search', '-u', USER, 'mailbox', 'Archive', 'subject', 'invoice').trim() !== '', 'moved by the rule');

    // a new start reads the rules afresh: the bar shows above the list
    await setPrefs({ lang: 'en', theme: 'light' });
    await driver.wait(async () => (await count('[data-auto-reply-bar]')) > 0, 30000);
    assert.match(await driver.executeScript('return document.querySelector("[data-auto-reply-bar]").textContent'), /Automatic replies are on/);
    await clickButton('Turn off', '[data-auto-reply-bar]');
    await driver.wait(async () => (await count('[data-auto-reply-bar]')) === 0, 30000);
    const after = await invoke(driver, 'get_mail_rules', { accountId });
    assert.equal(after.ok.rules.autoReply.enabled, false);
    assert.deepEqual(after.ok.rules.rules, rules.rules);
  });

  test('screens in Arabic and English, light and dark', async (t) => {
    let step = '';
    t.after(async () => {
      if (t.passed === false || step) await screenshot(driver, `people-last-${step}`).catch(() => {});
    });
    const accountId = (await invoke(driver, 'list_accounts')).ok[0].id;
    const day = (offset) => {
      const d = new Date();
      d.setDate(d.getDate() + offset);
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    };
    const reply = { enabled: true, subject: 'خارج المكتب', message: 'أعود الأسبوع القادم.', start: day(1), end: day(8), zone: null, days: 7 };
    const current = (await invoke(driver, 'get_mail_rules', { accountId })).ok.rules;
    assert.ok((await invoke(driver, 'save_mail_rules', { accountId, rules: { ...current, autoReply: reply } })).ok !== undefined);
    const texts = {
      en: { people: 'People', mail: 'Mail', newContact: 'New contact', manage: 'Manage', export: 'Export contacts', cancel: 'Cancel', edit: 'Edit' },
      ar: { people: 'الأشخاص', mail: 'البريد', newContact: 'جهة اتصال جديدة', manage: 'إدارة', export: 'تصدير جهات الاتصال', cancel: 'إلغاء', edit: 'تعديل' },
    };
    // Escape first; where it went nowhere (the focus was on the page) the dialog's own cancel button, once the
    // dialog has stayed 3 s. Under load a dialog Escape closed can take longer than that to leave: both end in one
    // wait for no dialog, so one already leaving is not looked into for a button it no longer has.
    const closeDialog = async (cancel) => {
      await driver.executeScript(
        'document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))',
      );
      const escaped = Date.now();
      await driver.wait(
        async () => {
          if ((await count('[role="dialog"]')) === 0) return true;
          if (Date.now() - escaped > 3000) {
            await driver.executeScript(
              `[...document.querySelectorAll('[role="dialog"] button')]
                 .find((x) => (x.getAttribute('aria-label') || x.textContent).trim().startsWith(arguments[0]) && !x.disabled)?.click()`,
              cancel,
            );
          }
          return false;
        },
        30000,
        'the dialog closed',
      );
    };
    for (const [lang, theme] of [['en', 'light'], ['ar', 'dark'], ['ar', 'light'], ['en', 'dark']]) {
      const T = texts[lang];
      const name = `${lang}-${theme}`;
      step = name;
      await driver.manage().window().setRect({ width: 1440, height: 900 });
      await setPrefs({ lang, theme });
      await driver.wait(async () => (await count('[data-auto-reply-bar]')) > 0, 30000);
      await screenshot(driver, `people-autoreply-bar-${name}`);
      await clickButton(T.edit, '[data-auto-reply-bar]');
      await driver.wait(async () => (await count('[role="dialog"] input')) > 0, 30000);
      await screenshot(driver, `people-autoreply-dialog-${name}`);
      await closeDialog(T.cancel);

      await clickButton(T.people, 'nav');
      await driver.wait(async () => (await count('[data-people-list]')) > 0, 30000);
      await driver.executeScript('[...document.querySelectorAll("[data-people-row]")].find((b) => b.textContent.includes("Sara Haddad"))?.click()');
      await driver.wait(async () => (await count('[data-person-details]')) > 0, 20000);
      await screenshot(driver, `people-view-1440-${name}`);
      await driver.manage().window().setRect({ width: 1100, height: 800 });
      await screenshot(driver, `people-view-1100-${name}`);
      await driver.manage().window().setRect({ width: 1440, height: 900 });

      await clickButton(T.newContact, '[data-people-view] section');
      const email = await driver.wait(async () => (await driver.findElements(By.css('[data-contact-dialog] input[type="email"]')))[0], 20000);
      await email.sendKeys('omar@velomir.test');
      await driver.wait(async () => (await count('[data-duplicate-bar]')) > 0, 20000);
      await screenshot(driver, `people-contact-duplicate-${name}`);
      await closeDialog(T.cancel);

      await choose(files.vcf);
      await preview();
      await screenshot(driver, `people-import-preview-${name}`);
      await closeDialog(T.cancel);

      await clickButton(T.manage);
      await clickButton(T.export);
      await driver.wait(async () => (await count('[data-contact-export] input[type="checkbox"]')) > 2, 20000);
      await driver.executeScript('document.querySelectorAll("[data-contact-export] input[type=checkbox]")[2].click()');
      // a native indeterminate box: the accessibility tree reports it as mixed
      assert.equal(await driver.executeScript('return document.querySelector("[data-contact-export] input[type=checkbox]").indeterminate'), true);
      await screenshot(driver, `people-export-${name}`);
      await closeDialog(T.cancel);
      await clickButton(T.mail, 'nav');
    }
  });
});
