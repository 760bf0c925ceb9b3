import { act, fireEvent, screen } from '@testing-library/react';
import { createToastBus } from '../i18n/toast_bus';
import { renderWithStore } from '../testing/render_app';
import { AppToaster, secondsLeft } from './toaster';

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

function toaster() {
  const bus = createToastBus();
  const clock = { now: 1_000_000 };
  const h = renderWithStore(<AppToaster bus={bus} now={() => clock.now} />);
  const tick = (ms: number) => {
    clock.now += ms;
    return advance(ms);
  };
  return { ...h, bus, clock, tick };
}

// Fluent times a toast with a CSS animation on a span and closes it when the animation ends.
const toasts = () => [...document.querySelectorAll<HTMLElement>('.fui-Toaster .fui-ToastContainer')];
const titleOf = (t: HTMLElement) => t.querySelector('.fui-ToastTitle')!.textContent;
const titles = () => toasts().map(titleOf);
const timer = (title: string) => toasts().find((t) => titleOf(t) === title)!.querySelector<HTMLElement>('[data-timer-status]')!;

describe('toaster', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows three toasts at a time; the fourth when one goes', () => {
    const { store, bus, clock } = toaster();
    const pending = (id: string) => ({ id, accountId: 'a', compose: {} as never, deadline: clock.now + 30000 });
    act(() => store.setState({ pendingSends: [pending('p1'), pending('p2'), pending('p3')] }));
    act(() => bus.emit({ title: 'four', intent: 'success' }));
    expect(titles()).toHaveLength(3);
    expect(titles()).not.toContain('four');
    act(() => store.setState({ pendingSends: [pending('p2'), pending('p3')] }));
    advance(1000);
    expect(titles()).toHaveLength(3);
    expect(titles()).toContain('four');
  });

  it.each([
    ['a notice with an action', { title: 'n', action: { label: 'Undo', run: () => {} } }, '10000ms'],
    ['an error', { title: 'n', intent: 'error' as const }, '8000ms'],
    ['a success', { title: 'n', intent: 'success' as const }, '4000ms'],
  ])('%s stays %s', (_name, notice, duration) => {
    const { bus } = toaster();
    act(() => bus.emit(notice));
    expect(timer('n').style.animationDuration).toBe(duration);
  });

  it.each([
    ['ar', 'right'],
    ['en', 'left'],
  ])('in %s the toasts sit at the bottom %s', (lang, side) => {
    const { bus, state } = toaster();
    act(() => state().setPrefs({ lang: lang as 'ar' | 'en' }));
    act(() => bus.emit({ title: 'n' }));
    const box = document.querySelector<HTMLElement>('.fui-Toaster')!;
    expect(box.dataset.toasterPosition).toBe('bottom-start');
    expect(box.style[side as 'left' | 'right']).not.toBe('');
    expect(box.style.bottom).not.toBe('');
  });

  it('a notice waits while the focus is inside it, and its action runs', () => {
    const { bus } = toaster();
    const run = vi.fn();
    act(() => bus.emit({ title: 'moved', body: 'to Archive', action: { label: 'Undo', run } }));
    const button = screen.getByRole('button', { name: 'Undo' });
    expect(timer('moved').dataset.timerStatus).toBe('running');
    act(() => button.focus());
    expect(timer('moved').dataset.timerStatus).toBe('paused');
    fireEvent.click(button);
    expect(run).toHaveBeenCalledTimes(1);
    act(() => {
      button.blur();
      fireEvent.focusOut(button, { relatedTarget: document.body });
    });
    expect(timer('moved').dataset.timerStatus).toBe('running');
  });

  it('counts a 5 s undo-send delay down 5 to 1, never 0, and goes with its pending send', () => {
    const { store, clock, tick } = toaster();
    const deadline = clock.now + 5000;
    act(() => store.setState({ pendingSends: [{ id: 'p1', accountId: 'a', compose: {} as never, deadline }] }));
    const seen: string[] = [];
    for (let i = 0; i < 24; i++) {
      seen.push(titles()[0]!);
      tick(250);
    }
    expect([...new Set(seen)]).toEqual(['٥', '٤', '٣', '٢', '١'].map((n) => `الإرسال خلال ${n} ث…`));
    // no time-out: the countdown stays until its send goes
    expect(toasts()[0]!.querySelector('[data-timer-status]')?.getAttribute('style') ?? '').not.toMatch(/animation-duration: \d/);
    act(() => store.setState({ pendingSends: [] }));
    tick(1000);
    expect(titles()).toEqual([]);
  });

  it('two sends show two countdowns; Undo takes back its own at once', () => {
    const { store, clock } = toaster();
    const pending = (id: string) => ({ id, accountId: 'a', compose: { subject: id } as never, deadline: clock.now + 10000 });
    act(() => store.setState({ pendingSends: [pending('p1'), pending('p2')] }));
    const undo = screen.getAllByRole('button', { name: 'التراجع عن الإرسال' });
    expect(undo).toHaveLength(2);
    fireEvent.click(undo[1]!);
    advance(1000);
    expect(store.getState().pendingSends.map((p) => p.id)).toEqual(['p1']);
    expect(store.getState().compose).toMatchObject({ subject: 'p2' });
    expect(screen.getAllByRole('button', { name: 'التراجع عن الإرسال' })).toHaveLength(1);
  });

  it.each([
    [5000, 5],
    [4001, 5],
    [4000, 4],
    [1, 1],
    [0, 1],
    [-3000, 1],
  ])('%d ms before the deadline reads %d', (ms, n) => {
    expect(secondsLeft(ms, 0)).toBe(n);
  });
});
