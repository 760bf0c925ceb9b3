// Starts WebKitWebDriver and a session on the real executable; small helpers for the page's bridge.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, existsSync, readFileSync, watch, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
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
