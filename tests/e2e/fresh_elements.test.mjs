// Handles found through the driver find their element again after a re-render replaced its node.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By, error, until } from 'selenium-webdriver';

import { startSession, tempDir, waitForApp } from './support.mjs';

describe('element handles across a re-render', () => {
  let session;
  let driver;

  before(async () => {
    const home = tempDir();
    session = await startSession({ env: { HOME: home, XDG_DATA_HOME: `${home}/data` } });
    driver = session.driver;
    await waitForApp(driver);
  });
  after(() => session?.stop());

  // a fresh node with the same mark, as React leaves one after drawing a row again
  const redraw = (mark, text) =>
    driver.executeScript(
      `document.querySelectorAll('[data-fresh-test]').forEach((n) => n.remove());
       const b = document.createElement('button');
       b.dataset.freshTest = arguments[0];
       b.textContent = arguments[1];
       b.onclick = () => { window.__clicked = (window.__clicked || []).concat(arguments[1]); };
       document.body.append(b);`,
      mark,
      text,
    );
  const clicked = () => driver.executeScript('return window.__clicked || []');

  test('click, read and type through a handle whose node was replaced', async () => {
    await redraw('row', 'first');
    const located = await driver.wait(until.elementLocated(By.css('[data-fresh-test="row"]')), 5000);
    const found = await driver.findElement(By.css('[data-fresh-test="row"]'));
    const listed = (await driver.findElements(By.css('[data-fresh-test]')))[0];
    const promised = driver.findElement(By.css('[data-fresh-test="row"]'));
    await redraw('row', 'second');
    await located.click();
    await redraw('row', 'third');
    assert.equal(await found.getText(), 'third');
    await redraw('row', 'fourth');
    await listed.click();
    await redraw('row', 'fifth');
    await promised.click();
    assert.deepEqual(await clicked(), ['second', 'fourth', 'fifth']);
    // the handle passes into a script as the element it now points to
    assert.equal(await driver.executeScript('return arguments[0].textContent', located), 'fifth');
  });

  test('an element that is gone for good still fails as stale, once the tries are spent', async () => {
    await redraw('gone', 'only');
    const el = await driver.findElement(By.css('[data-fresh-test="gone"]'));
    await driver.executeScript(`document.querySelectorAll('[data-fresh-test]').forEach((n) => n.remove());`);
    await assert.rejects(el.click(), error.StaleElementReferenceError);
  });
});
