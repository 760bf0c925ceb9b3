// Finding and organising mail in the real program against Dovecot, each beside the same command invoked straight
// through the bridge in the same run:
//   a search from Enter in the header's box until the result rows are drawn, over 12 folders of 10,000 messages,
//   against search_query (goal at most 1.2x);
//   a category put on 500 selected messages, from the click on it in the ribbon's Categorize menu until every
//   drawn row shows its chip, against set_flags on the same 500 (goal at most 1.3x).
// Release build under Xvfb, driven through WebKitWebDriver; every time taken inside the page with performance.now().
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/finding_bench.mjs [BUILD_DIR] [PER_FOLDER]
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { addAccounts, median, pageCall, seed, startServices, support } from './program_bench.mjs';

const build = process.argv[2] || 'build';
const PER_FOLDER = Number(process.argv[3] || 10000);
const SELECTED = 500;
const RUNS = 15;
const e2e = await support(build);
const { startSession, waitForApp } = e2e;

const FINDER = 'huda@velomir.test';
const TAGGER = 'sami@velomir.test';
// with the special-use folders Dovecot makes (Trash and Junk are not searched), twelve searched folders
const FOLDERS = ['INBOX', 'Drafts', 'Sent', 'Archive', ...Array.from({ length: 8 }, (_, i) => `Project${i + 1}`)];
const RED = '$cat_KJSWI';

// One in a hundred from Ali, one in a hundred from Sara, the rest from Omar.
function message(i, user, folder) {
  const from = i % 100 === 0 ? 'Ali Kareem <ali@velomir.test>' : i % 100 === 50 ? 'Sara Nouri <sara@velomir.test>' : `Omar Haddad <omar${i % 97}@velomir.test>`;
  return (
    `From: ${from}\r\nTo: ${user}\r\nSubject: Weekly figures ${i}\r\n` +
    `Date: Tue, 01 Dec 2026 ${String(i % 24).padStart(2, '0')}:00:00 +0000\r\nMessage-ID: <find-${folder}-${i}@velomir.test>\r\n` +
    `Content-Type: text/plain; charset=utf-8\r\n\r\nItem ${i} of the figures, with a line or two of text.\r\n`
  );
}

// A Maildir++ folder of `count` messages imported into the user's folder of the same name with doveadm (sdbox).
function importFolder(base, config, user, folder, count) {
  const root = path.join(base, 'import', user.split('@')[0]);
  const maildir = folder === 'INBOX' ? root : path.join(root, `.${folder}`);
  for (const sub of ['cur', 'new', 'tmp']) mkdirSync(path.join(maildir, sub), { recursive: true });
  for (let i = 1; i <= count; i++) {
    const m = message(i, user, folder);
    writeFileSync(path.join(maildir, 'cur', `${1700000000 + i}.M${i}P1.bench,S=${Buffer.byteLength(m)}:2,`), m);
  }
  execFileSync('chown', ['-R', 'nobody:nogroup', path.join(base, 'import')]);
  // Dovecot makes its special-use folders at the first IMAP login only, so doveadm needs every one made
  if (folder !== 'INBOX') execFileSync('doveadm', ['-c', config, 'mailbox', 'create', '-u', user, folder]);
  execFileSync('doveadm', ['-c', config, 'import', '-u', user, `maildir:${root}`, '', 'mailbox', folder], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
}

const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');
// the middle half of the runs, as the spread
const quartiles = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `${s[Math.floor((s.length - 1) / 4)].toFixed(0)}-${s[Math.ceil((3 * (s.length - 1)) / 4)].toFixed(0)}`;
};
function report(what, page, floor, goal) {
  const p = median(page);
  const f = median(floor);
  console.log(
    `${what}: ${p.toFixed(1)} ms (${quartiles(page)}) / bridge ${f.toFixed(1)} ms (${quartiles(floor)}), ratio ${(p / f).toFixed(2)} (goal at most ${goal})` +
      `  (medians of ${page.length}, quartiles in brackets; load ${load()})`,
  );
}

// Types the query into the box, then times Enter until the first drawn row is one of the query's and the search
// bar shows; `committed` is when the rows entered the document, `drawn` the frame after.
const SEARCH_SCRIPT = `const [text, want, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  const box = document.querySelector('[role="combobox"][aria-autocomplete="list"]');
  box.focus();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(box, text);
  box.dispatchEvent(new Event('input', { bubbles: true }));
  const shown = () => {
    const row = document.querySelector('[data-message-list] li[data-row]');
    return !!row && (row.getAttribute('aria-label') || '').includes(want) && !!document.querySelector('[data-search-bar]');
  };
  setTimeout(() => {
    let committed = 0;
    const observer = new MutationObserver(() => {
      if (committed || !shown()) return;
      committed = performance.now() - t;
      observer.disconnect();
      requestAnimationFrame(() => done({ committed, drawn: performance.now() - t }));
    });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    const t = performance.now();
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
  }, 50);`;

