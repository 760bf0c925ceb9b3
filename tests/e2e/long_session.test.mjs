// The program as a user keeps it: open for minutes, its page collecting garbage, a command answered late.
// Run on the sanitizer build (CI), this is where a fault in the web engine's teardown of its script
// contexts would end the process.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { BIN, WRAPPER, invoke, startAccountService, startSession, tempDir, waitForApp, waitForFile } from './support.mjs';

const MINUTES = 2;
const LATE_SECONDS = 15;

// Short-lived objects until the page's collector has run several times.
const COLLECT = `
  let kept = 0;
  for (let round = 0; round < 40; round++) {
    let garbage = new Array(100000);
    for (let i = 0; i < garbage.length; i++) garbage[i] = { i, text: 'x' + i };
    kept += garbage.length;
    garbage = null;
  }
  return kept;`;

test(`the program stays up for ${MINUTES} minutes with collections and a command answered ${LATE_SECONDS} s late`, async () => {
  const service = await startAccountService({
    'POST /api/v1/resolve': [{
      delay: LATE_SECONDS, status: 200, headers: [['Content-Type', 'application/json']],
      body: '{"status":"rejected","reason":"notAllowed"}',
    }],
  });
  const home = tempDir();
  const status = path.join(home, 'status');
  const s = await startSession({
    binary: WRAPPER,
    env: {
      HOME: home, XDG_DATA_HOME: path.join(home, 'data'), E2E_STATUS_FILE: status, VELOMIR_BIN: BIN,
      KAVRIN_SERVER_URL: service.url,
    },
  });
  const { driver } = s;
  try {
    await waitForApp(driver);
    const start = Date.now();
    const alive = async (when) => {
      assert.equal(existsSync(status), false, `the program ended ${when}`);
      assert.deepEqual(await invoke(driver, 'list_accounts'), { ok: [] }, when);
    };

    // The sign-in waits for the service; meanwhile the page collects and other commands answer.
    await driver.executeScript(`
      window.__e2eLate = null;
      const t0 = performance.now();
      window.__VELOMIR__.invoke('add_account', { email: 'ann@example.org', password: 'pw' })
        .then((v) => ({ ok: v }), (e) => ({ err: e }))
        .then((answer) => { window.__e2eLate = { answer, seconds: (performance.now() - t0) / 1000 }; });`);
    let late = null;
    while (!late) {
      assert.equal(await driver.executeScript(COLLECT), 4000000);
      await alive(`${Math.round((Date.now() - start) / 1000)} s in, waiting for the late answer`);
      late = await driver.executeScript('return window.__e2eLate');
      if (!late) await new Promise((r) => setTimeout(r, 2000));
    }
    assert.deepEqual(late.answer, { err: { code: 'notAllowed', message: 'notAllowed' } });
    assert.ok(late.seconds >= LATE_SECONDS - 0.5, `answered after ${late.seconds} s`);

    while (Date.now() - start < MINUTES * 60000) {
      await new Promise((r) => setTimeout(r, 10000));
      assert.equal(await driver.executeScript(COLLECT), 4000000);
      await alive(`${Math.round((Date.now() - start) / 1000)} s in`);
    }

    // and it still ends as it should
    await driver.close();
    assert.equal((await waitForFile(status)).trim(), '0');
  } finally {
    await s.stop();
    await service.stop();
  }
});
