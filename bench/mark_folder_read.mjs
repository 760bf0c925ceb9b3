// Marking a folder of 20,000 unread messages read, through the real program under Xvfb: the latency of a
// list_messages of another folder of the same account, issued over and over while the marking runs, against the
// same call on an idle account. The page makes the marking's own calls (pages of 200 uids, then one set_flags of
// all of them) through the bridge. Goal: at most 2 times.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/mark_folder_read.mjs [BUILD_DIR] [UNREAD]
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { addAccounts, median, seed, startServices, support } from './program_bench.mjs';

const build = process.argv[2] || 'build';
const unread = Number(process.argv[3] || 20000);
const e2e = await support(build);
const { startSession, waitForApp } = e2e;

const BUSY = 'sara@velomir.test';
const IDLE = 'omar@velomir.test';

// Writes the messages straight into the inbox's Maildir (doveadm save takes a process a message), then lets
// Dovecot index them before the program looks.
function fillInbox(base, config, user, count) {
  const dir = path.join(base, 'dovecot', 'mail', user.split('@')[0], 'Maildir', 'cur');
  mkdirSync(dir, { recursive: true });
  const stamp = Math.floor(Date.now() / 1000);
  for (let i = 1; i <= count; i++) {
    const message =
      `From: Omar Haddad <omar@velomir.test>\r\nTo: ${user}\r\nSubject: Reading list ${i}\r\n` +
      `Date: Tue, 01 Dec 2026 09:00:00 +0000\r\nMessage-ID: <read-${i}@velomir.test>\r\n\r\nItem ${i}.\r\n`;
    writeFileSync(path.join(dir, `${stamp}.M${i}P1.bench:2,`), message);
  }
  execFileSync('chown', ['-R', 'nobody:nogroup', path.join(base, 'dovecot', 'mail')]);
  execFileSync('doveadm', ['-c', config, 'force-resync', '-u', user, 'INBOX']);
  return readdirSync(dir).length;
}

const services = await startServices([BUSY, IDLE]);
try {
  const config = services.dovecot.ready.config;
  for (const user of [BUSY, IDLE]) {
    await seed(config, user, 'INBOX', 1, 'Welcome');
    execFileSync('doveadm', ['-c', config, 'mailbox', 'create', '-u', user, 'Work']);
    await seed(config, user, 'Work', 60, 'Project notes');
  }
  const filed = fillInbox(services.base, config, BUSY, unread);
  const [busyId, idleId] = await addAccounts(e2e, services.env, [BUSY, IDLE]);

  const { driver, stop } = await startSession({ env: services.env });
  try {
    await waitForApp(driver);
    await driver.manage().setTimeouts({ script: 600000 });
    // the page's own start-up first
    await driver.sleep(5000);
    const result = await driver.executeAsyncScript(
      `const [done, busyId, idleId] = [arguments[arguments.length - 1], arguments[0], arguments[1]];
      const api = window.__VELOMIR__;
      const time = async (accountId) => {
        const t = performance.now();
        await api.invoke('list_messages', { accountId, folder: 'Work', limit: 50 });
        return performance.now() - t;
      };
      (async () => {
        const idle = [];
        const busyAtRest = [];
        for (let i = 0; i < 10; i++) {
          idle.push(await time(idleId));
          busyAtRest.push(await time(busyId));
        }
        let running = true;
        const started = performance.now();
        let marked = 0;
        const mark = (async () => {
          const uids = [];
          let beforeUid = null;
          for (let i = 0; i < 100; i++) {
            const page = await api.invoke('list_messages', { accountId: busyId, folder: 'INBOX', beforeUid, limit: 200 });
            for (const m of page) if (!m.flags.seen) uids.push(m.uid);
            if (page.length < 200) break;
            beforeUid = page[page.length - 1].uid;
          }
          marked = uids.length;
          await api.invoke('set_flags', { accountId: busyId, folder: 'INBOX', uids, change: { seen: true } });
        })().finally(() => (running = false));
        const busy = [];
        while (running) busy.push(await time(busyId));
        await mark;
        return { idle, busyAtRest, busy, marked, markMs: performance.now() - started };
      })().then((r) => done(r), (e) => done({ err: String((e && (e.message || e.code)) || e) }));`,
      busyId,
      idleId,
    );
    if (result.err) throw new Error(result.err);
    const round = (list) => list.map((v) => Math.round(v));
    const idle = median(result.idle);
    const busy = median(result.busy);
    console.log(`${filed} messages filed, ${result.marked} marked read in ${Math.round(result.markMs)} ms`);
    console.log(`idle account: ${round(result.idle).join(', ')} ms (median ${Math.round(idle)})`);
    console.log(`busy account at rest: ${round(result.busyAtRest).join(', ')} ms (median ${Math.round(median(result.busyAtRest))})`);
    console.log(`busy account while marking: ${result.busy.length} calls, median ${Math.round(busy)} ms, longest ${Math.round(Math.max(...result.busy))} ms`);
    console.log(`ratio ${(busy / idle).toFixed(2)} (goal at most 2.00)`);
  } finally {
    await stop();
  }
} finally {
  await services.stop();
}
