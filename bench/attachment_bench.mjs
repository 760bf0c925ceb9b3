// Attachments and printing through the real program under Xvfb: save_attachment and open_attachment of a
// 100 MB part (to the save dialog being asked, or to the opener) next to a raw client that fetches and decodes
// the same part (UID FETCH BODY.PEEK[2]) in the same run, with the growth of the program's peak memory; and
// print_document of a 20 MB document, from the call to load-finished (the print request less its fixed delay), next to loading
// the same HTML in a plain window of the program's shell (a driver window on a loopback page server, the one
// foreign origin a test run lets it load). Goals: at most 1.2 times (peak heap at most 3 times the part)
// and at most 1.3 times.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/attachment_bench.mjs [BUILD_DIR] [PART_MB] [DOCUMENT_MB]
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { PASSWORD, RawImap, addAccounts, median, pageCall, programPid, seed, startServices, support } from './program_bench.mjs';

const build = process.argv[2] || 'build';
const PART = Number(process.argv[3] || 100) << 20;
const DOCUMENT = Number(process.argv[4] || 20) << 20;
const RUNS = 3;
const PRINT_DELAY = 250;
const e2e = await support(build);
const { startSession, waitForApp, startPageServer } = e2e;
const USER = 'huda@velomir.test';

function withAttachment(size) {
  const data = Buffer.alloc(size);
  for (let i = 0; i < size; i++) data[i] = (i * 2654435761) >>> 24;
  const b64 = data.toString('base64').replace(/.{76}/g, '$&\r\n');
  return (
    `From: Omar Haddad <omar@velomir.test>\r\nTo: ${USER}\r\nSubject: The archive\r\n` +
    'Date: Tue, 01 Dec 2026 09:00:00 +0000\r\nMessage-ID: <archive@velomir.test>\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n' +
    'The archive is attached.\r\n--b1\r\nContent-Type: application/octet-stream; name="archive.bin"\r\n' +
    'Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename="archive.bin"\r\n\r\n' +
    `${b64}\r\n--b1--\r\n`
  );
}

// The peak resident set of the program process since the last reset, in MB.
function peakMb(pid) {
  return Number(/^VmHWM:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
}
// Sets the peak back to the present resident set, so a call's peak is not one an earlier call left.
function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
  return peakMb(pid);
}

// a loaded machine lays out 20 MB of text for minutes
async function waitFor(check, limit = 900000) {
  const t = Date.now();
  while (!check()) {
    if (Date.now() - t > limit) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 2));
  }
}

