import { describe, expect, it } from "vitest";
import {
  endWindow,
  kMessageEstimatePx,
  kStreamGapPx,
  kStreamMarginPx,
  messageOffsets,
  runOf,
  runWindow,
  windowAround,
  windowForView,
  type StreamWindow,
} from "./stream-window";

const ids = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, index) => `m${from + index}`);
/** Every message of `list` measured at `px`. */
const measured = (list: string[], px: number) => new Map(list.map((id) => [id, px]));

/** The stream's whole height from the window: spacers, rendered messages and the gaps between. */
function drawnHeight(window: StreamWindow, list: string[], heights: Map<string, number>): number {
  const items = [
    ...(window.topPx > 0 ? [window.topPx] : []),
    ...list.slice(window.first, window.last).map((id) => heights.get(id) ?? kMessageEstimatePx),
    ...(window.bottomPx > 0 ? [window.bottomPx] : []),
  ];
  return items.reduce((sum, height) => sum + height, 0) + (items.length - 1) * kStreamGapPx;
}

describe("the messages a long stream renders", () => {
  const stream = ids(1, 1000);
  const heights = measured(stream, 80);
  const offsets = messageOffsets(stream, heights);
  const whole = offsets[stream.length] - kStreamGapPx;

  it.each<[string, StreamWindow]>([
    ["the newest, as far back as the view and the margin", endWindow(offsets, 400)],
    ["around the one the seller reads", windowAround(offsets, 500, 400)],
    ["the view's, after a scroll far from what was rendered", windowForView(offsets, endWindow(offsets, 400), 20_000, 400)!],
  ])("%s, the spacers standing for the rest at their height", (_name, window) => {
    expect(window.last - window.first).toBeLessThan(60);
    expect(drawnHeight(window, stream, heights)).toBeCloseTo(whole);
  });

  it("reaches the view and the margin both ways, and is kept while it still covers half of it", () => {
    const shown = windowForView(offsets, endWindow(offsets, 400), 20_000, 400)!;
    expect(offsets[shown.first]).toBeLessThanOrEqual(20_000 - kStreamMarginPx + 92);
    expect(offsets[shown.last]).toBeGreaterThanOrEqual(20_000 + 400 + kStreamMarginPx);
    expect(windowForView(offsets, shown, 20_100, 400)).toBeNull();
    expect(windowForView(offsets, shown, 20_000 + kStreamMarginPx, 400)).not.toBeNull();
  });

  it("a page put in front keeps the same messages rendered, the spacer above them grown by the page", () => {
    const before = windowAround(offsets, 0, 400);
    const run = runOf(stream, before, "c1")!;
    const paged = [...ids(-49, 0), ...stream];
    const after = runWindow(paged, messageOffsets(paged, heights), run, "c1")!;
    expect(paged.slice(after.first, after.last)).toEqual(stream.slice(before.first, before.last));
    // The page's 50 are not measured yet: each counts as the average, 80.
    expect(after.topPx - before.topPx).toBeCloseTo(50 * (80 + kStreamGapPx) - (before.topPx > 0 ? 0 : kStreamGapPx));
  });

  it("a run to the end takes in messages that come after it; another conversation's or a gone one's is not used", () => {
    const run = runOf(stream, endWindow(offsets, 400), "c1")!;
    expect(run.toEnd).toBe(true);
    const grown = [...stream, "m1001", "m1002"];
    expect(runWindow(grown, messageOffsets(grown, heights), run, "c1")!.last).toBe(1002);
    expect(runWindow(stream, offsets, run, "c2")).toBeNull();
    expect(runWindow(stream.filter((id) => id !== run.fromId), offsets, run, "c1")).toBeNull();
  });

  it("counts a message not yet measured as the average of those that were", () => {
    const mixed = messageOffsets(["a", "b", "c"], new Map([["a", 40], ["b", 120]]));
    expect(mixed[3] - mixed[2]).toBe(80 + kStreamGapPx);
    expect(messageOffsets(["a"], new Map())[1]).toBe(kMessageEstimatePx + kStreamGapPx);
  });
});
