// The people view's junk-only check over three accounts, through the real program under Xvfb: the latency of the
// mail view's list_messages of the current account's inbox, issued over and over while the check runs, against
// the same call while the accounts are idle. The page makes the check's own calls through the bridge, one after
// another as the view does: each account's junk folder listed, then every sender found there searched for in
// each account (none is found elsewhere, so every search runs). Goal: at most 2 times.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/junk_check.mjs [BUILD_DIR] [SENDERS]
import { execFileSync } from 'node:child_process';
import { addAccounts, median, seed, startServices, support } from './program_bench.mjs';

const build = process.argv[2] || 'build';
// the view searches at most 30 senders
const senders = Number(process.argv[3] || 30);
const e2e = await support(build);
const { startSession, waitForApp } = e2e;

const USERS = ['sara@velomir.test', 'omar@velomir.test', 'layla@velomir.test'];

/** Junk from `count` senders of its own, one message each. */
function fillJunk(config, user, count) {
  for (let i = 1; i <= count; i++) {
    const message =
      `From: Prize ${i} <prize${i}@junk.example>\r\nTo: ${user}\r\nSubject: You won ${i}\r\n` +
      `Date: Tue, 01 Dec 2026 09:00:00 +0000\r\nMessage-ID: <junk-${i}-${user}>\r\n\r\nClaim it now.\r\n`;
    execFileSync('doveadm', ['-c', config, 'save', '-u', user, '-m', 'Junk'], { input: message, stdio: ['pipe', 'ignore', 'pipe'] });
  }
}

const services = await startServices(USERS);
try {
  const config = services.dovecot.ready.config;
  for (const user of USERS) {
    await seed(config, user, 'INBOX', 300, 'Weekly figures');
    fillJunk(config, user, senders);
  }
  const ids = await addAccounts(e2e, services.env, USERS);

  const { driver, stop } = await startSession({ env: services.env });
  try {
    await waitForApp(driver);
    await driver.manage().setTimeouts({ script: 600000 });
    // the page's own start-up first
    await driver.sleep(5000);
    const result = await driver.executeAsyncScript(
      `const [done, ids] = [arguments[arguments.length - 1], arguments[0]];
      const api = window.__VELOMIR__;
      const time = async () => {
        const t = performance.now();
        await api.invoke('list_messages', { accountId: ids[0], folder: 'INBOX', limit: 50 });
        return performance.now() - t;
      };
      (async () => {
        const idle = [];
        for (let i = 0; i < 15; i++) idle.push(await time());
        let running = true;
        const started = performance.now();
        let searches = 0;
        const check = (async () => {
          const seen = [];
          for (const accountId of ids) {
            const list = await api.invoke('list_messages', { accountId, folder: 'Junk', limit: 100 });
            for (const m of list) if (!seen.includes(m.from.email)) seen.push(m.from.email);
          }
          for (const email of seen.slice(0, 30)) {
            for (const accountId of ids) {
              await api.invoke('search', { accountId, query: email, folder: null });
              searches += 1;
            }
          }
        })().finally(() => (running = false));
        const busy = [];
        while (running) busy.push(await time());
        await check;
        return { idle, busy, searches, checkMs: performance.now() - started };
      })().then((r) => done(r), (e) => done({ err: String((e && (e.message || e.code)) || e) }));`,
      ids,
    );
    if (result.err) throw new Error(result.err);
    const round = (list) => list.map((v) => Math.round(v));
    const idle = median(result.idle);
    const busy = median(result.busy);
    console.log(`junk check: ${result.searches} searches over ${USERS.length} accounts in ${Math.round(result.checkMs)} ms`);
    console.log(`idle accounts: ${round(result.idle).join(', ')} ms (median ${Math.round(idle)})`);
    console.log(`during the check: ${result.busy.length} calls, median ${Math.round(busy)} ms, longest ${Math.round(Math.max(...result.busy))} ms`);
    console.log(`ratio ${(busy / idle).toFixed(2)} (goal at most 2.00)`);
  } finally {
    await stop();
  }
} finally {
  await services.stop();
}
