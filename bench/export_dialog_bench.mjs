// The export of a folder of 10,000 messages through the folder menu's dialog (the item clicked until the
// dialog leaves its running phase) against the same export_folder invoked straight through the bridge, in
// the same run and the same program. Goal: at most 1.05 times (the dialog's progress must not slow the job).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/export_dialog_bench.mjs [BUILD_DIR] [COUNT] [RUNS]
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { addAccounts, median, pageCall, programPid, seed, startServices, support, tree } from './program_bench.mjs';

const build = process.argv[2] || 'build';
const COUNT = Number(process.argv[3] || 10000);
const RUNS = Number(process.argv[4] || 5);
const e2e = await support(build);
const { startSession, waitForApp } = e2e;
const USER = 'nadia@velomir.test';

// Straight into the folder's Maildir (doveadm save takes a process a message), indexed before the program looks.
function fillFolder(base, config, user, folder, count) {
  const dir = path.join(base, 'dovecot', 'mail', user.split('@')[0], 'Maildir', `.${folder}`, 'cur');
  mkdirSync(dir, { recursive: true });
  const stamp = Math.floor(Date.now() / 1000);
  const body = 'A line of the weekly report, long enough to look like mail.\r\n'.repeat(8);
  for (let i = 1; i <= count; i++) {
    const message =
      `From: Omar Haddad <omar@velomir.test>\r\nTo: ${user}\r\nSubject: Report ${i}\r\n` +
      `Date: Tue, 01 Dec 2026 09:00:00 +0000\r\nMessage-ID: <report-${i}@velomir.test>\r\n\r\n${body}`;
    writeFileSync(path.join(dir, `${stamp}.M${i}P1.bench:2,S`), message);
  }
  execFileSync('chown', ['-R', 'nobody:nogroup', path.join(base, 'dovecot', 'mail')]);
  execFileSync('doveadm', ['-c', config, 'force-resync', '-u', user, folder]);
  return readdirSync(dir).length;
}

// Processor time (user and system, ms) of the program and each of the engine's processes, by name; under
// "llvmpipe" that of Mesa's software GL threads in any of them, which draw the window under Xvfb.
function processorTime(pid) {
  const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString());
  const by = {};
  const add = (statFile, only) => {
    const stat = readFileSync(statFile, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    if (only && !name.startsWith(only)) return;
    const key = only ?? name;
    by[key] = (by[key] ?? 0) + ((Number(f[11]) + Number(f[12])) * 1000) / hz;
  };
  for (const p of tree(pid)) {
    try {
      add(`/proc/${p}/stat`);
      for (const t of readdirSync(`/proc/${p}/task`)) add(`/proc/${p}/task/${t}/stat`, 'llvmpipe');
    } catch {
      // ended meanwhile
    }
  }
  return by;
}
const spent = (from, to) => Object.fromEntries(Object.keys(to).map((k) => [k, to[k] - (from[k] ?? 0)]));

const messagesIn = (file) => readFileSync(file, 'latin1').match(/^From /gm)?.length ?? 0;

