// The program as users meet it: a Release build under Xvfb, driven through WebKitWebDriver, every call timed
// inside the page with performance.now(), next to a minimal raw IMAP client doing the same exchange in the same
// run against the harness's Dovecot (sdbox; folders of 100,000 and 10,000 messages made with doveadm import).
// Prints each figure with its floor and the ratio:
//   start-up to the page ready and to the first page drawn (stored accounts), and the page's own first
//   list_messages then, timed by a page script, with how long the page's thread was busy while it waited;
//   list_messages first page, warm (100,000 and 10,000) and cold (first call after sign-in);
//   get_message of 1 MB and 20 MB messages (a large text body, a large attachment) against the raw fetch;
//   a trivial call's round trip, and a 1 MB answer against it;
//   resident and proportional memory of the process tree, idle and after ten openings of the 20 MB message.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/page_bench.mjs [BUILD_DIR] [BIG] [SMALL]
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  PAGE_CALL_RECORDER, PASSWORD, RawImap, addAccounts, median, memory, pageCall, pageCalls, programPid, seed, startServices,
  startedAt, support,
} from './program_bench.mjs';

const build = process.argv[2] || 'build';
const BIG_COUNT = Number(process.argv[3] || 100000);
const SMALL_COUNT = Number(process.argv[4] || 10000);
const WARM_RUNS = 20;
const COLD_RUNS = 3;
const START_RUNS = 3;
const PAGE = 50;
// calls timed together where one lasts about a millisecond (see pageCalls)
const BLOCK = 10;
const e2e = await support(build);
const { startSession, waitForApp } = e2e;

const BIG = 'nadia@velomir.test';
const SMALL = 'karim@velomir.test';

// ---- mail ----

function summaryMessage(i, user) {
  return (
    `From: Omar Haddad <omar${i % 97}@velomir.test>\r\nTo: ${user}\r\nSubject: Weekly figures ${i}\r\n` +
    `Date: Tue, 01 Dec 2026 09:00:00 +0000\r\nMessage-ID: <page-${i}@velomir.test>\r\n` +
    `Content-Type: text/plain; charset=utf-8\r\n\r\nItem ${i} of the figures, with a line or two of text.\r\n`
  );
}

