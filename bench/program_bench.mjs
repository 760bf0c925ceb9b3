// What the benchmarks of the real program share: Dovecot, a private keyring and the account-service stub from
// tests/harness, users with seeded mail, and accounts added through the bridge.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const PASSWORD = 'right horse';

/** Points the e2e support at BUILD_DIR's program, then loads it. */
export async function support(build) {
  process.env.VELOMIR_BIN ??= path.join(path.resolve(build), 'src/velomir');
  process.env.ASAN_OPTIONS ??= 'detect_leaks=0';
  return import('../tests/e2e/support.mjs');
}

// A harness script as a child: its first line is its ready record; it stops when its stdin closes.
function service(script, args) {
  const child = spawn('/usr/bin/python3', ['-B', path.join(root, 'tests/harness', script), ...args], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`${script} ended with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => {
      child.removeAllListeners('exit');
      const stop = () =>
        new Promise((done) => {
          if (child.exitCode !== null) return done();
          child.once('exit', done);
          child.stdin.end();
        });
      resolve({ ready: JSON.parse(line), stop });
    });
  });
}

/** Saves `count` messages into a user's folder with doveadm, which waits for a user added a moment ago. */
export async function seed(config, user, folder, count, subject = 'Weekly figures') {
  for (let i = 1; i <= count; i++) {
    const message =
      `From: Omar Haddad <omar${i}@velomir.test>\r\nTo: ${user}\r\nSubject: ${subject} ${i}\r\n` +
      `Date: Tue, 01 Dec 2026 09:00:00 +0000\r\nMessage-ID: <${folder}-${i}-${user}>\r\n` +
      `Content-Type: text/plain; charset=utf-8\r\n\r\nItem ${i} of the figures.\r\n`;
    for (let attempt = 0; ; attempt++) {
      try {
        execFileSync('doveadm', ['-c', config, 'save', '-u', user, '-m', folder], { input: message, stdio: ['pipe', 'ignore', 'pipe'] });
        break;
      } catch (err) {
        if (attempt >= 20) throw err;
        await new Promise((r) => setTimeout(r, 250));
      }
    }
  }
}

/** Starts the services for these users; `stop` ends them in reverse order. `dovecotConfig` is appended to
 * Dovecot's configuration (e.g. another mail_location). */
export async function startServices(users, { dovecotConfig } = {}) {
  const base = path.join('/tmp', `velomir-bench-${process.pid}-${Date.now()}`);
  mkdirSync(base);
  // Dovecot's own users must be able to walk into its folder
  chmodSync(base, 0o755);
  const running = [];
  const stop = async () => {
    for (const s of running.reverse()) await s.stop();
  };
  try {
    const dovecotArgs = ['--dir', path.join(base, 'dovecot')];
    if (dovecotConfig) {
      writeFileSync(path.join(base, 'dovecot-extra.conf'), dovecotConfig);
      dovecotArgs.push('--extra', path.join(base, 'dovecot-extra.conf'));
    }
    const dovecot = await service('dovecot.py', dovecotArgs);
    running.push(dovecot);
    for (const user of users) writeFileSync(path.join(dovecot.ready.users, user), `${user}:{PLAIN}${PASSWORD}::::::\n`);
    const keyring = await service('keyring.py', ['--dir', path.join(base, 'keyring')]);
    running.push(keyring);
    const stubDir = path.join(base, 'stub');
    const stub = await service('account_service_stub.py', ['--dir', stubDir]);
    running.push(stub);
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
    return { base, dovecot, env, stop };
  } catch (err) {
    await stop();
    throw err;
  }
}

/** Adds the accounts through the bridge in a session of its own; answers their ids in order. */
export async function addAccounts({ startSession, waitForApp, invoke }, env, users) {
  const { driver, stop } = await startSession({ env });
  try {
    await waitForApp(driver);
    const ids = [];
    for (const user of users) {
      const answer = await invoke(driver, 'add_account', { email: user, password: PASSWORD });
      if (answer.err) throw new Error(`add_account ${user}: ${JSON.stringify(answer.err)}`);
      ids.push(answer.ok.id);
    }
    return ids;
  } finally {
    await stop();
  }
}

export const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