const services = await startServices([USER]);
try {
  const { config } = services.dovecot.ready;
  await seed(config, USER, 'INBOX', 1, 'Welcome');
  execFileSync('doveadm', ['-c', config, 'mailbox', 'create', '-u', USER, 'Reports']);
  const filed = fillFolder(services.base, config, USER, 'Reports', COUNT);
  if (filed !== COUNT) throw new Error(`${filed} messages filed`);
  const [id] = await addAccounts(e2e, services.env, [USER]);

  const out = path.join(services.base, 'out');
  mkdirSync(out);
  const dialogFile = (i) => path.join(out, `dialog-${i}.mbox`);
  const bridgeFile = (i) => path.join(out, `bridge-${i}.mbox`);
  const answers = [];
  for (let i = 0; i <= RUNS; i++) answers.push(dialogFile(i), bridgeFile(i));
  const { driver, stop, driverPid } = await startSession({
    env: { ...services.env, VELOMIR_E2E: '1', VELOMIR_E2E_DIALOGS: JSON.stringify(answers) },
  });
  try {
    await waitForApp(driver);
    await driver.manage().setTimeouts({ script: 600000 });
    // the page's own start-up and first sync first
    await driver.sleep(5000);
    await driver.wait(() => driver.executeScript(`return !!document.querySelector('[data-folder-pane] [title="Reports"]')`), 60000);

    // without a GPU the program asks for no animations; the figures differ with it
    const still = await driver.executeScript(`return matchMedia('(prefers-reduced-motion: reduce)').matches`);
    const pid = programPid(driverPid);
    // Each progress event's arrival in the page, for where the time goes: to the first event (the save
    // dialog, the session and the plan), through the batches, and from the last event to the end.
    await driver.executeScript(
      `window.__heard = [];
      window.__VELOMIR__.listen('mail-job-progress', (e) => window.__heard.push(performance.now()));`,
    );
    const heard = () => driver.executeScript('const h = window.__heard; window.__heard = []; return h;');
    const phasesOf = (t0, end, events) =>
      events.length === 0 ? null : [events[0] - t0, events.at(-1) - events[0], end - events.at(-1)];

    const throughDialog = async () => {
      // the folder menu open, outside the time
      await driver.executeScript(
        `const el = document.querySelector('[data-folder-pane] [title="Reports"]');
        el.focus();
        const r = el.getBoundingClientRect();
        el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.x + 5, clientY: r.y + 5 }));`,
      );
      await driver.wait(() => driver.executeScript(`return document.querySelectorAll('[role="menuitem"]').length > 0`), 60000, 'the folder menu');
      await heard();
      const before = processorTime(pid);
      const r = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
        const items = [...document.querySelectorAll('[role="menuitem"]')];
        const item = items.find((e) => /Export folder|تصدير المجلد/.test(e.textContent));
        if (!item) return done({ err: 'no export item' });
        let seenRunning = false;
        let t0 = 0;
        let opened = 0;
        // set by a timer queued just before the click, so it fires with the page's own pause
        let paused = 0;
        const check = () => {
          const d = document.querySelector('[role="alertdialog"]');
          if (d && !opened) opened = performance.now();
          if (d && d.querySelector('[role="progressbar"]')) seenRunning = true;
          else if (d && seenRunning) {
            observer.disconnect();
            const end = performance.now();
            done({ ms: end - t0, opening: opened - t0, pause: paused - t0, t0, end, text: d.textContent });
          }
        };
        const observer = new MutationObserver(check);
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        t0 = performance.now();
        setTimeout(() => { paused = performance.now(); }, 0);
        item.click();`,
      );
      if (r.err) throw new Error(r.err);
      const cpu = spent(before, processorTime(pid));
      const phases = phasesOf(r.t0, r.end, await heard());
      // close the dialog for the next run
      await driver.executeScript(
        `const b = [...document.querySelectorAll('[role="alertdialog"] button')].find((e) => /^(Close|إغلاق)$/.test(e.textContent.trim()));
        b && b.click();`,
      );
      await driver.wait(() => driver.executeScript(`return !document.querySelector('[role="alertdialog"]')`), 60000, 'the dialog closed');
      return { ms: r.ms, opening: r.opening, pause: r.pause, cpu, phases };
    };
    const throughBridge = async () => {
      await heard();
      const before = processorTime(pid);
      const t0 = await driver.executeScript('return performance.now()');
      const b = await pageCall(driver, 'export_folder', { accountId: id, folder: 'Reports', format: 'mbox' });
      const cpu = spent(before, processorTime(pid));
      return { ms: b.ms, cpu, phases: phasesOf(t0, t0 + b.ms, await heard()) };
    };

    const viaDialog = [];
    const viaBridge = [];
    for (let i = 0; i <= RUNS; i++) {
      const d = await throughDialog();
      if (messagesIn(dialogFile(i)) !== COUNT) throw new Error('the dialog’s export is not whole');
      rmSync(dialogFile(i));
      const b = await throughBridge();
      if (messagesIn(bridgeFile(i)) !== COUNT) throw new Error('the bridge’s export is not whole');
      rmSync(bridgeFile(i));
      if (i > 0) {
        viaDialog.push(d);
        viaBridge.push(b);
      }
    }
    const dm = median(viaDialog.map((r) => r.ms));
    const bm = median(viaBridge.map((r) => r.ms));
    const opening = median(viaDialog.map((r) => r.opening));
    const pause = median(viaDialog.map((r) => r.pause));
    const fromOpen = median(viaDialog.map((r) => r.ms - r.opening));
    const both = (of) => `${median(viaDialog.map(of)).toFixed(0)} / ${median(viaBridge.map(of)).toFixed(0)} ms`;
    const phase = (k) => both((r) => r.phases?.[k] ?? NaN);
    const cpu = (name) => both((r) => r.cpu[name] ?? 0);
    const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
    console.log(
      `export of ${COUNT} messages through the dialog: ${dm.toFixed(0)} ms / export_folder through the bridge ${bm.toFixed(0)} ms, ` +
        `ratio ${(dm / bm).toFixed(3)} (goal at most 1.05); load ${load}; ${still ? 'reduced motion' : 'with motion'}\n` +
        `  the click to the end of the zero-delay pause before the dialog opens ${pause.toFixed(0)} ms, to the dialog in the ` +
        `page ${opening.toFixed(0)} ms (5% of the bridge's time is ${(bm * 0.05).toFixed(1)} ms); from the dialog's opening to ` +
        `its end ${fromOpen.toFixed(0)} ms, ratio ${(fromOpen / bm).toFixed(3)}\n` +
        `  dialog / bridge, medians: to the first progress event ${phase(0)}, through the batches ${phase(1)}, ` +
        `from the last event to the end ${phase(2)}\n` +
        `  processor time in the timed part: the program ${cpu('velomir')}, the web process ${cpu('WebKitWebProces')}, ` +
        `of both the software GL threads ${cpu('llvmpipe')}`,
    );
  } finally {
    await stop();
  }
} finally {
  await services.stop();
}
