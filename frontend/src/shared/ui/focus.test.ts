import { focusReadingPaneIfLost, installLastFocusTracker, isMenuOpenOutside, lastFocused, returnFocus } from './focus';

function page(html: string) {
  document.body.innerHTML = html;
  return (sel: string) => document.querySelector<HTMLElement>(sel)!;
}

describe('focus helpers', () => {
  afterEach(() => vi.useRealTimers());

  it('returnFocus waits while the closing dialog holds the focus, then gives it back', () => {
    vi.useFakeTimers();
    const $ = page('<button id="opener">o</button><div role="dialog"><button id="inside">x</button></div>');
    $('#inside').focus();
    returnFocus($('#opener'));
    vi.advanceTimersByTime(90);
    expect(document.activeElement).toBe($('#inside'));
    $('#inside').closest('[role="dialog"]')!.remove();
    vi.advanceTimersByTime(30);
    expect(document.activeElement).toBe($('#opener'));
  });

  it('returnFocus leaves the focus where the user already moved it, and gives up after 40 more checks', () => {
    vi.useFakeTimers();
    const $ = page('<button id="opener">o</button><input id="elsewhere"><div role="dialog"><button id="inside">x</button></div>');
    $('#elsewhere').focus();
    returnFocus($('#opener'));
    expect(document.activeElement).toBe($('#elsewhere'));
    $('#inside').focus();
    returnFocus($('#opener'));
    vi.advanceTimersByTime(30 * 41);
    $('#inside').closest('[role="dialog"]')!.remove();
    vi.advanceTimersByTime(100);
    expect(document.activeElement).not.toBe($('#opener'));
  });

  it('the reading pane takes a lost focus, and a menu outside an element is seen', () => {
    const $ = page('<section data-reading-pane tabindex="-1"></section><div id="dlg"></div><div role="menu"></div>');
    (document.activeElement as HTMLElement | null)?.blur();
    focusReadingPaneIfLost();
    expect(document.activeElement).toBe($('[data-reading-pane]'));
    expect(isMenuOpenOutside($('#dlg'))).toBe(true);
    expect(isMenuOpenOutside(document.body)).toBe(false);
  });

  it('the last focus skips menus and dialogs and follows a context menu’s target', () => {
    const $ = page('<button id="row">r</button><div role="menu"><button id="item">i</button></div><ul><li role="listitem" id="li"><span id="t">t</span></li></ul>');
    const stop = installLastFocusTracker();
    $('#row').focus();
    $('#item').focus();
    expect(lastFocused()).toBe($('#row'));
    $('#t').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true }));
    expect(lastFocused()).toBe($('#li'));
    stop();
  });
});
