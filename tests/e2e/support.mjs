// Starts WebKitWebDriver and a session on the real executable; small helpers for the page's bridge.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, existsSync, readFileSync, watch, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';
import './fresh_elements.mjs';
import { alive, childrenOf } from './processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const BIN = process.env.VELOMIR_BIN;
export const RESULTS = process.env.E2E_RESULTS || tmpdir();
export const WRAPPER = path.join(here, 'run-app.sh');

export function tempDir(prefix = 'velomir-e2e-') {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitForDriver(port, child) {
  for (;;) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${child.exitCode}`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// One driver per session: the driver passes its own environment to the program.
export async function startSession({ env = {}, binary = BIN } = {}) {
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  await waitForDriver(port, child);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'Velomir',
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    })
    .build();
  const stop = async () => {
    // read before the driver goes, when the program becomes init's child
    const programs = childrenOf(child.pid);
    try {
      await driver.quit();
    } catch {
      // the program may have ended already
    }
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    // A program that hung (its page's web process gone, say) outlives its driver and keeps the test
    // runner's output open, and with it the whole suite waiting: it gets 10 s to end, then is killed.
    for (let i = 0; i < 50 && programs.some(alive); i++) await new Promise((r) => setTimeout(r, 200));
    for (const pid of programs.filter(alive)) {
      console.error(`the program ${pid} outlived its driver and is killed`);
      process.kill(pid, 'SIGKILL');
    }
  };
  return { driver, stop, driverPid: child.pid };
}

// Calls through the shell's page API as the front end does; resolves to {ok: value} or {err: error}.
export function invoke(driver, command, args = {}) {
  return driver.executeScript(
    `return window.__VELOMIR__.invoke(arguments[0], arguments[1]).then((v) => ({ ok: v }), (e) => ({ err: e }));`,
    command,
    args,
  );
}

// Waits until the app page has loaded. A script that meets the page between two documents fails; ask again.
export async function waitForApp(driver) {
  await driver.wait(
    async () => driver.executeScript('return document.readyState === "complete" && !!window.__VELOMIR__').catch(() => false),
    20000,
  );
}

// Resolves with the file's content once it exists (the program writes it as it ends).
export function waitForFile(file) {
  return new Promise((resolve) => {
    const dir = path.dirname(file);
    const done = () => {
      if (!existsSync(file)) return false;
      watcher.close();
      resolve(readFileSync(file, 'utf8'));
      return true;
    };
    const watcher = watch(dir, () => done());
    done();
  });
}

// A page server on loopback for pages of another origin.
export async function startPageServer(pages) {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    const body = pages[req.url];
    res.writeHead(body ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
    res.end(body || 'not found');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, hits, close: () => new Promise((r) => server.close(r)) };
}

// Runs the program without the driver; resolves with its exit code and standard error.
export function runDirect(args, env) {
  return new Promise((resolve) => {
    const child = spawn(BIN, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    child.on('exit', (code) => resolve({ code, stderr }));
  });
}

// The harness's account-service stub on loopback, answering from `routes` ({"METHOD /path": [reply, ...]},
// see tests/harness/account_service_stub.py); it ends with its stdin.
export async function startAccountService(routes) {
  const dir = tempDir('velomir-e2e-service-');
  writeFileSync(path.join(dir, 'answers.json'), JSON.stringify({ routes }));
  const script = path.join(here, '..', 'harness', 'account_service_stub.py');
  const child = spawn('/usr/bin/python3', ['-B', script, '--dir', dir, '--remove-dir'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const info = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve(JSON.parse(out.slice(0, nl)));
    });
    child.once('exit', (code) => reject(new Error(`the account-service stub ended with ${code}`)));
  });
  const requests = () => {
    const file = path.join(dir, 'requests.jsonl');
    if (!existsSync(file)) return [];
    return readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
  };
  const stop = async () => {
    child.stdin.end();
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
  };
  return { url: `http://${info.host}:${info.port}`, requests, stop };
}

// A harness script of tests/harness as a child: its first line is its ready record; it stops when its stdin
// closes.
export function harnessService(script, args) {
  const child = spawn('/usr/bin/python3', ['-B', path.join(here, '..', 'harness', script), ...args], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    const onExit = (code) => reject(new Error(`${script} ended with ${code}`));
    child.once('exit', onExit);
    child.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl < 0 || out === null) return;
      child.removeListener('exit', onExit);
      child.stdout.removeAllListeners('data');
      const ready = JSON.parse(out.slice(0, nl));
      out = null;
      resolve({
        ready,
        stop: () =>
          new Promise((done) => {
            if (child.exitCode !== null) return done();
            child.once('exit', done);
            child.stdin.end();
          }),
      });
    });
  });
}