// Clicks the open menu's item and times it until every drawn row carries (or, `on` false, has lost) the chip.
const CHIP_SCRIPT = `const [name, on, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  const item = [...document.querySelectorAll('[role="menuitemcheckbox"]')].find((el) => el.textContent.trim() === name);
  if (!item) return done({ err: 'no menu item ' + name });
  const every = () => {
    const rows = [...document.querySelectorAll('[data-message-list] li[data-row]')];
    return rows.length > 0 && rows.every((r) => !!r.querySelector('[data-category="' + name + '"]') === on);
  };
  let committed = 0;
  const observer = new MutationObserver(() => {
    if (committed || !every()) return;
    committed = performance.now() - t;
    observer.disconnect();
    requestAnimationFrame(() => done({ committed, drawn: performance.now() - t }));
  });
  observer.observe(document.querySelector('[data-message-list]'), { childList: true, subtree: true, attributes: true });
  const t = performance.now();
  item.click();`;

// The floor of the same: the chips written straight into the drawn rows (and then taken out), timed alike.
const FLOOR_SCRIPT = `const [name, on, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  const rows = [...document.querySelectorAll('[data-message-list] li[data-row]')];
  let committed = 0;
  const observer = new MutationObserver(() => {
    if (committed) return;
    committed = performance.now() - t;
    observer.disconnect();
    requestAnimationFrame(() => done({ committed, drawn: performance.now() - t }));
  });
  observer.observe(document.querySelector('[data-message-list]'), { childList: true, subtree: true });
  const t = performance.now();
  for (const r of rows) {
    if (on) {
      const chip = document.createElement('span');
      chip.dataset.categoryFloor = name;
      chip.textContent = name;
      r.lastElementChild.append(chip);
    } else r.querySelector('[data-category-floor]')?.remove();
  }`;

