// The message list draws only the items in its scroll box plus a margin each way; the rest is padding of the
// list's height so the scroll bar, paging at the end and the rows' places stay those of the whole list.
// Heights are measured as items are drawn; an item never drawn counts as the average of its kind seen so far.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { afterPaint } from '../../shared/ui/after_paint';

export type ItemKind = 'heading' | 'row' | 'child';

export interface WindowItem {
  key: string;
  kind: ItemKind;
}

/** Guesses until one of the kind was measured: a roomy row, a compact row, a heading. */
const FIRST_GUESS: Record<ItemKind, [roomy: number, compact: number]> = {
  heading: [30, 30],
  row: [76, 44],
  child: [58, 36],
};

/** No scroll box shows more than the window: its height, not the box's, which follows the content while nothing
 * bounds it and is 0 in an engine without layout. A short box draws a few rows more. */
const windowHeight = () => (typeof window === 'undefined' ? 800 : window.innerHeight);

export interface ListWindow {
  start: number;
  end: number;
  /** Scrolls the item at `index` into view and draws it; `then` gets its element once it is drawn. */
  reveal: (index: number, then?: (el: HTMLElement) => void) => void;
  onScroll: () => void;
}

export function useListWindow(
  scrollRef: RefObject<HTMLElement | null>,
  listRef: RefObject<HTMLElement | null>,
  items: readonly WindowItem[],
  compact: boolean,
  marginPx = 800,
): ListWindow {
  const heights = useRef(new Map<string, number>());
  const sums = useRef<Record<ItemKind, [total: number, count: number]>>({ heading: [0, 0], row: [0, 0], child: [0, 0] });
  const [view, setView] = useState(() => ({ top: 0, height: windowHeight() }));
  const [, remeasured] = useState(0);
  const pending = useRef<{ key: string; then?: (el: HTMLElement) => void } | null>(null);
  const fillLater = useRef(false);
  // a list drawn afresh (a search's results, another folder) draws the rows in view first and its margin once
  // that frame is painted: the new rows cost as much to make as they are many
  const drewBefore = useRef(false);
  const margin = drewBefore.current ? marginPx : 0;

  // a change of density changes every row's height
  const density = useRef(compact);
  if (density.current !== compact) {
    density.current = compact;
    heights.current.clear();
    sums.current = { heading: [0, 0], row: [0, 0], child: [0, 0] };
  }

  const layout = () => {
    const guesses = {} as Record<ItemKind, number>;
    for (const kind of ['heading', 'row', 'child'] as const) {
      const [total, count] = sums.current[kind];
      guesses[kind] = count > 0 ? total / count : FIRST_GUESS[kind][compact ? 1 : 0];
    }
    const at = new Array<number>(items.length + 1);
    at[0] = 0;
    for (let i = 0; i < items.length; i++) at[i + 1] = at[i]! + (heights.current.get(items[i]!.key) ?? guesses[items[i]!.kind]);
    return at;
  };
  const offsets = layout();

  // the list may sit below bars inside the scroll box
  const listTop = listRef.current && scrollRef.current ? listRef.current.offsetTop - scrollRef.current.offsetTop : 0;
  const height = view.height;
  const range = (at: readonly number[], margin = marginPx): [number, number] => {
    const from = view.top - listTop - margin;
    const to = view.top - listTop + height + margin;
    let first = 0;
    while (first < items.length && at[first + 1]! <= from) first++;
    let last = first;
    while (last < items.length && at[last]! < to) last++;
    return [first, last];
  };
  const [start, end] = range(offsets, margin);

  // the same view again draws nothing again
  const look = useCallback((top: number) => {
    const height = windowHeight();
    setView((old) => (old.top === top && old.height === height ? old : { top, height }));
  }, []);
  const onScroll = useCallback(() => {
    const el = scrollRef.current;
    if (el) look(el.scrollTop);
  }, [scrollRef, look]);

  useEffect(() => {
    window.addEventListener('resize', onScroll);
    return () => window.removeEventListener('resize', onScroll);
  }, [onScroll]);

  // measure what was drawn, and pad the list to the whole list's height before the engine paints; draw again
  // only when a height really changed (an engine without layout measures 0). The padding is set here alone, so it
  // is always that of the latest heights.
  useLayoutEffect(() => {
    const list = listRef.current;
    drewBefore.current = !!list && end > start;
    if (!list) return;
    let changed = false;
    for (const el of list.querySelectorAll<HTMLElement>(':scope > [data-key]')) {
      const h = el.getBoundingClientRect().height;
      if (h <= 0) continue;
      const key = el.dataset.key!;
      const kind = (el.dataset.kind ?? 'row') as ItemKind;
      const old = heights.current.get(key);
      if (old !== undefined && Math.abs(old - h) < 0.5) continue;
      heights.current.set(key, h);
      const sum = sums.current[kind];
      if (old === undefined) sums.current[kind] = [sum[0] + h, sum[1] + 1];
      else sums.current[kind] = [sum[0] + h - old, sum[1]];
      changed = true;
    }
    // new heights that only move the padding need no second drawing: the rows drawn still cover the view. Rows
    // missing only from the margin beyond the view are drawn after this frame is painted, so a change that makes
    // every row shorter paints once before the margin fills up again
    const at = changed ? layout() : offsets;
    const [first, last] = changed || margin !== marginPx ? range(at) : [start, end];
    if (first < start || last > end) {
      const [seenFirst, seenLast] = range(at, 0);
      if (seenFirst < start || seenLast > end) remeasured((n) => n + 1);
      else if (!fillLater.current) {
        fillLater.current = true;
        afterPaint(() => {
          fillLater.current = false;
          remeasured((n) => n + 1);
        });
      }
    }
    list.style.paddingBlockStart = `${at[start]!}px`;
    list.style.paddingBlockEnd = `${at[items.length]! - at[end]!}px`;
    const wanted = pending.current;
    if (wanted) {
      const el = list.querySelector<HTMLElement>(`:scope > [data-key="${CSS.escape(wanted.key)}"]`);
      // drawn by now, or gone from the list: either way nothing is left to wait for
      pending.current = null;
      if (el) {
        el.scrollIntoView?.({ block: 'nearest' });
        wanted.then?.(el);
      }
    }
  });

  const reveal = (index: number, then?: (el: HTMLElement) => void) => {
    const item = items[index];
    const el = scrollRef.current;
    if (!item) return;
    const shown = listRef.current?.querySelector<HTMLElement>(`:scope > [data-key="${CSS.escape(item.key)}"]`);
    if (shown) {
      shown.scrollIntoView?.({ block: 'nearest' });
      then?.(shown);
      return;
    }
    pending.current = { key: item.key, then };
    const top = view.top;
    const shows = el && el.clientHeight > 0 ? Math.min(el.clientHeight, height) : height;
    const itemTop = offsets[index]! + listTop;
    const itemBottom = offsets[index + 1]! + listTop;
    let next = top;
    if (itemTop < top) next = itemTop;
    else if (itemBottom > top + shows) next = itemBottom - shows;
    if (el) el.scrollTop = next;
    look(next);
  };

  return { start, end, reveal, onScroll };
}