// One message delivered through Dovecot's LMTP, so the user's active Sieve script runs.
export function deliverLmtp(port, user, message) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const body = message.replace(/\r?\n/g, '\r\n').split('\r\n').map((l) => (l.startsWith('.') ? `.${l}` : l)).join('\r\n');
    const steps = ['LHLO e2e', 'MAIL FROM:<e2e@localhost>', `RCPT TO:<${user}>`, 'DATA', `${body}\r\n.`, 'QUIT'];
    let buffer = '';
    socket.on('data', (d) => {
      buffer += d;
      for (;;) {
        const nl = buffer.indexOf('\r\n');
        if (nl < 0) return;
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 2);
        if (line[3] === '-') continue;
        if (!/^[23]/.test(line)) return reject(new Error(`LMTP: ${line}`));
        const next = steps.shift();
        if (next === undefined) return resolve();
        socket.write(`${next}\r\n`);
      }
    });
    socket.on('end', resolve);
    socket.on('error', reject);
  });
}

// The text of one Sieve script as the server's ManageSieve service gives it (plain login on loopback), or null
// when the server has no script of that name.
export function sieveScript(port, user, password, name) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const auth = Buffer.from(`\0${user}\0${password}`).toString('base64');
    const steps = [`AUTHENTICATE "PLAIN" "${auth}"`, `GETSCRIPT "${name}"`];
    let buffer = '';
    let script = null;
    const fail = (why) => {
      socket.destroy();
      reject(new Error(`ManageSieve: ${why}`));
    };
    socket.setTimeout(10000, () => fail('no answer'));
    socket.on('data', (d) => {
      buffer += d.toString('utf8');
      for (;;) {
        const literal = /^\{(\d+)\}\r\n/.exec(buffer);
        if (literal) {
          // the literal counts octets; the scripts written here are ASCII
          const size = Number(literal[1]);
          if (buffer.length < literal[0].length + size) return;
          script = buffer.slice(literal[0].length, literal[0].length + size);
          buffer = buffer.slice(literal[0].length + size).replace(/^\r\n/, '');
          continue;
        }
        const nl = buffer.indexOf('\r\n');
        if (nl < 0) return;
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 2);
        if (/^NO/.test(line) && steps.length === 0) {
          socket.end();
          return resolve(null);
        }
        if (/^(NO|BYE)/.test(line)) return fail(line);
        if (!/^OK/.test(line)) continue;
        const next = steps.shift();
        if (next === undefined) {
          socket.end();
          return resolve(script);
        }
        socket.write(`${next}\r\n`);
      }
    });
    socket.on('error', (err) => reject(err));
  });
}

