import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastQueue, type Toast, type ToastTone } from "./toasts";

describe("ToastQueue", () => {
  let lists: (readonly Toast[])[];
  let queue: ToastQueue;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 4, 3, 10, 0, 0));
    lists = [];
    queue = new ToastQueue((toasts) => lists.push(toasts));
  });
  afterEach(() => {
    queue.dispose();
    vi.useRealTimers();
  });

  const texts = () => queue.toasts.map((toast) => `${toast.tone}:${toast.text}`);

  it("shows nothing for an empty or blank text", () => {
    for (const blank of ["", "   ", "\n\t "]) expect(queue.showToast(blank, "error")).toBeNull();
    expect(queue.toasts).toEqual([]);
    expect(lists).toEqual([]);
  });

  it("defaults to success, keeps the untrimmed text and removes the toast after 3.2 s", () => {
    const toast = queue.showToast("  设置已保存 ");
    expect(toast).toMatchObject({ tone: "success", text: "  设置已保存 " });
    // The time shown plus a random fraction; at today's times the sum may
    // round up to the next whole millisecond (one draw in about 8,000).
    expect(toast!.id).toBeGreaterThanOrEqual(Date.now());
    expect(toast!.id).toBeLessThanOrEqual(Date.now() + 1);

    vi.advanceTimersByTime(3_199);
    expect(queue.toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(queue.toasts).toEqual([]);
    expect(lists.map((list) => list.length)).toEqual([1, 0]);
  });

  it("keeps the stack oldest first and closes one toast at once", () => {
    const first = queue.showToast("知识已保存")!;
    vi.advanceTimersByTime(1_000);
    queue.showToast("设置已保存", "info");
    expect(texts()).toEqual(["success:知识已保存", "info:设置已保存"]);

    queue.dismiss(first.id);
    expect(texts()).toEqual(["info:设置已保存"]);
    vi.advanceTimersByTime(2_200); // the closed toast's own removal time passes quietly
    expect(texts()).toEqual(["info:设置已保存"]);
    vi.advanceTimersByTime(1_000);
    expect(texts()).toEqual([]);
    expect(lists.map((list) => list.length)).toEqual([1, 2, 1, 0]);
  });

  it.each<[string, ToastTone, string, number, boolean]>([
    ["same tone and text within 30 s", "error", "店铺名称不能为空", 29_999, false],
    ["same text with blanks around it", "error", "  店铺名称不能为空  ", 10_000, false],
    ["same tone and text after 30 s", "error", "店铺名称不能为空", 30_000, true],
    ["same text in another tone", "info", "店铺名称不能为空", 1, true],
    ["another text in the same tone", "error", "平台不能为空", 1, true],
  ])("%s", (_name, tone, text, after, shown) => {
    queue.showToast("店铺名称不能为空", "error");
    vi.advanceTimersByTime(after);
    expect(queue.showToast(text, tone) !== null).toBe(shown);
  });

  it("mutes from the last time the text was shown, not from the first attempt", () => {
    queue.showToast("同步失败", "error");
    vi.advanceTimersByTime(20_000);
    expect(queue.showToast("同步失败", "error")).toBeNull(); // muted: does not renew
    vi.advanceTimersByTime(10_000);
    expect(queue.showToast("同步失败", "error")).not.toBeNull();
    vi.advanceTimersByTime(29_000);
    expect(queue.showToast("同步失败", "error")).toBeNull();
  });

  it("prunes keys 30 s old or older once the memory holds more than 100", () => {
    for (let i = 0; i < 60; i += 1) queue.showToast(`旧提示 ${i}`, "info");
    vi.advanceTimersByTime(30_000);
    for (let i = 0; i < 40; i += 1) queue.showToast(`新提示 ${i}`, "info");
    expect(queue.memorySize).toBe(100); // not above the limit yet: nothing pruned

    queue.showToast("第 101 条", "info");
    expect(queue.memorySize).toBe(41);
    // A pruned text shows again; a recent one stays muted.
    expect(queue.showToast("旧提示 0", "info")).not.toBeNull();
    expect(queue.showToast("新提示 0", "info")).toBeNull();
  });

  it("gives every toast its own id even at the same moment", () => {
    const clock = {
      now: () => 1_000,
      random: vi.fn().mockReturnValueOnce(0.5).mockReturnValueOnce(0.5).mockReturnValue(0.25),
      setTimeout: () => 0,
      clearTimeout: () => {},
    };
    const local = new ToastQueue(undefined, clock);
    const a = local.showToast("甲")!;
    const b = local.showToast("乙")!;
    expect(a.id).toBe(1_000.5);
    expect(b.id).toBe(1_000.25);
  });
});