const services = await startServices([FINDER, TAGGER], { dovecotConfig: 'mail_location = sdbox:~/mail\n' });
try {
  const { config } = services.dovecot.ready;
  const t0 = Date.now();
  // doveadm waits for users added a moment ago; a first save makes sure both are known
  await seed(config, FINDER, 'Junk', 1, 'Welcome');
  await seed(config, TAGGER, 'Junk', 1, 'Welcome');
  for (const folder of FOLDERS) importFolder(services.base, config, FINDER, folder, PER_FOLDER);
  importFolder(services.base, config, TAGGER, 'INBOX', SELECTED);
  console.log(`${FOLDERS.length} folders of ${PER_FOLDER} messages imported in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

  const [finderId, taggerId] = await addAccounts(e2e, services.env, [FINDER, TAGGER]);
  // English, one message a row, no focused inbox; the preferences take effect at the next start
  {
    const { driver, stop } = await startSession({ env: services.env });
    try {
      await waitForApp(driver);
      await driver.executeScript(
        `const p = JSON.parse(localStorage.getItem('pelora.prefs.v1') || '{}');
         localStorage.setItem('pelora.prefs.v1', JSON.stringify({ ...p, lang: 'en', conversationView: false, focusedInbox: false, density: 'roomy' }));`,
      );
    } finally {
      await stop();
    }
  }

  const { driver, stop } = await startSession({ env: services.env });
  try {
    await waitForApp(driver);
    await driver.manage().window().setRect({ width: 1600, height: 1000 });
    await driver.manage().setTimeouts({ script: 120000 });
    const openFolder = async (accountId) => {
      await driver.wait(
        () => driver.executeScript(
          `const el = [...document.querySelectorAll('[data-folder-key]')].find((e) => e.dataset.folderKey === arguments[0]);
           if (el) el.click();
           return !!el;`,
          `tree\u0001${accountId}\u0001INBOX`,
        ),
        60000,
        'the inbox in the folder pane',
      );
      await driver.wait(() => driver.executeScript(`return document.querySelectorAll('[data-message-list] li[data-row]').length > 0`), 60000);
    };

    // ---- search ----
    await openFolder(finderId);
    await driver.sleep(2000);
    const queries = [
      { text: 'from:ali', want: 'Ali Kareem', query: { text: '', from: 'ali' } },
      { text: 'from:sara', want: 'Sara Nouri', query: { text: '', from: 'sara' } },
    ];
    const drawn = [];
    const committed = [];
    const bridge = [];
    for (let i = 0; i <= RUNS; i++) {
      const q = queries[i % 2];
      const r = await driver.executeAsyncScript(SEARCH_SCRIPT, q.text, q.want);
      const b = await pageCall(driver, 'search_query', { accountId: finderId, query: q.query, folder: null });
      // the first of each is Dovecot building its caches
      if (i > 1) {
        drawn.push(r.drawn);
        committed.push(r.committed);
        bridge.push(b.ms);
      }
    }
    report(`search over ${FOLDERS.length} folders of ${PER_FOLDER}, Enter to the rows drawn`, drawn, bridge, 1.2);
    report('  (the same, to the rows in the document)', committed, bridge, 1.2);
    await driver.executeScript(`document.querySelector('[role="combobox"][aria-autocomplete="list"]').focus()`);
    await driver.actions().sendKeys('\uE00C').perform();

    // ---- a category on 500 ----
    await openFolder(taggerId);
    // every page of the folder loaded, then all of it selected
    for (let i = 0; i < 40; i++) {
      await driver.executeScript(`const s = document.querySelector('[data-message-scroll]'); s.scrollTop = s.scrollHeight;`);
      await driver.sleep(400);
    }
    await driver.executeScript(`const s = document.querySelector('[data-message-scroll]'); s.scrollTop = 0;`);
    await driver.executeScript(`document.querySelector('[data-message-list]').closest('section').querySelector('button[aria-label="Select all"]').click()`);
    await driver.sleep(500);
    const openCategorize = async () => {
      await driver.executeScript(`document.querySelector('[data-ribbon] [data-command="categorize"]').click()`);
      await driver.wait(() => driver.executeScript(`return document.querySelectorAll('[role="menuitemcheckbox"]').length > 0`), 10000, 'the Categorize menu');
    };
    const uids = Array.from({ length: SELECTED }, (_, i) => i + 1);
    const put = [];
    const putCommitted = [];
    const flags = [];
    // the bridge's own changes may reach the list through the server's news: each run starts from no chip shown
    const noChip = () =>
      driver.wait(() => driver.executeScript(`return !document.querySelector('[data-message-list] [data-category="Red"]')`), 20000, 'no chip');
    // the server's news of a change (IDLE, about half a second later) refreshes the first page: a refresh that
    // lands after the next click would show the state before it, so each step waits for the news to pass
    const settle = () => driver.sleep(1500);
    for (let i = 0; i <= RUNS; i++) {
      await noChip();
      await settle();
      await openCategorize();
      const on = await driver.executeAsyncScript(CHIP_SCRIPT, 'Red', true);
      if (on.err) throw new Error(on.err);
      await settle();
      await openCategorize();
      const off = await driver.executeAsyncScript(CHIP_SCRIPT, 'Red', false);
      if (off.err) throw new Error(off.err);
      await driver.sleep(300);
      const b = await pageCall(driver, 'set_flags', { accountId: taggerId, folder: 'INBOX', uids, change: { addKeywords: [RED] } });
      await pageCall(driver, 'set_flags', { accountId: taggerId, folder: 'INBOX', uids, change: { removeKeywords: [RED] } });
      if (i > 0) {
        put.push(on.drawn);
        putCommitted.push(on.committed);
        flags.push(b.ms);
      }
    }
    const floor = [];
    const floorCommitted = [];
    for (let i = 0; i <= RUNS; i++) {
      const on = await driver.executeAsyncScript(FLOOR_SCRIPT, 'Red', true);
      await driver.sleep(100);
      await driver.executeAsyncScript(FLOOR_SCRIPT, 'Red', false);
      await driver.sleep(100);
      if (i > 0) {
        floor.push(on.drawn);
        floorCommitted.push(on.committed);
      }
    }
    const tagged = execFileSync('doveadm', ['-c', config, 'search', '-u', TAGGER, 'mailbox', 'INBOX', 'keyword', RED]).toString().trim();
    if (tagged !== '') throw new Error('the category is still on some messages after the last run');
    report(`a category on ${SELECTED} selected, the click to every chip drawn`, put, flags, 1.3);
    report('  (the same, to the chips in the document)', putCommitted, flags, 1.3);
    console.log(
      `  the floor, the same chips written straight into the drawn rows: drawn ${median(floor).toFixed(1)} ms (${quartiles(floor)}), ` +
        `in the document ${median(floorCommitted).toFixed(1)} ms (${quartiles(floorCommitted)})`,
    );
  } finally {
    await stop();
  }
} finally {
  await services.stop();
}
