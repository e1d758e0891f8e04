// Which messages of a long stream the message pane puts in the page: a
// conversation paged back through thousands of messages would otherwise be
// laid out and painted whole for every page put in front. Only the messages
// near the view are rendered; those above and below are stood in for by
// spacers of their height (measured once shown, else the average of those
// measured), so the scroll bar and the messages' places stay what the whole
// stream would give. The rendered run is named by its first and last
// message's ids, so a page put in front leaves the same messages rendered
// (the pane keeps them where they were) and only the spacer above grows.
// Pure functions; the pane keeps the heights and the run.

/** A stream this long or shorter renders every message. */
export const kWholeStreamMessages = 400;
/** How far beyond the view messages are rendered, in pixels. */
export const kStreamMarginPx = 1200;
/** A message's height before any was measured. */
export const kMessageEstimatePx = 84;
/** The stream's gap between two messages (its CSS `gap`). */
export const kStreamGapPx = 12;

/** The rendered run of one conversation's stream. */
export interface StreamRun {
  conversationId: string;
  fromId: string;
  toId: string;
  /** The run reaches the newest message, and keeps reaching it as new ones come. */
  toEnd: boolean;
}

/** Rendered are the messages [first, last); the spacers stand for the rest. */
export interface StreamWindow {
  first: number;
  last: number;
  topPx: number;
  bottomPx: number;
}

type Heights = ReadonlyMap<string, number>;

function averageOf(heights: Heights): number {
  if (heights.size === 0) return kMessageEstimatePx;
  let sum = 0;
  for (const height of heights.values()) sum += height;
  return sum / heights.size;
}

/** Where each message starts, counted from the first one's start; one more entry for the end. */
export function messageOffsets(ids: readonly string[], heights: Heights): Float64Array {
  const average = averageOf(heights);
  const offsets = new Float64Array(ids.length + 1);
  for (let index = 0; index < ids.length; index += 1) {
    offsets[index + 1] = offsets[index] + (heights.get(ids[index]) ?? average) + kStreamGapPx;
  }
  return offsets;
}

function windowOf(offsets: Float64Array, first: number, last: number): StreamWindow {
  const count = offsets.length - 1;
  // k messages stood in for with their k - 1 gaps between; the spacer's own gap makes the k-th.
  const topPx = first > 0 ? offsets[first] - kStreamGapPx : 0;
  const bottomPx = last < count ? offsets[count] - offsets[last] - kStreamGapPx : 0;
  return { first, last, topPx, bottomPx };
}

/** The messages from the newest back far enough to fill `viewPx` and the margin. */
export function endWindow(offsets: Float64Array, viewPx: number): StreamWindow {
  const count = offsets.length - 1;
  let first = count;
  while (first > 0 && offsets[count] - offsets[first] < viewPx + kStreamMarginPx) first -= 1;
  return windowOf(offsets, first, count);
}

/** The window of a run, or null when the run is of another conversation or its messages are gone. */
export function runWindow(ids: readonly string[], offsets: Float64Array, run: StreamRun | null, conversationId: string): StreamWindow | null {
  if (run === null || run.conversationId !== conversationId) return null;
  const first = ids.indexOf(run.fromId);
  const to = run.toEnd ? ids.length - 1 : ids.indexOf(run.toId);
  if (first < 0 || to < first) return null;
  return windowOf(offsets, first, to + 1);
}

/** The messages around `index` (one whose place the seller is looking at), as far as `viewPx` and the margin reach both ways. */
export function windowAround(offsets: Float64Array, index: number, viewPx: number): StreamWindow {
  const count = offsets.length - 1;
  let first = Math.min(Math.max(index, 0), count);
  let last = first;
  while (first > 0 && offsets[index] - offsets[first] < kStreamMarginPx) first -= 1;
  while (last < count && offsets[last] - offsets[index] < viewPx + kStreamMarginPx) last += 1;
  return windowOf(offsets, first, last);
}

/**
 * The window to render for the view [`top`, `top` + `viewPx`) of the
 * messages' own coordinates (0 where the first message starts), or null
 * when `held` still reaches half a margin beyond it both ways.
 */
export function windowForView(offsets: Float64Array, held: StreamWindow, top: number, viewPx: number): StreamWindow | null {
  const count = offsets.length - 1;
  const half = kStreamMarginPx / 2;
  const coversTop = held.first === 0 || offsets[held.first] <= top - half;
  const coversBottom = held.last === count || offsets[held.last] >= top + viewPx + half;
  if (coversTop && coversBottom) return null;
  let first = 0;
  while (first < count && offsets[first + 1] < top - kStreamMarginPx) first += 1;
  let last = first;
  while (last < count && offsets[last] <= top + viewPx + kStreamMarginPx) last += 1;
  return windowOf(offsets, first, Math.max(last, first + 1));
}

/** The run that renders `window` of the stream `ids`. */
export function runOf(ids: readonly string[], window: StreamWindow, conversationId: string): StreamRun | null {
  if (window.last <= window.first) return null;
  return { conversationId, fromId: ids[window.first], toId: ids[window.last - 1], toEnd: window.last === ids.length };
}
