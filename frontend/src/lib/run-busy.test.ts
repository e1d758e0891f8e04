import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BusyTracker, UserActionTimeoutError, busyRuleFor, timeoutMessage, type BusyRecord } from "./run-busy";

describe("busyRuleFor", () => {
  it.each([
    ["generate_listing_draft", "正在分析并策划商品", 240_000],
    ["generate_listing_images", "正在生成商品图片", 240_000],
    ["retry_listing_images", "正在生成商品图片", 240_000],
    ["adjust_listing_image", "正在生成商品图片", 240_000],
    ["research_listing_references", "正在生成商品图片", 240_000],
    ["open_platform_customer_service", "正在打开客服页面", 30_000],
    ["open_platform_login", "正在打开登录窗口", 30_000],
    ["open_platform_approval_channel", "正在打开审批页面", 30_000],
    ["send_manual_reply", "正在处理客户回复", 45_000],
    ["simulate_incoming", "正在生成测试回复", 45_000],
    ["review_automation", "正在处理审批", 30_000],
    ["ingest_approval_event", "正在处理审批", 30_000],
    ["configure_platform_approval_channel", "正在处理审批", 30_000],
    ["hide_platform_approval_channel", "正在处理审批", 30_000],
    ["toggle_store", "正在更新店铺状态", 30_000],
    ["toggle_store_runtime", "正在更新店铺状态", 30_000],
    ["account_set_auto_reconnect", "正在更新店铺状态", 30_000],
    ["remove_platform_account", "正在更新店铺状态", 30_000],
    ["save_settings", "正在保存修改", 30_000],
    // Whole names only for the named rows: a longer name falls through.
    ["open_platform_login_extra", "正在保存修改", 30_000],
    ["set_account_status", "正在保存修改", 30_000],
  ])("%s → %s, %i ms", (command, label, timeoutMs) => {
    expect(busyRuleFor(command)).toEqual({ label, timeoutMs });
  });
});

describe("timeoutMessage", () => {
  it.each([
    ["正在保存修改", "保存修改响应超时。后台可能仍在处理，请不要重复提交；页面会自动刷新状态。"],
    ["正在处理客户回复", "处理客户回复响应超时。后台可能仍在处理，请不要重复提交；页面会自动刷新状态。"],
    ["正在", "操作响应超时。后台可能仍在处理，请不要重复提交；页面会自动刷新状态。"],
    ["正在  ", "操作响应超时。后台可能仍在处理，请不要重复提交；页面会自动刷新状态。"],
    ["导出图片", "导出图片响应超时。后台可能仍在处理，请不要重复提交；页面会自动刷新状态。"],
  ])("%j", (label, expected) => {
    expect(timeoutMessage(label)).toBe(expected);
  });
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

describe("BusyTracker.runBusy", () => {
  let shown: (BusyRecord | null)[];
  let tracker: BusyTracker;

  beforeEach(() => {
    vi.useFakeTimers();
    shown = [];
    tracker = new BusyTracker((busy) => shown.push(busy));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("shows the label while the command runs and clears it with the result", async () => {
    const call = deferred<string>();
    const run = tracker.runBusy("send_manual_reply", () => call.promise);
    expect(tracker.busy).toEqual({ token: 1, label: "正在处理客户回复" });

    call.resolve("snapshot");
    await expect(run).resolves.toBe("snapshot");
    expect(tracker.busy).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("passes the command's failure on and clears the indicator", async () => {
    const run = tracker.runBusy("save_settings", () => Promise.reject("置信度门槛必须在 0 到 1 之间"));
    await expect(run).rejects.toBe("置信度门槛必须在 0 到 1 之间");
    expect(tracker.busy).toBeNull();

    const thrown = tracker.runBusy("save_settings", () => {
      throw new Error("bridge gone");
    });
    await expect(thrown).rejects.toThrow("bridge gone");
    expect(tracker.busy).toBeNull();
  });

  it("keeps the latest action's label; only the latest action's end clears it", async () => {
    const first = deferred<void>();
    const second = deferred<void>();
    const firstRun = tracker.runBusy("save_settings", () => first.promise);
    const secondRun = tracker.runBusy("toggle_store", () => second.promise);
    expect(tracker.busy).toEqual({ token: 2, label: "正在更新店铺状态" });

    first.resolve();
    await firstRun;
    expect(tracker.busy).toEqual({ token: 2, label: "正在更新店铺状态" });

    const third = deferred<void>();
    const thirdRun = tracker.runBusy("simulate_incoming", () => third.promise);
    third.resolve();
    await thirdRun;
    // The latest ended: cleared although the second still runs.
    expect(tracker.busy).toBeNull();

    second.resolve();
    await secondRun;
    expect(shown).toEqual([
      { token: 1, label: "正在保存修改" },
      { token: 2, label: "正在更新店铺状态" },
      { token: 3, label: "正在生成测试回复" },
      null,
    ]);
  });

  it.each([
    ["save_settings", 30_000],
    ["send_manual_reply", 45_000],
    ["generate_listing_draft", 240_000],
  ])("%s times out after %i ms and drops the late answer", async (command, limit) => {
    const call = deferred<string>();
    let outcome: unknown = "pending";
    const run = tracker.runBusy(command, () => call.promise).then(
      (value) => (outcome = value),
      (error) => (outcome = error),
    );

    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(outcome).toBe("pending");
    expect(tracker.busy).not.toBeNull();

    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBeInstanceOf(UserActionTimeoutError);
    const error = outcome as UserActionTimeoutError;
    expect(error.name).toBe("UserActionTimeoutError");
    expect(error.timeoutMs).toBe(limit);
    expect(error.message).toBe(timeoutMessage(busyRuleFor(command).label));
    expect(tracker.busy).toBeNull();

    call.resolve("late snapshot");
    await run;
    expect(outcome).toBe(error);
  });

  it("a timed-out earlier action does not clear a later action's label", async () => {
    const first = deferred<void>();
    const firstRun = tracker.runBusy("save_settings", () => first.promise).catch(() => undefined);
    await vi.advanceTimersByTimeAsync(10_000);
    const second = deferred<void>();
    void tracker.runBusy("send_manual_reply", () => second.promise);

    await vi.advanceTimersByTimeAsync(20_000);
    await firstRun;
    expect(tracker.busy).toEqual({ token: 2, label: "正在处理客户回复" });
  });
});
