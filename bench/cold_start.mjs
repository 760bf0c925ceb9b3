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
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(process.argv[2] || path.join(root, 'build'));
const runs = Number(process.argv[3] || 3);
process.env.VELOMIR_BIN ??= path.join(build, 'src/velomir');
process.env.ASAN_OPTIONS ??= 'detect_leaks=0';
const { invoke, startSession, tempDir, waitForApp } = await import('../tests/e2e/support.mjs');

const USERS = ['sara@velomir.test', 'omar@velomir.test'];
const PASSWORD = 'right horse';
const PAGE = 50;

function service(script, args) {
  const child = spawn('/usr/bin/python3', ['-B', path.join(root, 'tests/harness', script), ...args], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`${script} ended with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => {
      child.removeAllListeners('exit');
      resolve({ ready: JSON.parse(line), stop: () => new Promise((done) => (child.exitCode !== null ? done() : (child.once('exit', done), child.stdin.end()))) });
    });
  });
}

async function seed(config, user, count) {
  for (let i = 1; i <= count; i++) {
    const message =
      `From: Omar Haddad <omar${i}@velomir.test>\r\nTo: ${user}\r\nSubject: Weekly figures ${i}\r\n` +
      `Date: Tue, 01 Dec 2026 09:00:00 +0000\r\nMessage-ID: <fig-${i}-${user}>\r\n` +
      `Content-Type: text/plain; charset=utf-8\r\n\r\nPart ${i} of the figures.\r\n`;
    for (let attempt = 0; ; attempt++) {
      try {
        execFileSync('doveadm', ['-c', config, 'save', '-u', user, '-m', 'INBOX'], { input: message, stdio: ['pipe', 'ignore', 'pipe'] });
        break;
      } catch (err) {
        if (attempt >= 20) throw err;
        await new Promise((r) => setTimeout(r, 250));
      }
    }
  }
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

const base = tempDir('velomir-bench-start-');
chmodSync(base, 0o755);
const services = [];
try {
  const dovecot = await service('dovecot.py', ['--dir', path.join(base, 'dovecot')]);
  services.push(dovecot);
  for (const user of USERS) writeFileSync(path.join(dovecot.ready.users, user), `${user}:{PLAIN}${PASSWORD}::::::\n`);
  for (const user of USERS) await seed(dovecot.ready.config, user, PAGE + 10);
  const keyring = await service('keyring.py', ['--dir', path.join(base, 'keyring')]);
  services.push(keyring);
  const stubDir = path.join(base, 'stub');
  const stub = await service('account_service_stub.py', ['--dir', stubDir]);
  services.push(stub);
  const json = (value) => ({ status: 200, headers: [['Content-Type', 'application/json']], body: JSON.stringify(value) });
  writeFileSync(
    path.join(stubDir, 'answers.json'),
    JSON.stringify({
      routes: {
        'POST /api/v1/resolve': [
          json({
            status: 'accepted',
            provider: { id: 'test', name: 'Test mail' },
            imap: { host: '127.0.0.1', port: dovecot.ready.imap, security: 'plain' },
            smtp: { host: '127.0.0.1', port: 1, security: 'plain' },
          }),
        ],
        'POST /api/v1/events': [{ status: 204, body: '' }],
        'GET /api/v1/announcements': [json([])],
      },
    }),
  );
  for (const d of ['home', 'data', 'cache']) mkdirSync(path.join(base, d));
  const env = {
    HOME: path.join(base, 'home'),
    XDG_DATA_HOME: path.join(base, 'data'),
    XDG_CACHE_HOME: path.join(base, 'cache'),
    DBUS_SESSION_BUS_ADDRESS: keyring.ready.address,
    KAVRIN_SERVER_URL: `http://127.0.0.1:${stub.ready.port}`,
    NO_AT_BRIDGE: '1',
  };

  {
    const { driver, stop } = await startSession({ env });
    await waitForApp(driver);
    for (const user of USERS) {
      const answer = await invoke(driver, 'add_account', { email: user, password: PASSWORD });
      if (answer.err) throw new Error(`add_account ${user}: ${JSON.stringify(answer.err)}`);
    }
    await stop();
  }

  const rowsDrawn = () => `return document.querySelectorAll('[data-message-list] li').length >= ${PAGE}`;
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
      await driver.wait(async () => {
        try {
          return await driver.executeScript(rowsDrawn());
        } catch {
          return false;
        }
      }, 60000, 'the first page was not drawn', 10);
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
  for (const s of services.reverse()) await s.stop();
}
