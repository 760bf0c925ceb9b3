// The engine facts that the front end's tables rest on (Node's and chromium's ICU), checked inside the real
// program: the helpers themselves are bundled and run in its page, under a C locale, as a user's desktop may be.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { startSession, tempDir, waitForApp } from './support.mjs';

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../frontend');

// One script of the facts module and what it imports, built with the front end's own Vite.
async function bundleFacts() {
  const { build } = await import(pathToFileURL(createRequire(path.join(frontend, 'package.json')).resolve('vite')));
  const outDir = tempDir('velomir-facts-');
  await build({
    root: frontend,
    configFile: false,
    logLevel: 'error',
    build: {
      outDir,
      emptyOutDir: true,
      minify: false,
      lib: {
        entry: path.join(frontend, 'src/testing/engine_facts.ts'),
        formats: ['iife'],
        name: 'velomirFacts',
        fileName: () => 'facts.js',
      },
    },
  });
  return readFileSync(path.join(outDir, 'facts.js'), 'utf8');
}

describe('engine facts in the real program', () => {
  let session;
  let facts;
  let problems;

  before(async () => {
    const script = await bundleFacts();
    const home = tempDir();
    session = await startSession({
      env: { HOME: home, XDG_DATA_HOME: path.join(home, 'data'), LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', LANGUAGE: '' },
    });
    await waitForApp(session.driver);
    [facts, problems] = await session.driver.executeScript(
      `${script}\nconst f = velomirFacts.engineFacts(); return [f, velomirFacts.engineFactProblems(f)];`,
    );
  });
  after(async () => {
    await session?.stop();
  });

  test('the page runs under the C locale and still collates Arabic first', async () => {
    assert.match(facts.defaultLocale, /^ar/);
    assert.deepEqual(facts.folders, ['ملفات', 'alpha', 'Éclair', 'Zeta']);
  });

  test('Arabic-Indic digits and separators, and the six Arabic plural categories', () => {
    assert.equal(facts.numbers.ar, '١٬٢٣٤٬٥٦٧');
    assert.equal(facts.numbers.sizeAr, '١٫٥ ك.ب');
    assert.deepEqual(facts.plurals.map((p) => p.category), ['zero', 'one', 'two', 'few', 'many', 'other']);
  });

  test('the space before AM/PM becomes a no-break space', () => {
    for (const { full, when } of facts.when) {
      assert.match(full, /[ \u202F](PM|م)$/u);
      assert.match(when, /\u00A0(PM|م)$/u);
    }
  });

  test('windows-1256 decodes and newBookId draws on crypto.randomUUID', () => {
    assert.equal(facts.windows1256, 'السلام عليكم');
    assert.equal(facts.bookId.hasRandomUUID, true);
    assert.match(facts.bookId.id, /^p-[0-9a-f]{12}$/);
  });

  test('every fact the tables assume holds', () => {
    assert.deepEqual(problems, []);
  });
});
