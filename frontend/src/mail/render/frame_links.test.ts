// @vitest-environment jsdom
import { describe, expect, test, vi } from 'vitest';
import { frameHeight, handleLinkEvent, watchFrameDocument } from './frame_links';
import { renderMessageBody } from './render_message_body';

function docOf(html: string) {
  return new DOMParser().parseFromString(html, 'text/html');
}

describe('links inside the frame', () => {
  const doc = docOf(
    '<a id="h" href="https://x.test/a"><b id="inner">bold</b></a><a id="m" href="MAILTO:sara@x.test">m</a>' +
      '<a id="f" href="#part">f</a><a id="j" href="javascript:alert(1)">j</a><a id="t" href="ftp://x.test">t</a>' +
      '<a id="n">no href</a><map><area id="ar" href="https://x.test/area"></map>',
  );
  test.each([
    ['click', 0, 'inner', true, 'https://x.test/a'],
    ['click', 0, 'm', true, 'MAILTO:sara@x.test'],
    ['click', 0, 'f', true, null],
    ['click', 0, 'j', true, null],
    ['click', 0, 't', true, null],
    ['click', 0, 'n', false, null],
    ['click', 0, 'ar', true, 'https://x.test/area'],
    ['auxclick', 1, 'h', true, 'https://x.test/a'],
    ['auxclick', 1, 'j', true, null],
    ['auxclick', 2, 'h', false, null],
  ])('%s button %i on #%s: cancelled %s, opens %s', (type, button, id, cancelled, opened) => {
    const open = vi.fn();
    const event = new MouseEvent(type, { button, bubbles: true, cancelable: true });
    doc.getElementById(id)!.addEventListener(type, (e) => handleLinkEvent(e as MouseEvent, open), { once: true });
    doc.getElementById(id)!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(cancelled);
    expect(open.mock.calls).toEqual(opened ? [[opened]] : []);
  });

  test('a watched document hands clicks and middle clicks over until it is stopped', () => {
    const d = docOf(renderMessageBody({ html: '<a href="https://x.test/a">a</a>', text: null }, false).doc);
    const open = vi.fn();
    const stop = watchFrameDocument(d, () => {}, open);
    const a = d.querySelector('a')!;
    a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    a.dispatchEvent(new MouseEvent('auxclick', { button: 1, bubbles: true, cancelable: true }));
    stop();
    a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    expect(open).toHaveBeenCalledTimes(2);
  });
});

describe('measuring', () => {
  test('an empty document is at least 60 px high', () => {
    expect(frameHeight(docOf(renderMessageBody({ html: '', text: null }, false).doc))).toBe(60);
  });
  test('named elements do not shadow the document root', () => {
    const d = docOf('<img name="body"><img name="documentElement"><form name="querySelectorAll"></form>');
    const root = d.querySelector('html');
    const spy = vi.spyOn(Element.prototype, 'scrollHeight', 'get').mockImplementation(function (this: Element) {
      return this === root ? 480 : 7;
    });
    expect(frameHeight(d)).toBe(480);
    const heights: number[] = [];
    expect(() => watchFrameDocument(d, (h) => heights.push(h), () => {})()).not.toThrow();
    expect(heights).toEqual([480]);
    spy.mockRestore();
  });
});