const services = await startServices([USER]);
let pages;
try {
  const { config, imap: port } = services.dovecot.ready;
  await seed(config, USER, 'INBOX', 1, 'Welcome');
  execFileSync('doveadm', ['-c', config, 'save', '-u', USER, '-m', 'INBOX'], {
    input: withAttachment(PART),
    maxBuffer: 1 << 30,
  });
  const [id] = await addAccounts(e2e, services.env, [USER]);

  const saved = (i) => path.join(services.base, `saved-${i}.bin`);
  const openerLog = path.join(services.base, 'opener.log');
  const printLog = path.join(services.base, 'print.log');
  const dialogLog = path.join(services.base, 'dialogs.log');
  const html = `<!doctype html><html><body>${'<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n'.repeat(Math.ceil(DOCUMENT / 63))}</body></html>`;
  pages = await startPageServer({ '/document.html': html });
  const env = {
    ...services.env,
    VELOMIR_E2E: '1',
    VELOMIR_E2E_DIALOGS: JSON.stringify(Array.from({ length: RUNS + 1 }, (_, i) => saved(i))),
    VELOMIR_E2E_OPENER_LOG: openerLog,
    VELOMIR_E2E_PRINT_LOG: printLog,
    VELOMIR_E2E_DIALOG_LOG: dialogLog,
    VELOMIR_E2E_FOREIGN_ORIGIN: pages.origin,
  };
  const { driver, stop, driverPid } = await startSession({ env });
  try {
    await waitForApp(driver);
    await driver.manage().setTimeouts({ script: 900000, pageLoad: 900000 });
    const pid = programPid(driverPid);
    await driver.sleep(3000);
    const message = await e2e.invoke(driver, 'get_message', { accountId: id, folder: 'INBOX', uid: 2 });
    if (message.err) throw new Error(`get_message: ${JSON.stringify(message.err)}`);
    const a = message.ok.attachments[0];
    const attachment = { id: a.id, filename: a.filename, mimeType: a.mimeType };

    const raw = await RawImap.open(port);
    await raw.command(`LOGIN ${USER} "${PASSWORD}"`);
    await raw.command('SELECT INBOX');
    const rawPart = async () => {
      const t = performance.now();
      const r = await raw.command(`UID FETCH 2 BODY.PEEK[${a.id}]`, { keep: true });
      const bytes = Buffer.from(r.literals.toString('latin1'), 'base64');
      if (bytes.length !== PART) throw new Error(`raw client: ${bytes.length} bytes decoded`);
      return performance.now() - t;
    };

    const report = (what, page, floor, goal) => {
      const p = median(page);
      const f = median(floor);
      console.log(`${what}: ${p.toFixed(0)} ms / raw fetch and decode ${f.toFixed(0)} ms, ratio ${(p / f).toFixed(2)} (goal at most ${goal})`);
    };
    for (const cmd of ['save_attachment', 'open_attachment']) {
      const page = [];
      const floor = [];
      const growths = [];
      for (let i = 0; i <= RUNS; i++) {
        const before = resetPeak(pid);
        rmSync(dialogLog, { force: true });
        const start = process.hrtime.bigint();
        const p = await pageCall(driver, cmd, { accountId: id, folder: 'INBOX', uid: 2, attachment });
        const growth = peakMb(pid) - before;
        if (cmd === 'save_attachment') {
          if (statSync(saved(i)).size !== PART) throw new Error('the saved file is not the part');
          // the dialog is asked once the part is fetched and decoded; writing the file after it is the user's wait
          // on the disk, which the raw client does not do either (the seam logs the monotonic clock node reads)
          p.ms = Number(BigInt(readFileSync(dialogLog, 'utf8').trim().split('\n')[0]) - start) / 1e6;
        }
        const f = await rawPart();
        if (i > 0) {
          page.push(p.ms);
          floor.push(f);
          growths.push(growth);
        }
      }
      report(`${cmd} of a ${(PART / (1 << 20)).toFixed(0)} MB part`, page, floor, '1.20');
      const g = median(growths);
      console.log(
        `  the program's peak resident set grew ${g.toFixed(0)} MB during the call = ${((g * (1 << 20)) / PART).toFixed(2)} x the part ` +
          `(median; each: ${growths.map((x) => x.toFixed(0)).join(', ')} MB)`,
      );
    }
    raw.close();

    // print_document: the call until the print window asks to print (after its load-finished), against a
    // plain window of the engine loading the same file
    const printed = [];
    const plain = [];
    const main = await driver.getWindowHandle();
    for (let i = 0; i <= RUNS; i++) {
      rmSync(printLog, { force: true });
      const t0 = performance.now();
      const answer = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
        window.__VELOMIR__.invoke('print_document', { html: arguments[0], title: 'Document' })
          .then(() => done({}), (e) => done({ err: String((e && (e.message || e.code)) || e) }));`,
        html,
      );
      if (answer.err) throw new Error(`print_document: ${answer.err}`);
      await waitFor(() => existsSync(printLog) && readFileSync(printLog, 'utf8').includes('print-'));
      // the print request follows load-finished by the system's fixed 250 ms
      const p = performance.now() - t0 - PRINT_DELAY;
      await driver.switchTo().newWindow('window');
      const t1 = performance.now();
      await driver.get(`${pages.origin}/document.html`);
      const f = performance.now() - t1;
      await driver.close();
      await driver.switchTo().window(main);
      if (i > 0) {
        printed.push(p);
        plain.push(f);
      }
    }
    const pm = median(printed);
    const fm = median(plain);
    const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
    console.log(`print_document of ${(DOCUMENT / (1 << 20)).toFixed(0)} MB to the print request: ${pm.toFixed(0)} ms / a plain window loading it ${fm.toFixed(0)} ms, ratio ${(pm / fm).toFixed(2)} (goal at most 1.30); load ${load}`);
  } finally {
    await stop();
  }
} finally {
  await pages?.close();
  await services.stop();
}
