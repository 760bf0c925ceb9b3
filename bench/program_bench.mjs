// What the benchmarks of the real program share: Dovecot, a private keyring and the account-service stub from
// tests/harness, users with seeded mail, and accounts added through the bridge.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { childrenOf } from '../tests/e2e/processes.mjs';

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
    // the folders of a large run take hundreds of MB
    rmSync(base, { recursive: true, force: true });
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

// ---- the raw client: one socket, lines scanned outside literals, literals skipped by count ----

export class RawImap {
  static async open(port) {
    const c = new RawImap(net.connect(port, '127.0.0.1'));
    c.socket.setNoDelay(true);
    await c.reply('*');
    return c;
  }
  constructor(socket) {
    this.socket = socket;
    this.tag = 0;
    this.partial = '';
    this.literal = 0;
    this.waiting = null;
    socket.on('data', (chunk) => this.take(chunk));
    socket.on('error', (err) => this.waiting?.reject(err));
  }
  take(chunk) {
    let at = 0;
    while (at < chunk.length && this.waiting) {
      if (this.literal > 0) {
        const n = Math.min(this.literal, chunk.length - at);
        this.literal -= n;
        this.waiting.bytes += n;
        if (this.waiting.keep) this.waiting.kept.push(chunk.subarray(at, at + n));
        at += n;
        continue;
      }
      const lf = chunk.indexOf(10, at);
      const end = lf < 0 ? chunk.length : lf + 1;
      this.partial += chunk.toString('latin1', at, end);
      this.waiting.bytes += end - at;
      at = end;
      if (lf < 0) break;
      const line = this.partial;
      this.partial = '';
      const count = /\{(\d+)\+?\}\r\n$/.exec(line);
      if (count) this.literal = Number(count[1]);
      if (line.startsWith(this.waiting.tag + ' ')) {
        const w = this.waiting;
        this.waiting = null;
        if (!/^\S+ OK/.test(line)) w.reject(new Error(`raw client: ${line.trim()}`));
        else w.resolve({ lines: w.lines, bytes: w.bytes, literals: w.keep ? Buffer.concat(w.kept) : null });
      } else if (line.length < 65536) {
        this.waiting.lines.push(line);
      }
    }
  }
  reply(tag, keep = false) {
    return new Promise((resolve, reject) => {
      this.waiting = { tag, lines: [], bytes: 0, keep, kept: [], resolve, reject };
    });
  }
  // `keep`: the answer also carries the contents of its literals, joined.
  command(text, { keep = false } = {}) {
    const tag = `r${++this.tag}`;
    const done = this.reply(tag, keep);
    this.socket.write(`${tag} ${text}\r\n`);
    return done;
  }
  close() {
    this.socket.destroy();
  }
}

// ---- the page ----

// One call from the page, timed there; answers its time and the answer's length in JSON text.
export async function pageCall(driver, cmd, args) {
  const r = await driver.executeAsyncScript(
    `const [cmd, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
    const t = performance.now();
    window.__VELOMIR__.invoke(cmd, args).then(
      (v) => { const ms = performance.now() - t; done({ ms, size: JSON.stringify(v ?? null).length }); },
      (e) => done({ err: String((e && (e.message || e.code)) || e) }));`,
    cmd,
    args,
  );
  if (r.err) throw new Error(`${cmd}: ${r.err}`);
  return r;
}

// `n` calls in a row from the page, timed together; answers the mean time of one. The engine gives
// performance.now() in whole milliseconds, so a call shorter than a few of them is timed this way.
export async function pageCalls(driver, cmd, args, n) {
  const r = await driver.executeAsyncScript(
    `const [cmd, args, n, done] = [arguments[0], arguments[1], arguments[2], arguments[arguments.length - 1]];
    (async () => {
      let last = null;
      const t = performance.now();
      for (let i = 0; i < n; i++) last = await window.__VELOMIR__.invoke(cmd, args);
      const ms = (performance.now() - t) / n;
      return { ms, size: JSON.stringify(last ?? null).length };
    })().then(done, (e) => done({ err: String((e && (e.message || e.code)) || e) }));`,
    cmd,
    args,
    n,
  );
  if (r.err) throw new Error(`${cmd}: ${r.err}`);
  return r;
}

// A page script (VELOMIR_E2E_PAGE_SCRIPT, run at document start before the shell's own) that times every call the
// page itself makes, into window.__pageCalls ({cmd, t0, t1}), and notes every stretch of more than 8 ms in which
// the page's thread ran no timer, into window.__pageBusy ([from, to]): the page's own calls at start-up cannot be
// timed from outside, and an answer waits for the page's thread to be free.
export const PAGE_CALL_RECORDER = `(() => {
  const calls = [];
  const busy = [];
  const define = Object.defineProperty;
  define(window, '__pageCalls', { value: calls });
  define(window, '__pageBusy', { value: busy });
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    if (now - last > 8) busy.push([last, now]);
    last = now;
    if (now < 5000) setTimeout(tick, 1);
  };
  setTimeout(tick, 1);
  // the shell defines its frozen page API once; the copy handed on times each call
  Object.defineProperty = function (o, name, desc) {
    if (o === window && name === '__VELOMIR__' && desc && desc.value) {
      Object.defineProperty = define;
      const api = desc.value;
      const invoke = (cmd, args) => {
        const rec = { cmd, t0: performance.now(), t1: null };
        calls.push(rec);
        const end = () => { rec.t1 = performance.now(); };
        return api.invoke(cmd, args).then((v) => (end(), v), (e) => { end(); throw e; });
      };
      desc = { ...desc, value: Object.freeze({ ...api, invoke }) };
    }
    return define.call(Object, o, name, desc);
  };
})();`;

// ---- the process tree ----

export function programPid(driverPid) {
  for (const pid of childrenOf(driverPid)) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'velomir') return pid;
    } catch {
      // ended meanwhile
    }
  }
  throw new Error('the program is not a child of the driver');
}
export function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...childrenOf(all[i]));
  return all;
}
// Resident and proportional set of the program and the engine's processes, in MB.
export function memory(pid) {
  let rss = 0;
  let pss = 0;
  for (const p of tree(pid)) {
    try {
      const text = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(text)[1]);
      pss += Number(/^Pss:\s+(\d+)/m.exec(text)[1]);
    } catch {
      // ended meanwhile
    }
  }
  return { rss: rss / 1024, pss: pss / 1024 };
}
// When the process started, in milliseconds since the epoch. The kernel counts the start in clock ticks since
// boot; the boot time it gives is whole seconds, so the start is placed against the uptime read with the clock.
export function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString());
  const now = Date.now();
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return now - uptime * 1000 + (ticks * 1000) / hz;
}
