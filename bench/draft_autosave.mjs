// Autosave of a draft with a 25 MB attachment through the real program under Xvfb, against Dovecot behind a
// loopback relay that counts what the program sends: bytes sent per save against the stored draft's size (goal
// at most 1.05), then a quiet spell of three autosave periods with nothing changed (goal: no save, no upload).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/draft_autosave.mjs [BUILD_DIR]
//
// The sizes do not depend on the build type, so a sanitizer build gives the same figures.
import { loadavg } from 'node:os';
import { median, support } from './program_bench.mjs';

const build = process.argv[2] || 'build';
const { startSeededWorld } = await support(build);

const USER = 'writer@example.org';
const AUTOSAVE_MS = 10_000;
const FILE = Buffer.alloc(25 * 1024 * 1024);
for (let i = 0; i < FILE.length; i++) FILE[i] = (i * 2654435761) >>> 24;
const message = [
  'From: Peer <peer@example.org>', `To: ${USER}`, 'Subject: The big file', 'Message-ID: <big@example.org>',
  'Date: Mon, 14 Dec 2026 10:00:00 +0000', 'MIME-Version: 1.0', 'Content-Type: multipart/mixed; boundary="b"', '',
  '--b', 'Content-Type: text/plain; charset=utf-8', '', 'Here it is.', '',
  '--b', 'Content-Type: application/octet-stream; name="big.bin"', 'Content-Disposition: attachment; filename="big.bin"',
  'Content-Transfer-Encoding: base64', '', FILE.toString('base64').replace(/.{76}/g, '$&\r\n'), '--b--', '',
].join('\r\n');

const world = await startSeededWorld({
  user: USER,
  password: 'pw',
  relay: true,
  seed: async (doveadm) => doveadm(['save', '-u', USER, '-m', 'INBOX'], message),
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const draft = () => {
  const out = world.doveadm(['fetch', '-u', USER, 'uid size.physical', 'mailbox', 'Drafts', 'ALL']);
  const uid = /uid: (\d+)/.exec(out);
  return uid ? { uid: Number(uid[1]), size: Number(/size\.physical: (\d+)/.exec(out)[1]) } : null;
};
async function until_(what, check, limit = 120_000) {
  const end = Date.now() + limit;
  for (;;) {
    const v = check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

try {
  const driver = world.driver;
  // plain locators: the benchmarks load no driver package of their own
  const find = (locator, limit = 30000) => driver.wait(async () => (await driver.findElements(locator))[0], limit);
  const css = (s) => find({ css: s });
  // the first sync of a folder holding a 25 MB message can take a while on a loaded machine
  await (await find({ xpath: '//*[@data-row][contains(., "The big file")]' }, 180000)).click();
  await find({ xpath: '//*[not(@data-row)][normalize-space()="Here it is."]' }, 60000);
  await (await css('[data-command="forward"]')).click();
  await (await css('input[aria-label="To"]')).sendKeys('peer@example.org', ',');
  const body = await css('[data-compose-body] .ProseMirror');

  const saves = [];
  let last = null;
  for (let i = 0; i < 3; i++) {
    const before = world.imap.sent();
    // one input for the whole change: keys typed one by one on a loaded machine can straddle an autosave, and
    // the rest of them would then be saved in the quiet spell below
    await body.click();
    await driver.executeScript('document.execCommand("insertText", false, arguments[0])', `Change ${i}. `);
    const next = await until_('the next save', () => {
      const d = draft();
      return d && d.uid !== last?.uid && d;
    });
    // the upload ends before Dovecot stores the draft; a moment more for the old draft's removal
    await sleep(2000);
    saves.push({ sent: world.imap.sent() - before, size: next.size });
    last = next;
  }
  const quietFrom = world.imap.sent();
  await sleep(3 * AUTOSAVE_MS + 2000);
  const quiet = world.imap.sent() - quietFrom;
  const after = draft();

  for (const [i, s] of saves.entries()) {
    console.log(`save ${i + 1}: ${s.sent} bytes sent, draft ${s.size} bytes, ratio ${(s.sent / s.size).toFixed(3)} (goal at most 1.05)`);
  }
  const ratios = saves.map((s) => s.sent / s.size);
  console.log(
    `bytes sent per save / stored draft: median ${median(ratios).toFixed(3)} (spread ${Math.min(...ratios).toFixed(3)}–` +
      `${Math.max(...ratios).toFixed(3)}), ${(median(ratios) / 1.05).toFixed(3)} of the goal; load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`,
  );
  console.log(`nothing changed for ${(3 * AUTOSAVE_MS + 2000) / 1000} s: ${quiet} bytes sent, ${after.uid === last.uid ? 'no save' : 'a save'} (goal: no save)`);
} finally {
  await world.stop();
}
