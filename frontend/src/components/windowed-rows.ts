// A long list that renders only the rows in view plus a margin above and
// below. The rows left out are stood in for by gaps of their height, so the
// scroll bar, the scroll position and the rows' places stay what the whole
// list would give. Heights are measured as rows are rendered and kept by row
// key; a row not yet measured counts as the average of those that were.
// A list of at most `kWindowFromRows` rows renders whole, as before.
//
// The list scrolls either itself (an element with its own overflow) or with
// the nearest scrolling ancestor. One row may be pinned (the selected one) so
// it is always rendered, wherever it lies.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";

/** Lists this long or shorter render every row. */
export const kWindowFromRows = 120;
/** How far beyond the visible part rows are rendered, in pixels. */
const kMarginPx = 800;
/** The scroll position is followed in steps of this many pixels; a step well under the margin. */
const kStepPx = 200;

export type WindowSlot = { kind: "row"; index: number } | { kind: "gap"; key: string; height: number };

export interface WindowedRowsOptions {
  count: number;
  keyAt: (index: number) => string;
  /** A row's height before any row was measured. */
  estimatePx: number;
  /** A row always rendered (the selected one), or -1. */
  pinned?: number;
}

export interface WindowedRows<E extends HTMLElement> {
  listRef: RefObject<E>;
  /** Rows and gaps in list order; every row when the list renders whole. */
  slots: WindowSlot[];
  /** Whether rows are left out at all. */
  windowed: boolean;
  /** Scrolls as little as needed to bring the rendered row of this key into view. */
  ensureVisible: (key: string) => void;
}

/** The attribute a rendered row carries so its height can be measured. */
export const kRowKeyAttribute = "data-row-key";

interface View {
  top: number;
  height: number;
}

function scrollsItself(element: HTMLElement): boolean {
  const overflow = getComputedStyle(element).overflowY;
  return overflow === "auto" || overflow === "scroll";
}

