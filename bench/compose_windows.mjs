// Compose windows through the real program under Xvfb, two measures in one run:
// 1. compose_open of a 64 MiB message from the main window and compose_take of it in the new window
//    (time and the program's peak memory), against e2e_echo of the same 64 MiB from the main window, which
//    carries the text through the bridge in and out once. Goal: at most 1.3 times the echo.
// 2. From compose_open of an everyday message (a few kilobytes) to the new page's first compose_take, against
//    the main window's own page start (a reload until its first call has answered). Goal: at most 1.2 times.
//    The 64 MiB transfer is the first measure's; here it would hide the window's start.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/compose_windows.mjs [BUILD_DIR] [RUNS]
//
// The new page takes its message as it starts: that take is timed inside the page by a script of the test run
// that watches the bridge, and its answer's arrival is read on the shared wall clock, so the driver's switching
// between windows is not counted. The main window's start is read from its own navigation timing (the load
// event's end) plus one call's round trip.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { median, support } from './program_bench.mjs';

const build = process.argv[2] || 'build';
const runs = Number(process.argv[3] || 5);
const e2e = await support(build);
const { startSession, switchToUrl, tempDir, waitForApp } = e2e;

// The composer's page takes its message as it starts. Run before the page's own code, this times each
// compose_take there, from the call to its answer read, and keeps the message's length and when it arrived.
const WATCH_TAKES = `(function () {
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velomir;
  if (!h) return;
  var post = h.postMessage.bind(h);
  window.__benchTakes = [];
  h.postMessage = function (message) {
    var t = performance.now();
    var answer = post(message);
    if (message && message.cmd === 'compose_take') answer.then(function (a) {
      var envelope = typeof a === 'string' ? JSON.parse(a) : a;
      var s = envelope && envelope.ok;
      var end = performance.now();
      window.__benchTakes.push({ ms: end - t, at: performance.timeOrigin + end, length: typeof s === 'string' ? s.length : -1 });
    }, function () {});
    return answer;
  };
})();`;

const home = tempDir('velomir-bench-compose-');
const { driver, stop } = await startSession({
  env: { HOME: home, XDG_DATA_HOME: path.join(home, 'data'), VELOMIR_E2E: '1', VELOMIR_E2E_PAGE_SCRIPT: WATCH_TAKES },
});

// The program's own process (not the web processes): its peak resident memory, reset before each measure.
const pid = execFileSync('pgrep', ['-n', '-f', `^${process.env.VELOMIR_BIN} --automation`], { encoding: 'utf8' }).trim();
const resetPeak = () => writeFileSync(`/proc/${pid}/clear_refs`, '5');
const peakMiB = () => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

const call = (script) => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  (async () => { ${script} })().then((v) => done({ ok: v }), (e) => done({ err: String(e && (e.message || e.code || e)) }));`);
const must = (answer) => {
  if (answer.err) throw new Error(answer.err);
  return answer.ok;
};

try {
  await waitForApp(driver);
  const main = await driver.getWindowHandle();
  await driver.executeScript(`window.__benchState = '{"v":1,"compose":"' + 'x'.repeat(${64 * 1024 * 1024 - 20}) + '"}';`);

  const SMALL = '{"v":1,"compose":"' + 'x'.repeat(4000) + '"}';
  await driver.executeScript(`window.__smallState = ${JSON.stringify(SMALL)};`);

  // compose_open from the main window, compose_take in the new one, the new window closed again
  const handOff = async (id, stateExpr, length) => {
    const [t0, open] = must(await call(`
      const t0 = Date.now();
      await window.__VELOMIR__.invoke('compose_open', { id: '${id}', title: 'bench', state: ${stateExpr} });
      return [t0, Date.now() - t0];`));
    await switchToUrl(driver, `pelora://app/index.html?compose=${id}`);
    await waitForApp(driver);
    // the page's own take, as the bridge answered it
    let taken = [];
    await driver.wait(async () => {
      taken = await driver.executeScript('return window.__benchTakes');
      return taken.length > 0;
    }, 240000, 'the page took its message');
    const { ms: take, at: took, length: got } = taken[0];
    if (got !== length) throw new Error(`the hand-off lost bytes: ${got} of ${length}`);
    // closed after the script has answered, or the driver loses the answer with the window
    await driver.executeScript('setTimeout(() => window.__VELOMIR__.invoke("compose_close", {})); return true');
    await driver.switchTo().window(main);
    await driver.wait(async () => (await driver.getAllWindowHandles()).length === 1, 20000);
    return { t0, open, took, take };
  };

  const echo = [];
  const echoPeak = [];
  const hand = [];
  const handPeak = [];
  const opened = [];
  const started = [];
  for (let i = 0; i < runs; i++) {
    // the echo: in and out of the bridge once
    resetPeak();
    echo.push(must(await call(`
      const t0 = performance.now();
      const back = await window.__VELOMIR__.invoke('e2e_echo', { text: window.__benchState });
      if (back.length !== window.__benchState.length) throw new Error('the echo lost bytes');
      return performance.now() - t0;`)));
    echoPeak.push(peakMiB());

    // the hand-off: parked by the main window, taken by the new one
    resetPeak();
    const big = await handOff(`bench${i}`, 'window.__benchState', 64 * 1024 * 1024);
    hand.push(big.open + big.take);
    handPeak.push(peakMiB());
    const small = await handOff(`small${i}`, 'window.__smallState', SMALL.length);
    opened.push(small.took - small.t0);

    // the main window's own start: a reload until its first call has answered
    const r0 = await driver.executeScript('const t = Date.now(); setTimeout(() => location.reload()); return t;');
    await new Promise((r) => setTimeout(r, 200));
    await waitForApp(driver);
    started.push(must(await call(`
      const nav = performance.getEntriesByType('navigation')[0];
      const t = performance.now();
      await window.__VELOMIR__.invoke('list_accounts', {});
      return performance.timeOrigin + nav.loadEventEnd - ${r0} + (performance.now() - t);`)));
    await driver.executeScript(`window.__benchState = '{"v":1,"compose":"' + 'x'.repeat(${64 * 1024 * 1024 - 20}) + '"}';
      window.__smallState = ${JSON.stringify(SMALL)};`);
  }

  const [e, h, o, s] = [median(echo), median(hand), median(opened), median(started)];
  console.log(`64 MiB hand-off (compose_open + compose_take): ${h.toFixed(0)} ms, peak ${median(handPeak).toFixed(0)} MiB`);
  console.log(`64 MiB echo through the bridge:              ${e.toFixed(0)} ms, peak ${median(echoPeak).toFixed(0)} MiB`);
  console.log(`ratio ${(h / e).toFixed(2)} (goal at most 1.3)`);
  console.log(`compose_open to the new page's compose_take (4 KB): ${o.toFixed(0)} ms`);
  console.log(`main window page start to its first answer: ${s.toFixed(0)} ms`);
  console.log(`ratio ${(o / s).toFixed(2)} (goal at most 1.2)`);
} finally {
  await stop();
}
