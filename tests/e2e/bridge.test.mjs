// What one call may carry across the bridge, and what the stores then write.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startAccountService, startSession, tempDir, waitForApp } from './support.mjs';

const ACCOUNT = {
  id: 'a1', email: 'ann@example.org', displayName: 'Ann', providerId: 'p', providerName: 'P',
  imap: { host: '127.0.0.1', port: 9, security: 'plain' }, smtp: { host: '127.0.0.1', port: 9, security: 'plain' },
  color: '#0F6CBD', signature: '',
};

// Calls with arguments made in the page (`expr` is their source), as the front end would.
function invokeWith(driver, command, expr) {
  return driver.executeScript(
    `return window.__VELOMIR__.invoke(arguments[0], ${expr}).then((v) => ({ ok: v }), (e) => ({ err: e }));`,
    command,
  );
}

// Source of an array holding arrays, `levels` deep in all.
const nested = (levels) => `(() => { let v = []; for (let i = 1; i < ${levels}; i++) v = [v]; return v; })()`;

describe('what one call may carry', () => {
  let service;
  let session;
  let driver;
  const home = tempDir();
  const data = path.join(home, 'data', 'app.velomir.client');
  const accountsFile = path.join(data, 'accounts.json');
  let env;

  before(async () => {
    service = await startAccountService({
      'POST /api/v1/resolve': [{
        status: 200, headers: [['Content-Type', 'application/json']], body: '{"status":"rejected","reason":"notAllowed"}',
      }],
    });
    mkdirSync(data, { recursive: true, mode: 0o700 });
    writeFileSync(accountsFile, JSON.stringify([ACCOUNT]));
    env = { HOME: home, XDG_DATA_HOME: path.join(home, 'data'), KAVRIN_SERVER_URL: service.url };
    session = await startSession({ env });
    driver = session.driver;
    await driver.manage().setTimeouts({ script: 60000 });
    await waitForApp(driver);
  });
  after(async () => {
    await session?.stop();
    await service?.stop();
  });

  test('arguments nest as deep as the stores read and no deeper, and are bounded in size', async () => {
    const deep = (command) => `The arguments of the command ${command} are nested more than 127 levels deep.`;
    const large = (command) => `The arguments of the command ${command} are larger than the 65 MiB one call may carry.`;
    const cases = [
      // the arguments object is the first level
      [`{ x: ${nested(126)} }`, null],
      [`{ x: ${nested(127)} }`, deep('list_accounts')],
      [`{ x: ${nested(10000)} }`, deep('list_accounts')],
      // refused in the page before it is sent
      ["{ x: 'a'.repeat(100e6) }", large('list_accounts')],
      // under the limit in UTF-16 units, over it in UTF-8 bytes: refused by the shell
      ["{ x: '\\u00e9'.repeat(36e6) }", large('list_accounts')],
    ];
    for (const [expr, refusal] of cases) {
      const answer = await invokeWith(driver, 'list_accounts', expr);
      if (refusal) assert.deepEqual(answer, { err: refusal }, expr.slice(0, 40));
      else assert.equal(answer.ok?.[0]?.id, 'a1', expr.slice(0, 40));
    }
    // the program took none of them whole and still answers
    assert.equal((await invokeWith(driver, 'list_accounts', '{}')).ok.length, 1);
  });

  test('an address longer than 254 bytes is invalid and the service is not asked', async () => {
    const asked = () => service.requests().filter((r) => r.path === '/api/v1/resolve').map((r) => JSON.parse(r.body).email);
    const local = (n) => `'${'a'.repeat(n)}'`;
    const cases = [
      // 254 bytes once trimmed: the service is asked (and refuses it)
      [`'  ' + ${local(242)} + '@EXAMPLE.ORG  '`, { err: { code: 'notAllowed', message: 'notAllowed' } }, 254],
      [`${local(243)} + '@example.org'`, { err: { code: 'invalidEmail', message: 'invalidEmail' } }, null],
      [`'a'.repeat(50e6) + '@example.org'`, { err: { code: 'invalidEmail', message: 'invalidEmail' } }, null],
    ];
    for (const [email, expected, sentLength] of cases) {
      const before = asked().length;
      assert.deepEqual(await invokeWith(driver, 'add_account', `{ email: ${email}, password: 'pw' }`), expected);
      const sent = asked().slice(before);
      assert.deepEqual(sent.map((e) => e.length), sentLength ? [sentLength] : [], email.slice(0, 40));
    }
    assert.equal(asked().at(-1), `${'a'.repeat(242)}@example.org`);
  });

  test('signatures the accounts file could not hold change nothing; those it can survive a restart', async () => {
    const saved = readFileSync(accountsFile, 'utf8');
    const update = (levels) => invokeWith(driver, 'update_account', `{ accountId: 'a1', patch: { signatures: ${nested(levels)} } }`);
    // the arguments, the patch and the signatures: as deep as the record in the file
    assert.deepEqual(await update(126), {
      err: 'The arguments of the command update_account are nested more than 127 levels deep.',
    });
    assert.deepEqual(await update(130), {
      err: 'The arguments of the command update_account are nested more than 127 levels deep.',
    });
    assert.equal(readFileSync(accountsFile, 'utf8'), saved);
    const updated = await update(125);
    assert.equal(updated.ok?.id, 'a1');

    await session.stop();
    session = await startSession({ env });
    driver = session.driver;
    await waitForApp(driver);
    const [account] = (await invokeWith(driver, 'list_accounts', '{}')).ok;
    assert.equal(account.id, 'a1');
    let depth = 0;
    for (let v = account.signatures; Array.isArray(v); v = v[0]) depth++;
    assert.equal(depth, 125);
    assert.deepEqual(readdirSync(data).filter((f) => f.includes('corrupt')), []);
  });

  test('a large answer reaches the page as the same value', async () => {
    // text that JSON escapes, and text outside ASCII and outside the basic plane
    const people = Array.from({ length: 500 }, (_, i) => ({
      id: `p${i}`, name: `سارة ${i} "Sara" \\ ${'\u2028'}`, emails: [`p${i}@example.org`], notes: 'é😀\t'.repeat(20),
    }));
    const book = { people, groups: [{ id: 'g1', name: 'الفريق', members: ['p1', 'p2'] }] };
    assert.deepEqual(await invokeWith(driver, 'save_address_book', `{ book: ${JSON.stringify(book)} }`), { ok: null });
    const answer = await invokeWith(driver, 'get_address_book', '{}');
    assert.ok(JSON.stringify(answer).length > 64 * 1024);
    assert.deepEqual(answer, { ok: book });
  });
});
