// React replaces DOM nodes as it re-renders, so a handle found a moment ago can be stale by the time a test
// clicks it or reads it. A test means "the element this locator finds", so elements found through the driver
// remember their locator and position, and a command that meets a stale handle finds the element again and
// runs once more. A stale node fails a command before it acts, so nothing is done twice. Elements found
// inside another element are left as they are: their scope may be what went away.
import { WebDriver, WebElement, WebElementPromise, error } from 'selenium-webdriver';

const TRIES = 20;
const PAUSE_MS = 100;
const relocate = Symbol('relocate');
const pause = () => new Promise((r) => setTimeout(r, PAUSE_MS));

function remember(element, find) {
  element[relocate] = find;
  return element;
}

function pointTo(element, id) {
  const fresh = Promise.resolve(id);
  element.id_ = fresh;
  // a WebElementPromise answers getId from its own promise, not from id_
  element.getId = () => fresh;
}

const findElements = WebDriver.prototype.findElements;
WebDriver.prototype.findElements = async function (locator) {
  // WebKit reports a node that goes away while the search builds its handle as stale, too
  for (let attempt = 1; ; attempt++) {
    try {
      const found = await findElements.call(this, locator);
      return found.map((el, i) =>
        remember(el, async () => {
          const again = await findElements.call(this, locator);
          if (!again[i]) throw new error.StaleElementReferenceError(`no element ${i} for ${locator} any more`);
          return again[i];
        }),
      );
    } catch (err) {
      if (!(err instanceof error.StaleElementReferenceError) || attempt >= TRIES) throw err;
      await pause();
    }
  }
};

const findElement = WebDriver.prototype.findElement;
WebDriver.prototype.findElement = function (locator) {
  const first = async () => {
    const [el] = await this.findElements(locator);
    if (!el) throw new error.StaleElementReferenceError(`no element for ${locator} any more`);
    return el;
  };
  // the first search meets a node going away as findElements does; none at all stays NoSuchElementError
  const search = async () => {
    for (let attempt = 1; ; attempt++) {
      try {
        return await findElement.call(this, locator);
      } catch (err) {
        if (!(err instanceof error.StaleElementReferenceError) || attempt >= TRIES) throw err;
        await pause();
      }
    }
  };
  return new WebElementPromise(this, search().then((el) => remember(el, first)));
};

// Points the handle at its element's current node; false when it cannot be found again.
async function refresh(handle) {
  // a command sent through the promise of an element (driver.wait(...).click()) relocates that element
  const found = handle[relocate] ? handle : handle instanceof WebElementPromise ? await handle : null;
  if (!found?.[relocate]) return false;
  try {
    const id = await (await found[relocate]()).getId();
    pointTo(found, id);
    pointTo(handle, id);
  } catch (again) {
    if (!(again instanceof error.StaleElementReferenceError)) throw again;
  }
  return true;
}

// Runs `run` again while it fails on a stale handle among `handles` that can be found again.
async function retried(handles, run) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await run();
    } catch (err) {
      if (!(err instanceof error.StaleElementReferenceError) || attempt >= TRIES) throw err;
      await pause();
      let any = false;
      for (const h of handles) any = (await refresh(h)) || any;
      if (!any) throw err;
    }
  }
}

const execute = WebElement.prototype.execute_;
WebElement.prototype.execute_ = function (command) {
  return retried([this], () => execute.call(this, command));
};

// A script given a stale element fails as its arguments are read, before it runs.
for (const name of ['executeScript', 'executeAsyncScript']) {
  const original = WebDriver.prototype[name];
  WebDriver.prototype[name] = function (script, ...args) {
    const handles = args.filter((a) => a instanceof WebElement);
    return handles.length ? retried(handles, () => original.call(this, script, ...args)) : original.call(this, script, ...args);
  };
}