// A signed-in program against the harness's Dovecot (with LMTP and ManageSieve), a private keyring and the
// account-service stub. `files` are written into the data folder before the program starts.
export async function startSignedIn({ user, password, files = {}, extraEnv = {} }) {
  const base = tempDir('velomir-e2e-world-');
  chmodSync(base, 0o755);
  const services = [];
  const dovecot = await harnessService('dovecot.py', ['--dir', path.join(base, 'dovecot'), '--lmtp']);
  services.push(dovecot);
  writeFileSync(path.join(dovecot.ready.users, user), `${user}:{PLAIN}${password}::::::\n`);
  const keyring = await harnessService('keyring.py', ['--dir', path.join(base, 'keyring')]);
  services.push(keyring);
  const stubDir = path.join(base, 'stub');
  const stub = await harnessService('account_service_stub.py', ['--dir', stubDir]);
  services.push(stub);
  const jsonReply = (value) => ({ status: 200, headers: [['Content-Type', 'application/json']], body: JSON.stringify(value) });
  writeFileSync(
    path.join(stubDir, 'answers.json'),
    JSON.stringify({
      routes: {
        'POST /api/v1/resolve': [
          jsonReply({
            status: 'accepted',
            provider: { id: 'test', name: 'Test mail' },
            imap: { host: '127.0.0.1', port: dovecot.ready.imap, security: 'plain' },
            smtp: { host: '127.0.0.1', port: 1, security: 'plain' },
          }),
        ],
        'POST /api/v1/events': [{ status: 204, body: '' }],
        'GET /api/v1/announcements': [jsonReply([])],
      },
    }),
  );
  for (const d of ['home', 'data', 'cache']) mkdirSync(path.join(base, d));
  const dataDir = path.join(base, 'data', 'app.velomir.client');
  mkdirSync(dataDir, { mode: 0o700 });
  for (const [name, text] of Object.entries(files)) writeFileSync(path.join(dataDir, name), text, { mode: 0o600 });
  const env = {
    HOME: path.join(base, 'home'),
    XDG_DATA_HOME: path.join(base, 'data'),
    XDG_CACHE_HOME: path.join(base, 'cache'),
    DBUS_SESSION_BUS_ADDRESS: keyring.ready.address,
    KAVRIN_SERVER_URL: `http://127.0.0.1:${stub.ready.port}`,
    KAVRIN_SIEVE_PORT: String(dovecot.ready.sieve),
    NO_AT_BRIDGE: '1',
    VELOMIR_E2E: '1',
    ...extraEnv,
  };
  const doveadm = (...args) => execFileSync('doveadm', ['-c', dovecot.ready.config, ...args], { stdio: ['pipe', 'pipe', 'pipe'] }).toString();
  // Dovecot reads a new passwd file within a second or so: the first save waits for the user to exist.
  const save = async (message, folder = 'INBOX') => {
    for (let attempt = 0; ; attempt++) {
      try {
        execFileSync('doveadm', ['-c', dovecot.ready.config, 'save', '-u', user, '-m', folder], { input: message, stdio: ['pipe', 'ignore', 'pipe'] });
        return;
      } catch (err) {
        if (attempt >= 20) throw err;
        await new Promise((r) => setTimeout(r, 250));
      }
    }
  };
  let session = null;
  const start = async () => {
    session = await startSession({ env });
    await waitForApp(session.driver);
    return session.driver;
  };
  const signIn = async () => {
    const added = await invoke(session.driver, 'add_account', { email: user, password });
    if (!added.ok) throw new Error(`add_account: ${JSON.stringify(added.err)}`);
  };
  const stop = async () => {
    await session?.stop();
    session = null;
  };
  const stopAll = async () => {
    await stop();
    for (const s of services.reverse()) await s.stop();
  };
  return { base, dataDir, env, dovecot: dovecot.ready, doveadm, save, start, signIn, stop, stopAll, session: () => session };
}

// Waits for two painted frames and a moment for the compositor, then writes RESULTS/e2e-{name}.png.
/** Polls `check` every 200 ms until it gives something truthy, which it returns; fails after `limit` ms. */
export async function waitFor(what, check, limit = 20000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

/**
 * The enabled button in `scope` whose text or label is `text`, found and clicked in one step: React re-renders
 * buttons under WebDriver's handles while dialogs open.
 */
export function clickButton(driver, scope, text) {
  return driver.wait(
    () =>
      driver.executeScript(
        `const b = [...document.querySelectorAll(arguments[0])].find(
           (x) => (x.textContent.trim() === arguments[1] || x.getAttribute('aria-label') === arguments[1]) && !x.disabled);
         if (b) b.click();
         return !!b;`,
        `${scope} button`,
        text,
      ),
    10000,
    `the button ${text}`,
  );
}

export async function screenshot(driver, name) {
  await driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
  );
  await driver.sleep(1000);
  const file = path.join(RESULTS, `e2e-${name}.png`);
  writeFileSync(file, Buffer.from(await takeScreenshot(driver), 'base64'));
  return file;
}

