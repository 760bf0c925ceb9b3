// Save in the signature editor of the real program under Xvfb: a set of about 1.4 MB (a picture signature and
// a text one), from the click on Save until the dialog has gone, against the same update_account invoked
// straight through the bridge from the same page. Goal: at most 1.3 times.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/signature_save.mjs [BUILD_DIR] [RUNS]
import { readFileSync } from 'node:fs';
import { addAccounts, median, startServices, support } from './program_bench.mjs';

const build = process.argv[2] || 'build';
const runs = Number(process.argv[3] || 7);
const e2e = await support(build);
const { startSession, waitForApp } = e2e;
const USER = 'rana@velomir.test';

// Built in the page, just under the editor's limit of 1,433,600 bytes for the stored set: a megabyte through
// WebDriver's own arguments would cost more than the call being measured.
const BUILD_SET = `
  const picture = 'data:image/png;base64,' + 'iVBORw0KGgoAAAANSUhEUgAA'.repeat(Math.floor(1400000 / 24));
  window.__set = {
    items: [
      { id: 'sig-card', name: 'Card', html: '<p><b>Rana Saleh</b><br>Velomir</p><p><img src="' + picture + '" width="200" alt="card"></p>' },
      { id: 'sig-short', name: 'Short', html: '<p>— Rana</p>' },
    ],
    defaultNew: 'sig-card',
    defaultReply: 'sig-short',
  };
  return JSON.stringify(window.__set).length;`;
// update_account of that set straight through the bridge, timed in the page
const DIRECT = `
  const done = arguments[arguments.length - 1];
  const t0 = performance.now();
  window.__VELOMIR__.invoke('update_account', { accountId: arguments[0], patch: { signatures: window.__set } })
    .then(() => done({ ms: performance.now() - t0 }), (e) => done({ err: JSON.stringify(e) }));`;

const services = await startServices([USER]);
let session = null;
try {
  const [accountId] = await addAccounts(e2e, services.env, [USER]);
  session = await startSession({ env: services.env });
  const { driver } = session;
  await waitForApp(driver);
  await driver.manage().setTimeouts({ script: 300000 });
  console.log(`signature set: ${await driver.executeScript(BUILD_SET)} bytes of JSON`);
  const direct = async () => {
    const r = await driver.executeAsyncScript(DIRECT, accountId);
    if (r.err) throw new Error(`update_account: ${r.err}`);
    return r.ms;
  };
  await direct();
  await driver.executeScript(`localStorage.setItem('pelora.prefs.v1', JSON.stringify({ lang: 'en', theme: 'light' }));`);
  await driver.navigate().refresh();
  await waitForApp(driver);
  await driver.executeScript(BUILD_SET);
  const until = async (what, script, ...args) => {
    const end = Date.now() + 120000;
    while (!(await driver.executeScript(script, ...args))) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const clickText = (scope, text) =>
    until(
      text,
      `const b = [...document.querySelectorAll(arguments[0])].find((x) => (x.getAttribute('aria-label') || x.textContent.trim()) === arguments[1] && !x.disabled);
       if (b) b.click();
       return !!b;`,
      `${scope} button`,
      text,
    );

  const ui = [];
  const back = [];
  const straight = [];
  await clickText('header', 'Settings');
  for (let i = 0; i < runs; i++) {
    await clickText('[role="dialog"] [data-account]', 'Signatures');
    await until('the signature list', `return document.querySelectorAll('[data-sig]').length === 2`);
    // the click, the dialog's end and the settings drawer back after it, all timed in the page
    const r = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const dialog = document.querySelector('[data-sig]').closest('[role="dialog"]');
      const save = [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Save');
      const t0 = performance.now();
      let closed = 0;
      new MutationObserver((_, o) => {
        if (!closed && !document.querySelector('[data-sig]')) closed = performance.now() - t0;
        if (closed && document.querySelector('[role="dialog"] [data-account]')) {
          o.disconnect();
          done({ closed, back: performance.now() - t0 });
        }
      }).observe(document.body, { subtree: true, childList: true });
      save.click();`);
    ui.push(r.closed);
    back.push(r.back);
    straight.push(await direct());
    await until('the drawer back', `return !!document.querySelector('[role="dialog"] [data-account]')`);
  }
  const [a, b] = [median(straight), median(ui)];
  console.log(`update_account through the bridge: median ${a.toFixed(1)} ms; Save in the editor: median ${b.toFixed(1)} ms`);
  console.log(`the settings drawer back: median ${median(back).toFixed(1)} ms`);
  // each Save against the bridge call made right after it: steadier than the ratio of medians on a busy machine
  const paired = ui.map((u, i) => u / straight[i]);
  console.log(`median of the paired ratios ${median(paired).toFixed(2)}`);
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`ratio ${(b / a).toFixed(2)} (goal at most 1.3); load ${load}`);
} finally {
  await session?.stop();
  await services.stop();
}
