// The message list draws only the items in its scroll box plus a margin each way; the rest is padding of the
// list's height so the scroll bar, paging at the end and the rows' places stay those of the whole list.
// Heights are measured as items are drawn; an item never drawn counts as the average of its kind seen so far.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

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

export interface ListWindow {
  start: number;
  end: number;
  padBefore: number;
  padAfter: number;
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
  const [view, setView] = useState({ top: 0, height: 0 });
  const [, remeasured] = useState(0);
  const pending = useRef<{ key: string; then?: (el: HTMLElement) => void } | null>(null);

  // a change of density changes every row's height
  useEffect(() => {
    heights.current.clear();
    sums.current = { heading: [0, 0], row: [0, 0], child: [0, 0] };
  }, [compact]);

  const guess = (kind: ItemKind) => {
    const [total, count] = sums.current[kind];
    return count > 0 ? total / count : FIRST_GUESS[kind][compact ? 1 : 0];
  };
  const offsets = new Array<number>(items.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < items.length; i++) offsets[i + 1] = offsets[i]! + (heights.current.get(items[i]!.key) ?? guess(items[i]!.kind));

  // the list may sit below bars inside the scroll box; a box taller than the window (nothing bounds its
  // height) shows at most the window
  const listTop = listRef.current && scrollRef.current ? listRef.current.offsetTop - scrollRef.current.offsetTop : 0;
  const innerHeight = typeof window === 'undefined' ? 800 : window.innerHeight;
  const height = view.height > 0 ? Math.min(view.height, innerHeight) : innerHeight;
  const from = view.top - listTop - marginPx;
  const to = view.top - listTop + height + marginPx;
  let start = 0;
  while (start < items.length && offsets[start + 1]! <= from) start++;
  let end = start;
  while (end < items.length && offsets[end]! < to) end++;

  const onScroll = useCallback(() => {
    const el = scrollRef.current;
    if (el) setView({ top: el.scrollTop, height: el.clientHeight });
  }, [scrollRef]);

  useEffect(() => {
    const el = scrollRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setView({ top: el.scrollTop, height: el.clientHeight }));
    observer.observe(el);
    return () => observer.disconnect();
  }, [scrollRef]);

  // measure what was drawn; draw again only when a height really changed (an engine without layout measures 0)
  useLayoutEffect(() => {
    const list = listRef.current;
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
    if (changed) remeasured((n) => n + 1);
    const wanted = pending.current;
    if (wanted) {
      const el = list.querySelector<HTMLElement>(`:scope > [data-key="${CSS.escape(wanted.key)}"]`);
      // drawn by now, or gone from the list: either way nothing is left to wait for
      pending.current = null;
      if (el) wanted.then?.(el);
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
    const itemTop = offsets[index]! + listTop;
    const itemBottom = offsets[index + 1]! + listTop;
    let next = top;
    if (itemTop < top) next = itemTop;
    else if (itemBottom > top + height) next = itemBottom - height;
    if (el) el.scrollTop = next;
    setView({ top: next, height: view.height });
  };

  return { start, end, padBefore: offsets[start]!, padAfter: offsets[items.length]! - offsets[end]!, reveal, onScroll };
}