// Without a GPU the engine paints only what changed, and the driver's screenshot waits for the next paint,
// which a still page never makes: one invisible pixel in a corner keeps changing until the picture is taken.
const KEEP_PAINTING = `
  const dot = document.createElement('div');
  dot.setAttribute('data-e2e-repaint', '');
  dot.setAttribute('aria-hidden', 'true');
  dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
  document.documentElement.appendChild(dot);
  let on = false;
  const tick = () => {
    if (!dot.isConnected) return;
    on = !on;
    dot.style.backgroundColor = on ? 'rgba(0,0,0,0.004)' : 'transparent';
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;
const STOP_PAINTING = `document.querySelectorAll('[data-e2e-repaint]').forEach((d) => d.remove());`;

export async function takeScreenshot(driver) {
  await driver.executeScript(KEEP_PAINTING);
  try {
    return await driver.takeScreenshot();
  } finally {
    await driver.executeScript(STOP_PAINTING).catch(() => {});
  }
}

// A session fails to start now and then while other sessions start on the same machine: try again.
export async function newSession(env) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startSession({ env });
    } catch (err) {
      if (attempt >= 8) throw err;
      await new Promise((r) => setTimeout(r, 5000 + Math.random() * 5000));
    }
  }
}

// The program is one instance per session bus: a new start must wait until the last one has gone.
export async function programGone() {
  const { execFileSync } = await import('node:child_process');
  for (let i = 0; i < 100; i++) {
    try {
      execFileSync('pgrep', ['-f', `^${BIN} --automation`]);
    } catch {
      return;
    }
    await new Promise((r) => setTimeout(r, 200));
  }
}

/**
 * Dovecot with one user, a private keyring and the account-service stub pointing at that Dovecot; the program
 * started on them with the account added. `seed(doveadm)` fills the mailbox before the program starts.
 * `restart(prefs)` writes preferences into the page's storage and starts the program again. `others`
 * ({address: password}) are more Dovecot users, added as accounts after the first.
 */
export async function startSeededWorld({ user, password, seed = async () => {}, prefs = {}, smtp = false, relay = false, others = {} }) {
  const { chmodSync, mkdirSync } = await import('node:fs');
  const { execFileSync } = await import('node:child_process');
  const base = tempDir('velomir-world-');
  chmodSync(base, 0o755);
  const services = [];
  const dovecot = await harnessService('dovecot.py', ['--dir', path.join(base, 'dovecot')]);
  services.push(dovecot);
  for (const [u, p] of [[user, password], ...Object.entries(others)]) writeFileSync(path.join(dovecot.ready.users, u), `${u}:{PLAIN}${p}::::::\n`);
  let config = dovecot.ready.config;
  const doveadm = (args, input) =>
    execFileSync('doveadm', ['-c', config, ...args], { input, stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'] }).toString();
  for (let attempt = 0; ; attempt++) {
    try {
      doveadm(['mailbox', 'create', '-u', user, '-s', 'Velomir-ready']);
      doveadm(['mailbox', 'delete', '-u', user, 'Velomir-ready']);
      break;
    } catch (err) {
      if (attempt >= 20) throw err;
      await new Promise((r) => setTimeout(r, 250));
    }
  }
  await seed(doveadm);
  // with smtp: aiosmtpd taking the user's password over plain loopback, its spool in smtp.spool; smtp.sizeLimit
  // is the SIZE it announces; smtp.stall ("ehlo" or "dot") is the step whose reply never comes
  const submission = smtp
    ? await harnessService('smtp_server.py', [
        '--dir', path.join(base, 'smtp'), '--user', `${user}:${password}`, '--plain-auth', '--no-starttls',
        ...(smtp.sizeLimit ? ['--size-limit', String(smtp.sizeLimit)] : []),
        ...(smtp.stall ? ['--stall', smtp.stall] : []),
      ])
    : null;
  // with relay: the program reaches Dovecot through a loopback relay, so Dovecot can stop and start again
  const imap = relay ? await tcpRelay(dovecot.ready.imap) : null;
  if (submission) services.push(submission);
  const keyring = await harnessService('keyring.py', ['--dir', path.join(base, 'keyring')]);
  services.push(keyring);
  const stubDir = path.join(base, 'stub');
  const stub = await harnessService('account_service_stub.py', ['--dir', stubDir]);
  services.push(stub);
  const json = [['Content-Type', 'application/json']];
  writeFileSync(
    path.join(stubDir, 'answers.json'),
    JSON.stringify({
      routes: {
        'POST /api/v1/resolve': [
          {
            status: 200,
            headers: json,
            body: JSON.stringify({
              status: 'accepted',
              provider: { id: 'test', name: 'Test mail' },
              imap: { host: '127.0.0.1', port: imap ? imap.port : dovecot.ready.imap, security: 'plain' },
              smtp: { host: '127.0.0.1', port: submission ? submission.ready.port : 1, security: 'plain' },
            }),
          },
        ],
        'POST /api/v1/events': [{ status: 204, body: '' }],
        'GET /api/v1/announcements': [{ status: 200, headers: json, body: '[]' }],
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
    VELOMIR_E2E: '1',
  };
  const world = { env, doveadm, smtp: submission?.ready ?? null, imap, keyringBus: keyring.ready.address, session: null, driver: null };
  world.restart = async (more = {}) => {
    if (Object.keys(more).length > 0) {
      await world.driver.executeScript(
        `const p = JSON.parse(localStorage.getItem('pelora.prefs.v1') || '{}');
         localStorage.setItem('pelora.prefs.v1', JSON.stringify({ ...p, ...arguments[0] }));`,
        more,
      );
    }
    await world.session.stop();
    await programGone();
    world.session = await newSession(env);
    world.driver = world.session.driver;
    await waitForApp(world.driver);
  };
  let running = dovecot;
  world.stopDovecot = async () => {
    await running.stop();
    running = null;
  };
  world.startDovecot = async () => {
    running = await harnessService('dovecot.py', ['--dir', path.join(base, 'dovecot')]);
    services.push(running);
    config = running.ready.config;
    imap.retarget(running.ready.imap);
  };
  world.stop = async () => {
    await world.session?.stop();
    await imap?.stop();
    for (const s of services.reverse()) await s.stop();
  };
  world.session = await newSession(env);
  world.driver = world.session.driver;
  await waitForApp(world.driver);
  for (const [email, pw] of [[user, password], ...Object.entries(others)]) {
    const added = await invoke(world.driver, 'add_account', { email, password: pw });
    if (!added.ok) throw new Error(`add_account: ${JSON.stringify(added.err)}`);
  }
  await world.restart({ lang: 'en', theme: 'light', focusedInbox: false, conversationView: false, ...prefs });
  return world;
}

export const GIF = 'R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

// Every request counts, whatever its path: nothing may reach this server while content is blocked.
export async function hitServer() {
  const hits = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      hits.push({ url: req.url, body });
      res.writeHead(200, { 'content-type': 'image/gif', 'cache-control': 'no-store' });
      res.end(Buffer.from(GIF, 'base64'));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { origin: `http://127.0.0.1:${server.address().port}`, hits, close: () => new Promise((r) => server.close(r)) };
}