function scrollParent(list: HTMLElement): HTMLElement {
  if (scrollsItself(list)) return list;
  for (let node = list.parentElement; node; node = node.parentElement) {
    if (scrollsItself(node)) return node;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

/** The visible part of the scroller in the list's own coordinates. */
function readView(list: HTMLElement, scroller: HTMLElement): View {
  if (scroller === list) {
    return { top: list.scrollTop - (parseFloat(getComputedStyle(list).paddingTop) || 0), height: list.clientHeight };
  }
  const top = scroller.getBoundingClientRect().top - list.getBoundingClientRect().top;
  return { top, height: scroller.clientHeight };
}

const useLayoutEffectOnPage = typeof document === "undefined" ? useEffect : useLayoutEffect;

export function useWindowedRows<E extends HTMLElement>(options: WindowedRowsOptions): WindowedRows<E> {
  const { count, keyAt, estimatePx } = options;
  const pinned = options.pinned ?? -1;
  const windowed = count > kWindowFromRows;
  const listRef = useRef<E>(null);
  const heights = useRef(new Map<string, number>());
  const gap = useRef(0);
  const [measured, setMeasured] = useState(0);
  const [view, setView] = useState<View>(() => ({ top: 0, height: typeof window === "undefined" ? 1000 : window.innerHeight }));

  // Whether the seller scrolled to the very end: rows measured there change
  // the gaps' heights, and the end is kept in view rather than the old offset.
  const atEnd = useRef(false);

  const follow = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    const scroller = scrollParent(list);
    atEnd.current = scroller.scrollTop > 0 && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
    const next = readView(list, scroller);
    const stepped = { top: Math.floor(next.top / kStepPx) * kStepPx, height: Math.ceil(next.height / kStepPx) * kStepPx };
    setView((held) => (held.top === stepped.top && held.height === stepped.height ? held : stepped));
  }, []);

  useLayoutEffectOnPage(() => {
    const list = listRef.current;
    if (!windowed || !list) return;
    gap.current = parseFloat(getComputedStyle(list).rowGap) || 0;
    const scroller = scrollParent(list);
    follow();
    scroller.addEventListener("scroll", follow, { passive: true });
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(follow);
    resized?.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", follow);
      resized?.disconnect();
    };
  }, [windowed, follow]);

  // A changed list (a search, a filter) may leave the scroller clamped elsewhere.
  useLayoutEffectOnPage(() => {
    if (windowed) follow();
  }, [windowed, count, follow]);

  // Prefix offsets of every row from the heights known so far.
  const offsets = useMemo(() => {
    if (!windowed) return null;
    const known = heights.current;
    let sum = 0;
    for (const height of known.values()) sum += height;
    const average = known.size > 0 ? sum / known.size : estimatePx;
    const result = new Float64Array(count + 1);
    for (let index = 0; index < count; index += 1) {
      result[index + 1] = result[index] + (known.get(keyAt(index)) ?? average) + gap.current;
    }
    return result;
    // `measured` stands for the heights held in the ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [windowed, count, keyAt, estimatePx, measured]);

  const slots = useMemo<WindowSlot[]>(() => {
    if (!offsets) return Array.from({ length: count }, (_, index) => ({ kind: "row" as const, index }));
    const from = view.top - kMarginPx;
    const to = view.top + view.height + kMarginPx;
    let start = 0;
    while (start < count && offsets[start + 1] < from) start += 1;
    let end = start;
    while (end < count && offsets[end] <= to) end += 1;
    const runs: Array<[number, number]> = [];
    if (pinned >= 0 && pinned < start) runs.push([pinned, pinned + 1]);
    if (end > start) runs.push([start, end]);
    if (pinned >= end && pinned < count) runs.push([pinned, pinned + 1]);
    const result: WindowSlot[] = [];
    let next = 0;
    for (const [a, b] of runs) {
      if (a > next) result.push({ kind: "gap", key: `gap-${next}`, height: offsets[a] - offsets[next] - gap.current });
      for (let index = a; index < b; index += 1) result.push({ kind: "row", index });
      next = b;
    }
    if (next < count) result.push({ kind: "gap", key: `gap-${next}`, height: offsets[count] - offsets[next] - gap.current });
    return result;
  }, [offsets, count, view, pinned]);

  // Rows just rendered are measured; a height that changed places the window again.
  useLayoutEffectOnPage(() => {
    const list = listRef.current;
    if (!windowed || !list) return;
    let changed = false;
    for (const row of list.querySelectorAll<HTMLElement>(`:scope > [${kRowKeyAttribute}]`)) {
      const key = row.getAttribute(kRowKeyAttribute) ?? "";
      const height = row.getBoundingClientRect().height;
      if (height > 0 && Math.abs((heights.current.get(key) ?? -1) - height) > 0.5) {
        heights.current.set(key, height);
        changed = true;
      }
    }
    if (changed) setMeasured((generation) => generation + 1);
    else if (atEnd.current) {
      const scroller = scrollParent(list);
      if (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1) scroller.scrollTop = scroller.scrollHeight;
    }
  });

  const ensureVisible = useCallback((key: string) => {
    const list = listRef.current;
    const row = Array.from(list?.querySelectorAll<HTMLElement>(`:scope > [${kRowKeyAttribute}]`) ?? []).find(
      (candidate) => candidate.getAttribute(kRowKeyAttribute) === key,
    );
    if (!list || !row) return;
    const scroller = scrollParent(list);
    const area = scroller.getBoundingClientRect();
    const visibleTop = area.top + scroller.clientTop;
    const visibleBottom = visibleTop + scroller.clientHeight;
    const box = row.getBoundingClientRect();
    if (box.top < visibleTop) scroller.scrollTop -= visibleTop - box.top;
    else if (box.bottom > visibleBottom) scroller.scrollTop += Math.min(box.bottom - visibleBottom, box.top - visibleTop);
  }, []);

  return { listRef, slots, windowed, ensureVisible };
}