// Writes a Maildir of `count` messages and imports it into the user's INBOX (sdbox) with doveadm.
function importInbox(base, config, user, count) {
  const maildir = path.join(base, 'import', user.split('@')[0]);
  for (const sub of ['cur', 'new', 'tmp']) mkdirSync(path.join(maildir, sub), { recursive: true });
  for (let i = 1; i <= count; i++) {
    const m = summaryMessage(i, user);
    writeFileSync(path.join(maildir, 'cur', `${1700000000 + i}.M${i}P1.bench,S=${Buffer.byteLength(m)}:2,`), m);
  }
  execFileSync('chown', ['-R', 'nobody:nogroup', path.join(base, 'import')]);
  execFileSync('doveadm', ['-c', config, 'import', '-u', user, `maildir:${maildir}`, '', 'mailbox', 'INBOX'], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
}

function lines(target, line) {
  let body = '';
  while (body.length < target) body += line;
  return body;
}

// A text message of about `size` bytes, and one with a small text and an attachment of about `size` bytes.
function bigText(size) {
  return (
    'From: Omar Haddad <omar@velomir.test>\r\nTo: nadia@velomir.test\r\nSubject: The long report\r\n' +
    'Date: Tue, 01 Dec 2026 09:00:00 +0000\r\nMessage-ID: <long-text@velomir.test>\r\n' +
    'Content-Type: text/plain; charset=utf-8\r\n\r\n' +
    lines(size, 'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.\r\n')
  );
}
function bigAttachment(size) {
  const data = Buffer.alloc(Math.floor((size * 3) / 4));
  for (let i = 0; i < data.length; i++) data[i] = (i * 2654435761) >>> 24;
  const b64 = data.toString('base64').replace(/.{76}/g, '$&\r\n');
  return (
    'From: Omar Haddad <omar@velomir.test>\r\nTo: nadia@velomir.test\r\nSubject: The figures attached\r\n' +
    'Date: Tue, 01 Dec 2026 09:00:00 +0000\r\nMessage-ID: <attached@velomir.test>\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n' +
    'The figures are attached.\r\n--b1\r\nContent-Type: application/octet-stream; name="figures.bin"\r\n' +
    'Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename="figures.bin"\r\n\r\n' +
    `${b64}\r\n--b1--\r\n`
  );
}

const SUMMARY_ITEMS =
  'UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (LIST-UNSUBSCRIBE LIST-ID ' +
  'PRECEDENCE X-PELORA-SEND-AT IMPORTANCE X-PRIORITY PRIORITY REFERENCES IN-REPLY-TO)]';

// What list_messages asks of a session that has the folder selected: a NOOP, the search, the summaries and
// the previews of the newest page.
async function rawPage(c, { noop = true } = {}) {
  if (noop) await c.command('NOOP');
  const search = await c.command('UID SEARCH RETURN (ALL) UNDELETED');
  const found = search.lines.map((l) => / ALL (\S+)/.exec(l)).find(Boolean);
  if (!found) throw new Error('raw client: no ESEARCH answer');
  const top = Number(found[1].split(/[:,]/).pop());
  const range = `${Math.max(1, top - PAGE + 1)}:${top}`;
  await c.command(`UID FETCH ${range} (${SUMMARY_ITEMS})`);
  await c.command(`UID FETCH ${range} (UID BODY.PEEK[1]<0.2048>)`);
}
async function rawCold(port, user, folder) {
  const t = performance.now();
  const c = await RawImap.open(port);
  await c.command(`LOGIN ${user} "${PASSWORD}"`);
  await c.command(`SELECT ${folder}`);
  await rawPage(c, { noop: false });
  const ms = performance.now() - t;
  c.close();
  return ms;
}
// The same, while a second session logs in and selects the folder at the same moment, as the account's own
// watcher does when an account is added (the program's cold call shares the server with it).
async function rawColdBeside(port, user, folder) {
  const beside = (async () => {
    const c = await RawImap.open(port);
    await c.command(`LOGIN ${user} "${PASSWORD}"`);
    await c.command(`SELECT ${folder}`);
    c.close();
  })();
  const ms = await rawCold(port, user, folder);
  await beside;
  return ms;
}
async function rawTimed(fn) {
  const t = performance.now();
  await fn();
  return performance.now() - t;
}

// ---- reporting ----

const rows = [];
function report(what, page, floor) {
  const p = median(page);
  const f = floor === undefined ? undefined : median(floor);
  rows.push({ what, p, f });
  const tail = f === undefined ? '' : ` / floor ${f.toFixed(1)} ms, ratio ${(p / f).toFixed(2)}`;
  console.log(`${what}: ${p.toFixed(2)} ms${tail}  (medians of ${page.length})`);
}

// ---- the run ----

const services = await startServices([BIG, SMALL], { dovecotConfig: 'mail_location = sdbox:~/mail\n' });
try {
  const { config, imap: port } = services.dovecot.ready;
  const t0 = Date.now();
  // doveadm waits for users added a moment ago; the small save makes sure both are known first
  await seed(config, BIG, 'INBOX', 1, 'Welcome');
  await seed(config, SMALL, 'INBOX', 1, 'Welcome');
  importInbox(services.base, config, BIG, BIG_COUNT);
  importInbox(services.base, config, SMALL, SMALL_COUNT);
  execFileSync('doveadm', ['-c', config, 'mailbox', 'create', '-u', BIG, 'Archive']);
  const archive = [bigText(1 << 20), bigText(20 << 20), bigAttachment(20 << 20)];
  for (const m of archive)
    execFileSync('doveadm', ['-c', config, 'save', '-u', BIG, '-m', 'Archive'], { input: m, maxBuffer: 64 << 20 });
  console.log(`folders of ${BIG_COUNT} and ${SMALL_COUNT} messages imported in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

  const [bigId, smallId] = await addAccounts(e2e, services.env, [BIG, SMALL]);

  // start-up of a program with stored accounts: to the page with its bridge, and to the first page drawn
  const ready = [];
  const drawn = [];
  // the page's own first list_messages: from its call to its answer in the page, and the longest stretch in
  // which the page's thread was busy while it waited
  const ownCold = [];
  const ownBusy = [];
  for (let i = 0; i < START_RUNS; i++) {
    const { driver, stop, driverPid } = await startSession({
      env: { ...services.env, VELOMIR_E2E: '1', VELOMIR_E2E_PAGE_SCRIPT: PAGE_CALL_RECORDER },
    });
    try {
      await waitForApp(driver);
      await driver.manage().setTimeouts({ script: 120000 });
      const launched = startedAt(programPid(driverPid));
      const t = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        const nav = performance.getEntriesByType('navigation')[0];
        const ready = performance.timeOrigin + (nav ? nav.domContentLoadedEventEnd : 0);
        const look = () => {
          // the list draws only the rows near its view; the first row knows how many the list holds
          const first = document.querySelector('[data-message-list] li[data-row][aria-posinset="1"]');
          if (first && Number(first.getAttribute('aria-setsize')) >= ${PAGE})
            return done({ ready, drawn: performance.timeOrigin + performance.now() });
          requestAnimationFrame(look);
        };
        look();`);
      ready.push(t.ready - launched);
      drawn.push(t.drawn - launched);
      const own = await driver.executeScript(`const c = window.__pageCalls.find((c) => c.cmd === 'list_messages');
        const busy = window.__pageBusy.filter(([a, b]) => b > c.t0 && a < c.t1).map(([a, b]) => Math.min(b, c.t1) - Math.max(a, c.t0));
        return { ms: c.t1 - c.t0, busy: Math.max(0, ...busy) };`);
      ownCold.push(own.ms);
      ownBusy.push(own.busy);
    } finally {
      await stop();
    }
  }
  const coldRaw = [];
  for (let i = 0; i < START_RUNS; i++) coldRaw.push(await rawCold(port, BIG, 'INBOX'));
  report('start-up: launch to the page ready with the bridge', ready);
  report(`start-up: launch to the first page drawn (${BIG_COUNT} messages) / the raw client's cold exchange`, drawn, coldRaw);
  report(`start-up: the page's own first list_messages, its call to its answer in the page / the raw cold exchange`, ownCold, coldRaw);
  report(`  of it, the longest stretch in which the page's thread ran no timer (its first drawing of the mail view)`, ownBusy);

  const { driver, stop, driverPid } = await startSession({ env: services.env });
  try {
    await waitForApp(driver);
    await driver.manage().setTimeouts({ script: 120000 });
    const pid = programPid(driverPid);
    // the page's own start-up first
    await driver.sleep(3000);

    for (const [id, user, count] of [
      [bigId, BIG, BIG_COUNT],
      [smallId, SMALL, SMALL_COUNT],
    ]) {
      const raw = await RawImap.open(port);
      await raw.command(`LOGIN ${user} "${PASSWORD}"`);
      await raw.command('SELECT INBOX');
      const page = [];
      const floor = [];
      for (let i = 0; i <= WARM_RUNS; i++) {
        const p = await pageCall(driver, 'list_messages', { accountId: id, folder: 'INBOX', limit: PAGE });
        const f = await rawTimed(() => rawPage(raw));
        if (i > 0) {
          page.push(p.ms);
          floor.push(f);
        }
      }
      raw.close();
      report(`list_messages, first page of ${PAGE} of ${count}, warm`, page, floor);
    }

    {
      const raw = await RawImap.open(port);
      await raw.command(`LOGIN ${BIG} "${PASSWORD}"`);
      await raw.command('SELECT Archive');
      const names = ['1 MB text', '20 MB text', '20 MB attachment'];
      for (let uid = 1; uid <= archive.length; uid++) {
        const page = [];
        const floor = [];
        let size = 0;
        for (let i = 0; i <= 5; i++) {
          const p = await pageCall(driver, 'get_message', { accountId: bigId, folder: 'Archive', uid });
          const f = await rawTimed(() => raw.command(`UID FETCH ${uid} BODY.PEEK[]`));
          size = p.size;
          if (i > 0) {
            page.push(p.ms);
            floor.push(f);
          }
        }
        report(`get_message, ${names[uid - 1]} (answer ${(size / 1e6).toFixed(1)} MB), warm / the raw fetch`, page, floor);
      }
      raw.close();
    }

    {
      // a trivial answer, and a 1 MB one that costs the back end next to nothing: the address book in memory
      const people = [];
      for (let i = 0; people.length * 200 < 1 << 20; i++)
        people.push({ id: `p${i}`, name: `Person number ${i}`, emails: [`person${i}@velomir.test`], notes: 'x'.repeat(120) });
      await pageCall(driver, 'save_address_book', { book: { people, groups: [] } });
      const trivial = [];
      const large = [];
      let size = 0;
      for (let i = 0; i <= WARM_RUNS; i++) {
        const a = await pageCalls(driver, 'list_accounts', {}, BLOCK);
        const b = await pageCalls(driver, 'get_address_book', {}, BLOCK);
        size = b.size;
        if (i > 0) {
          trivial.push(a.ms);
          large.push(b.ms);
        }
      }
      report(`round trip of a trivial call (list_accounts; each figure the mean of ${BLOCK} in a row)`, trivial);
      const extra = median(large) - median(trivial);
      report(`a ${(size / 1e6).toFixed(1)} MB answer (get_address_book) / the trivial call`, large, trivial);
      console.log(`  the large answer arrives ${extra.toFixed(1)} ms after the trivial one (goal at most 5 ms)`);
    }

    {
      const idle = memory(pid);
      console.log(`memory of the process tree, idle: RSS ${idle.rss.toFixed(0)} MB, PSS ${idle.pss.toFixed(0)} MB`);
      const after = [];
      for (let i = 0; i < 10; i++) {
        await pageCall(driver, 'get_message', { accountId: bigId, folder: 'Archive', uid: 3 });
        after.push(memory(pid));
      }
      const last = after[after.length - 1];
      console.log(
        `after ten openings of the 20 MB message: RSS ${last.rss.toFixed(0)} MB, PSS ${last.pss.toFixed(0)} MB ` +
          `(RSS after each: ${after.map((m) => m.rss.toFixed(0)).join(', ')})`,
      );
    }

    {
      // the first call after sign-in: the account added again, so its session slots are empty
      const page = [];
      const floor = [];
      const beside = [];
      let id = bigId;
      for (let i = 0; i < COLD_RUNS; i++) {
        await pageCall(driver, 'remove_account', { accountId: id });
        const added = await e2e.invoke(driver, 'add_account', { email: BIG, password: PASSWORD });
        if (added.err) throw new Error(`add_account: ${JSON.stringify(added.err)}`);
        id = added.ok.id;
        page.push((await pageCall(driver, 'list_messages', { accountId: id, folder: 'INBOX', limit: PAGE })).ms);
        floor.push(await rawCold(port, BIG, 'INBOX'));
        beside.push(await rawColdBeside(port, BIG, 'INBOX'));
      }
      report(`list_messages, first page of ${PAGE} of ${BIG_COUNT}, cold (first call after sign-in) / raw connect to fetch`, page, floor);
      report(`  the same / the raw exchange beside a second session logging in and selecting INBOX`, page, beside);
    }
  } finally {
    await stop();
  }
} finally {
  await services.stop();
}