// ---- windows of the X display (the run's window manager places, minimises and focuses them) ----

function x(cmd, args) {
  return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
}

// The top-level X window titled exactly `title`: its id, the client area on the screen and the
// frame's top left corner (the client less the window manager's frame extents), or null.
export function xWindow(title) {
  let info;
  try {
    info = x('xwininfo', ['-name', title]);
  } catch {
    return null;
  }
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  const id = /Window id: (0x[0-9a-f]+)/.exec(info)[1];
  const client = { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
  let left = 0;
  let top = 0;
  try {
    const extents = /=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/.exec(x('xprop', ['-id', id, '_NET_FRAME_EXTENTS']));
    if (extents) [left, top] = [Number(extents[1]), Number(extents[3])];
  } catch {
    // no frame
  }
  return { id, ...client, frame: { x: client.x - left, y: client.y - top }, viewable: /Map State: IsViewable/.test(info) };
}

// The size of the screen.
export function xScreen() {
  const info = x('xwininfo', ['-root']);
  return { width: Number(/Width: (\d+)/.exec(info)[1]), height: Number(/Height: (\d+)/.exec(info)[1]) };
}

// The window manager's record of the window: hidden (minimised) and whether it is the active one.
export function xWindowState(id) {
  const state = x('xprop', ['-id', id, '_NET_WM_STATE']);
  const active = /window id # (0x[0-9a-f]+)/.exec(x('xprop', ['-root', '_NET_ACTIVE_WINDOW']));
  return { hidden: state.includes('_NET_WM_STATE_HIDDEN'), active: !!active && Number(active[1]) === Number(id) };
}

export function xdotool(...args) {
  return x('xdotool', args.map(String));
}

// Closes the window titled `title` as a user does: the window manager is asked to close that window, as its
// title bar's button or Alt+F4 ask it, and sends the window its close request (the window's own guards run; a
// destroyed window would skip them). Asked by window id, not by a key: a key goes to whichever window has the
// focus when it arrives, and on a loaded machine it now and then did not reach the one meant.
export async function closeAsUser(title) {
  const w = await waitFor(`the window ${title}`, () => xWindow(title)?.viewable && xWindow(title));
  x('wmctrl', ['-i', '-c', w.id]);
}

// The whole screen as a PNG file.
export function screenshotScreen(file) {
  execFileSync('import', ['-window', 'root', file], { stdio: 'ignore' });
}

// Switches the driver to the window showing `url` and answers its handle, or null.
export async function switchToUrl(driver, url, limit = 20000) {
  const end = Date.now() + limit;
  while (Date.now() < end) {
    for (const handle of await driver.getAllWindowHandles()) {
      try {
        await driver.switchTo().window(handle);
        if ((await driver.getCurrentUrl()) === url) return handle;
      } catch {
        // gone meanwhile
      }
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return null;
}

// Delivers one message with doveadm. Dovecot reads a new user's passwd file within a second or so: until
// then a save fails, so it is tried again for a few seconds.
export async function saveMessage(config, user, message, folder = 'INBOX') {
  for (let attempt = 0; ; attempt++) {
    try {
      execFileSync('doveadm', ['-c', config, 'save', '-u', user, '-m', folder], { input: message, stdio: ['pipe', 'ignore', 'pipe'] });
      return;
    } catch (err) {
      if (attempt >= 20) throw err;
      await new Promise((r) => setTimeout(r, 250));
    }
  }
}

// Answers of the account-service stub (bodies are bytes written as latin-1 text).
export const stubJson = (value) => ({
  status: 200,
  headers: [['Content-Type', 'application/json']],
  body: Buffer.from(JSON.stringify(value), 'utf8').toString('latin1'),
});

export const resolveAccepted = (imapPort) =>
  stubJson({
    status: 'accepted',
    provider: { id: 'test', name: 'Test mail' },
    imap: { host: '127.0.0.1', port: imapPort, security: 'plain' },
    smtp: { host: '127.0.0.1', port: 1, security: 'plain' },
  });

export const resolveRejected = (reason) => stubJson({ status: 'rejected', reason });

// Dovecot, a private keyring and the account-service stub under `base`, each user of `users` ({address:
// password}) known to Dovecot. `answer(routes)` rewrites the stub's replies. `env` is what the program needs
// (its own home and data folders, the keyring's session bus, the stub's address, the test hooks).
export async function startMailWorld(base, users, { imapPort } = {}) {
  chmodSync(base, 0o755);
  const services = [];
  const dovecot = await harnessService('dovecot.py', ['--dir', path.join(base, 'dovecot')]);
  services.push(dovecot);
  for (const [user, password] of Object.entries(users)) {
    writeFileSync(path.join(dovecot.ready.users, user), `${user}:{PLAIN}${password}::::::\n`);
  }
  const keyring = await harnessService('keyring.py', ['--dir', path.join(base, 'keyring')]);
  services.push(keyring);
  const stubDir = path.join(base, 'stub');
  const stub = await harnessService('account_service_stub.py', ['--dir', stubDir]);
  services.push(stub);
  const answer = (routes) => writeFileSync(path.join(stubDir, 'answers.json'), JSON.stringify({ routes }));
  answer({
    'POST /api/v1/resolve': [resolveAccepted(imapPort ?? dovecot.ready.imap)],
    'POST /api/v1/events': [{ status: 204, body: '' }],
    'GET /api/v1/announcements': [stubJson([])],
  });
  const requests = () => {
    const file = path.join(stubDir, 'requests.jsonl');
    if (!existsSync(file)) return [];
    return readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
  };
  for (const d of ['home', 'data', 'cache']) mkdirSync(path.join(base, d), { recursive: true });
  const env = {
    HOME: path.join(base, 'home'),
    XDG_DATA_HOME: path.join(base, 'data'),
    XDG_CACHE_HOME: path.join(base, 'cache'),
    DBUS_SESSION_BUS_ADDRESS: keyring.ready.address,
    KAVRIN_SERVER_URL: `http://127.0.0.1:${stub.ready.port}`,
    NO_AT_BRIDGE: '1',
    VELOMIR_E2E: '1',
  };
  const stop = async () => {
    for (const s of services.reverse()) await s.stop();
  };
  return { dovecot, keyring, stub, stubDir, answer, requests, env, services, stop };
}

// A loopback relay to an IMAP port: it can hold new connections (they wait until released) and be pointed
// at another port (a Dovecot started again).
export async function tcpRelay(port) {
  let target = port;
  let held = false;
  // bytes the program has sent towards the server
  let sent = 0;
  const waiting = [];
  const sockets = new Set();
  const server = net.createServer((client) => {
    sockets.add(client);
    client.on('close', () => sockets.delete(client));
    const connect = () => {
      const up = net.connect(target, '127.0.0.1');
      sockets.add(up);
      up.on('close', () => sockets.delete(up));
      up.on('error', () => client.destroy());
      client.on('error', () => up.destroy());
      client.on('data', (d) => (sent += d.length));
      client.pipe(up);
      up.pipe(client);
    };
    if (held) waiting.push(connect);
    else connect();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: server.address().port,
    hold: () => (held = true),
    release: () => {
      held = false;
      for (const connect of waiting.splice(0)) connect();
    },
    retarget: (next) => (target = next),
    sent: () => sent,
    stop: () =>
      new Promise((r) => {
        for (const s of sockets) s.destroy();
        server.close(r);
      }),
  };
}

// The decoded text of every text part of a message.
export function decodedText(raw) {
  const script = [
    'import email, email.policy, sys',
    'm = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)',
    'print("\\n".join(p.get_content() for p in m.walk() if p.get_content_maintype() == "text"))',
  ].join('\n');
  return execFileSync('/usr/bin/python3', ['-c', script], { input: raw, encoding: 'utf8' });
}

// An RGB PNG of width × height, its rows a gradient, written by Python's zlib
export function pngImage(width, height) {
  const script = [
    'import struct, sys, zlib',
    'w, h = int(sys.argv[1]), int(sys.argv[2])',
    "chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)",
    "rows = b''.join(b'\\x00' + bytes((x * 7 + y * 3) & 255 for x in range(w * 3)) for y in range(h))",
    "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))"
      + " + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))",
  ].join('\n');
  return execFileSync('/usr/bin/python3', ['-c', script, String(width), String(height)]);
}
