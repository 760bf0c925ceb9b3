// Starts WebKitWebDriver and a session on the real executable; small helpers for the page's bridge.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, existsSync, readFileSync, watch, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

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
    try {
      await driver.quit();
    } catch {
      // the program may have ended already
    }
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
  };
  return { driver, stop };
}

// Calls through the shell's page API as the front end does; resolves to {ok: value} or {err: error}.
export function invoke(driver, command, args = {}) {
  return driver.executeScript(
    `return window.__VELOMIR__.invoke(arguments[0], arguments[1]).then((v) => ({ ok: v }), (e) => ({ err: e }));`,
    command,
    args,
  );
}

// Waits until the app page has loaded.
export async function waitForApp(driver) {
  await driver.wait(
    async () => driver.executeScript('return document.readyState === "complete" && !!window.__VELOMIR__'),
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

// A harness script from tests/harness as a child: its first line is its ready record; it stops when its
// stdin closes.
export function harnessService(script, args) {
  const child = spawn('/usr/bin/python3', ['-B', path.join(here, '..', 'harness', script), ...args], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    child.once('exit', (code) => reject(new Error(`${script} ended with ${code}`)));
    lines.once('line', (line) => {
      child.removeAllListeners('exit');
      resolve({
        ready: JSON.parse(line),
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

// The program is one instance per session bus: a new start must wait until the last one has gone.
export async function programGone() {
  for (let i = 0; i < 100; i++) {
    try {
      execFileSync('pgrep', ['-f', `^${BIN} --automation`]);
    } catch {
      return;
    }
    await new Promise((r) => setTimeout(r, 200));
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
    stop: () =>
      new Promise((r) => {
        for (const s of sockets) s.destroy();
        server.close(r);
      }),
  };
}
