import { describe, expect, it } from "vitest";
import { BusyTracker, UserActionTimeoutError } from "../lib/run-busy";
import type { AppSnapshot, OperationsSnapshot } from "../lib/snapshot/app-snapshot";
import { createCommandAppliers, loadAll, loadDemo, selectionAfterPoll } from "./start-sequence";

const app = (ids: string[]) => ({ conversations: ids.map((id) => ({ id })) }) as unknown as AppSnapshot;
const ops = { accounts: [] } as unknown as OperationsSnapshot;

describe("loadDemo", () => {
  it("asks bootstrap_operations, then bootstrap, and takes both results", async () => {
    const calls: string[] = [];
    const outcome = await loadDemo(
      async (command) => (calls.push(`app:${command}`), app(["c1"])),
      async (command) => (calls.push(`ops:${command}`), ops),
      null,
    );
    expect(calls).toEqual(["ops:bootstrap_operations", "app:bootstrap"]);
    expect(outcome).toMatchObject({ ok: true, operations: ops, selectedId: "c1" });
  });

  it("turns a refusal into its text", async () => {
    const outcome = await loadDemo(async () => Promise.reject(new Error("未知命令：bootstrap")), async () => ops, null);
    expect(outcome).toEqual({ ok: false, error: "未知命令：bootstrap" });
  });
});

describe("loadAll", () => {
  it("asks poll_platform_sessions once and takes both snapshots", async () => {
    const calls: string[] = [];
    const outcome = await loadAll(async (command) => {
      calls.push(command);
      return { app: app(["c1", "c2"]), operations: ops };
    }, null);
    expect(calls).toEqual(["poll_platform_sessions"]);
    expect(outcome).toMatchObject({ ok: true, operations: ops, selectedId: "c1" });
  });

  it("keeps a set selection and leaves none without conversations", async () => {
    const answer = (ids: string[]) => async () => ({ app: app(ids), operations: ops });
    expect(await loadAll(answer(["c1"]), "c9")).toMatchObject({ ok: true, selectedId: "c9" });
    expect(await loadAll(answer([]), null)).toMatchObject({ ok: true, selectedId: null });
  });

  it("turns failures into their text instead of throwing", async () => {
    const cases: Array<[() => Promise<unknown>, string | RegExp]> = [
      [() => Promise.reject(new Error("Command poll_platform_sessions not found")), "Command poll_platform_sessions not found"],
      [() => Promise.reject("database is locked"), "database is locked"],
      [async () => ({ app: null, operations: ops }), /不完整/],
      [async () => "nonsense", /不完整/],
    ];
    for (const [call, expected] of cases) {
      const outcome = await loadAll(call, null);
      expect(outcome.ok).toBe(false);
      if (!outcome.ok) expect(outcome.error).toMatch(expected);
    }
  });

  it("repairs the selection after a poll", () => {
    expect(selectionAfterPoll("c2", app(["c1", "c2"]))).toBe("c2");
    expect(selectionAfterPoll("gone", app(["c1", "c2"]))).toBe("c1");
    expect(selectionAfterPoll("gone", app([]))).toBeNull();
  });
});

describe("command appliers", () => {
  function setup(answer: (command: string) => Promise<unknown>, timers?: { fire: boolean }) {
    const toasts: Array<[string, string | undefined]> = [];
    const applied: { snapshot: unknown[]; operations: unknown[] } = { snapshot: [], operations: [] };
    const sent: Array<[string, unknown]> = [];
    const tracker = new BusyTracker(undefined, {
      setTimeout: (callback) => {
        if (timers?.fire) queueMicrotask(callback);
        return 1;
      },
      clearTimeout: () => {},
    });
    const call = async (command: string, args?: unknown) => {
      sent.push([command, args]);
      return answer(command);
    };
    const appliers = createCommandAppliers({
      callCommand: call,
      callOperationsCommand: call,
      runBusy: (command, operation) => tracker.runBusy(command, operation),
      showToast: (text, tone) => toasts.push([text, tone]),
      setSnapshot: (value) => applied.snapshot.push(value),
      setOperations: (value) => applied.operations.push(value),
    });
    return { appliers, toasts, applied, sent, tracker };
  }

  it("replaces the matching snapshot and shows the success text", async () => {
    const { appliers, toasts, applied, sent } = setup(async (command) => ({ from: command }));
    await appliers.applyAppCommand("toggle_store", { storeId: "s1" }, "已更新");
    await appliers.applyOperationsCommand("review_automation");
    expect(applied.snapshot).toEqual([{ from: "toggle_store" }]);
    expect(applied.operations).toEqual([{ from: "review_automation" }]);
    expect(sent).toEqual([["toggle_store", { storeId: "s1" }], ["review_automation", {}]]);
    expect(toasts).toEqual([["已更新", "success"]]);
  });

  it("shows a missing command as an error toast, keeps the snapshot and passes the failure on", async () => {
    const { appliers, toasts, applied, tracker } = setup(() => Promise.reject(new Error("Command save_settings not found")));
    await expect(appliers.applyAppCommand("save_settings", {}, "已保存")).rejects.toThrow("not found");
    expect(toasts).toEqual([["Command save_settings not found", "error"]]);
    expect(applied.snapshot).toEqual([]);
    expect(tracker.busy).toBeNull();
  });

  it("shows the time-out message when the limit passes first and drops the late answer", async () => {
    let release: (value: unknown) => void = () => {};
    const { appliers, toasts, applied } = setup(() => new Promise((resolve) => (release = resolve)), { fire: true });
    await expect(appliers.applyAppCommand("save_settings")).rejects.toBeInstanceOf(UserActionTimeoutError);
    release({ late: true });
    await Promise.resolve();
    expect(applied.snapshot).toEqual([]);
    expect(toasts[0][0]).toMatch(/^保存修改响应超时。/);
    expect(toasts[0][1]).toBe("error");
  });
});
