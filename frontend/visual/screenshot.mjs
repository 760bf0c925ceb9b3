// Screenshots of the test-only pages in Debian's chromium, to look at: `node visual/screenshot.mjs [OUT_DIR]`.
// Starts Vite's dev server on a free loopback port, one PNG per page, then stops it.
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = path.resolve(process.argv[2] || path.join(root, 'visual/out'));
const pages = ['helpers'];

const freePort = () =>
  new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });

async function waitFor(url, child) {
  for (let i = 0; i < 600; i += 1) {
    if (child.exitCode !== null) throw new Error(`vite ended with ${child.exitCode}`);
    try {
      if ((await fetch(url)).ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${url} did not answer`);
}

mkdirSync(out, { recursive: true });
const port = await freePort();
// vite itself, not an npx wrapper: killing a wrapper leaves the server running
const vite = spawn(path.join(root, 'node_modules/.bin/vite'), ['--port', String(port), '--strictPort'], {
  cwd: root,
  stdio: ['ignore', 'ignore', 'inherit'],
});
let browser;
try {
  await waitFor(`http://127.0.0.1:${port}/visual/helpers.html`, vite);
  browser = await chromium.launch({
    executablePath: process.env.VELOMIR_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 }, deviceScaleFactor: 2, locale: 'ar' });
  for (const name of pages) {
    await page.goto(`http://127.0.0.1:${port}/visual/${name}.html`);
    await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0);
    const file = path.join(out, `${name}-chromium.png`);
    await page.screenshot({ path: file, fullPage: true });
    console.log(file);
    // each box again on its own, big enough to see whether letters join
    const boxes = await page.locator('[data-shot]').all();
    for (const box of boxes) {
      const part = path.join(out, `${name}-${await box.getAttribute('data-shot')}.png`);
      await box.screenshot({ path: part });
      console.log(part);
    }
  }
} finally {
  await browser?.close();
  vite.kill('SIGTERM');
}
