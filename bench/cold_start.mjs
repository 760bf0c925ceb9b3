// Cold start to the first list, through the real program under Xvfb: from the program's start until the
// inbox's first page (50 rows) is drawn, against the program's start to its page load plus the start-up's own
// bridge calls (list_accounts, list_folders of every account, list_messages of the first inbox) invoked straight
// from the page, alternating in one run. Two accounts on the harness's Dovecot. Goal: at most 1.3 times.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/cold_start.mjs [BUILD_DIR] [RUNS]
//
// Each start counts from just before the driver is asked for a session (the driver starts the program), so
// both sides carry the driver's own start. The front end starts itself on every page load, also in the
// baseline runs, where its requests share the back end with the direct ones.
import { addAccounts, median, seed, startServices, support } from './program_bench.mjs';

const build = process.argv[2] || 'build';
const runs = Number(process.argv[3] || 3);
const e2e = await support(build);
const { startSession, waitForApp } = e2e;

const USERS = ['sara@velomir.test', 'omar@velomir.test'];
const PAGE = 50;

const services = await startServices(USERS);
try {
  for (const user of USERS) await seed(services.dovecot.ready.config, user, 'INBOX', PAGE + 10);
  const { env } = services;
  await addAccounts(e2e, env, USERS);

  // the list draws only the rows near its view; the first row knows how many the list holds
  const rowsDrawn = `const first = document.querySelector('[data-message-list] li[data-row][aria-posinset="1"]');
    return !!first && Number(first.getAttribute('aria-setsize')) >= ${PAGE};`;
  const direct = `
    const done = arguments[arguments.length - 1];
    const api = window.__VELOMIR__;
    (async () => {
      const accounts = await api.invoke('list_accounts', {});
      await Promise.all(accounts.map((a) => api.invoke('list_folders', { accountId: a.id })));
      const page = await api.invoke('list_messages', { accountId: accounts[0].id, folder: 'INBOX', limit: ${PAGE} });
      return page.length;
    })().then((n) => done({ n }), (e) => done({ err: String(e && (e.message || e.code || e)) }));`;

  const app = [];
  const baseline = [];
  for (let i = 0; i < runs; i++) {
    {
      const t0 = Date.now();
      const { driver, stop } = await startSession({ env });
      await driver.wait(
        async () => {
          try {
            return await driver.executeScript(rowsDrawn);
          } catch {
            return false;
          }
        },
        60000,
        'the first page was not drawn',
        10,
      );
      app.push(Date.now() - t0);
      await stop();
    }
    {
      const t0 = Date.now();
      const { driver, stop } = await startSession({ env });
      await waitForApp(driver);
      await driver.manage().setTimeouts({ script: 60000 });
      const result = await driver.executeAsyncScript(direct);
      if (result.err || result.n !== PAGE) throw new Error(`the direct calls answered ${JSON.stringify(result)}`);
      baseline.push(Date.now() - t0);
      await stop();
    }
  }
  const a = median(app);
  const b = median(baseline);
  console.log(`first list drawn: ${app.join(', ')} ms (median ${a})`);
  console.log(`page load + direct calls: ${baseline.join(', ')} ms (median ${b})`);
  console.log(`ratio ${(a / b).toFixed(2)} (goal at most 1.30)`);
} finally {
  await services.stop();
}
