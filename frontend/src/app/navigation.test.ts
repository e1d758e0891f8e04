import { afterEach, describe, expect, it } from "vitest";
import { breadcrumbLabel, kNavGroups, navBadge } from "./navigation";
import { listingDraftsAwaitingReview } from "../features/image-studio/listing-review";
import { describeServiceStatus, isTextAiReady, receptionFault } from "./service-status";
import { storageFault } from "../lib/reception-fault";
import { runWindowOperation, startsWindowDrag, windowOperationName } from "./window-controls";

describe("navigation", () => {
  it("lists the two groups with their entries in order", () => {
    expect(kNavGroups.map((group) => [group.label, group.items.map((item) => `${item.view}:${item.label}`)])).toEqual([
      ["日常工作", ["overview:经营总览", "inbox:AI 客服", "approvals:业务审批", "listing_studio:商品图生成器"]],
      ["管理设置", ["ai_service:AI 服务", "audit:业务记录", "settings:系统设置"]],
    ]);
  });

  it("reads the breadcrumb from the entry, and Lumora for a view without one", () => {
    expect(breadcrumbLabel("approvals")).toBe("业务审批");
    expect(breadcrumbLabel("customer_tools")).toBe("商品设置");
  });

  it("counts badges from the snapshots", () => {
    const snapshot = { stats: { human_conversations: 3 } } as never;
    const operations = {
      approvals: [{ status: "pending" }, { status: "approved" }, { status: "pending" }],
      listing_drafts: [{ status: "NEEDS_REVIEW" }, { status: "DONE" }],
    } as never;
    expect(["overview", "inbox", "approvals", "listing_studio", "settings"].map((view) => navBadge(view as never, snapshot, operations))).toEqual([
      0, 3, 2, 1, 0,
    ]);
    expect(navBadge("approvals", null, null)).toBe(0);
  });

  it("counts on the studio's badge the drafts the studio lists as waiting for review", () => {
    const drafts = [{ id: "d1", status: "NEEDS_REVIEW" }, null, { id: "d2", status: "APPROVED" }, { id: "d3", status: "NEEDS_REVIEW", title: " " }];
    const badge = navBadge("listing_studio", null, { approvals: [], listing_drafts: drafts });
    expect(badge).toBe(2);
    expect(listingDraftsAwaitingReview(drafts).map((draft) => draft.id)).toEqual(["d1", "d3"]);
  });
});

describe("service status", () => {
  const running = [{ runtime_state: "RUNNING_SEND" }, { runtime_state: "RUNNING_SEND" }, { runtime_state: "STOPPED" }];
  it("chooses the texts by running stores and AI readiness", () => {
    expect(describeServiceStatus(running, true)).toMatchObject({ topbarLabel: "AI 员工在线", aiActive: true });
    expect(describeServiceStatus(running, true).heroSummary).toContain("正在接待 2 个店铺");
    expect(describeServiceStatus(running, false)).toMatchObject({ topbarLabel: "基础接待运行中", aiActive: false });
    expect(describeServiceStatus([], true)).toMatchObject({ topbarLabel: "AI 服务已配置", aiActive: false });
    expect(describeServiceStatus(undefined, false)).toMatchObject({ topbarLabel: "智能服务待开启", statusTitle: "等待接入店铺" });
  });

  it("never says the stores run well while what they read cannot be stored", () => {
    const full = "磁盘空间不足，数据未能保存；请清理磁盘空间后重试";
    for (const aiReady of [true, false]) {
      expect(describeServiceStatus(running, aiReady, storageFault(full))).toEqual({
        topbarLabel: "客户消息未能保存：磁盘空间不足",
        heroSummary: `2 个店铺已接通，但读到的客户消息未能保存：${full}`,
        statusTitle: "接待受阻",
        customerCapabilityTitle: "接待受阻",
        aiActive: false,
      });
    }
    // Without a store that answers there is no reception to be held up.
    expect(describeServiceStatus([], true, storageFault(full)).topbarLabel).toBe("AI 服务已配置");

    const service = (status: string, last_error: string | null) => ({ services: [{ name: "reception", status, last_error, updated_at: "t" }] });
    expect(receptionFault(service("degraded", full))).toEqual(storageFault(full));
    expect(receptionFault(service("running", full))).toBeNull();
    expect(receptionFault({ services: [{ name: "platform-poll", status: "degraded", last_error: "x", updated_at: "t" }] })).toBeNull();
    expect(receptionFault({})).toBeNull();
    expect(receptionFault(null)).toBeNull();
  });

  it("never says the stores run well while the session cycle that reads and answers them failed", () => {
    // What a thrown cycle leaves in the runtime's health: its service degraded with the exception's words.
    const thrown = "vector::_M_range_check: __n (which is 3) >= this->size() (which is 3)";
    const health = (reception: string) => ({
      services: [
        { name: "reception", status: reception, last_error: "磁盘空间不足，数据未能保存", updated_at: "t" },
        { name: "session-cycle", status: "degraded", last_error: thrown, updated_at: "t" },
      ],
    });
    const fault = receptionFault(health("running"));
    expect(fault).toMatchObject({ label: "接待已中断" });
    const status = describeServiceStatus(running, true, fault);
    expect(status).toMatchObject({ topbarLabel: "后台接待已中断：后台读取店铺消息的任务出错", statusTitle: "接待受阻", aiActive: false });
    // The exception's English stays in the detail, after the seller's words.
    expect(status.topbarLabel).not.toContain("vector");
    expect(status.heroSummary).toBe(`2 个店铺已接通，但后台读取与回复已中断：${fault?.text}`);
    expect(fault?.text).toMatch(/^后台读取店铺消息的任务出错，.*（出错信息：vector::/);
    // Messages that cannot be stored say so first; a cycle that ran again clears the fault.
    expect(receptionFault(health("degraded"))).toMatchObject({ label: "消息未能保存" });
    expect(receptionFault({ services: [{ name: "session-cycle", status: "running", last_error: thrown, updated_at: "t" }] })).toBeNull();
  });

  it("counts the text AI ready only when enabled and its last call succeeded", () => {
    expect(isTextAiReady({ enabled: true, lastCallStatus: "success" })).toBe(true);
    expect(isTextAiReady({ enabled: false, lastCallStatus: "success" })).toBe(false);
    expect(isTextAiReady({ enabled: true, lastCallStatus: null })).toBe(false);
    expect(isTextAiReady(null)).toBe(false);
  });
});

describe("window controls", () => {
  afterEach(() => {
    delete globalThis.__LUMORA_IPC__;
  });

  it("sends the window operation for the main window and ignores a refusal", async () => {
    const calls: Array<[string, unknown]> = [];
    globalThis.__LUMORA_IPC__ = {
      invoke(command, args) {
        calls.push([command, args]);
        return Promise.reject(new Error("not allowed"));
      },
    };
    runWindowOperation("minimize");
    runWindowOperation("toggle_maximize");
    runWindowOperation("close");
    await Promise.resolve();
    expect(calls).toEqual([
      ["plugin:window|minimize", { label: "main" }],
      ["plugin:window|toggle_maximize", { label: "main" }],
      ["plugin:window|close", { label: "main" }],
    ]);
    expect(windowOperationName("start_dragging")).toBe("plugin:window|start_dragging");
  });

  it("does nothing without the bridge or when the bridge throws", () => {
    expect(() => runWindowOperation("close")).not.toThrow();
    globalThis.__LUMORA_IPC__ = {
      invoke() {
        throw new Error("broken");
      },
    };
    expect(() => runWindowOperation("close")).not.toThrow();
  });

  it("drags only on a primary press outside controls", () => {
    const on = (control: boolean) => ({ closest: () => (control ? {} : null) });
    expect(startsWindowDrag(0, on(false))).toBe(true);
    expect(startsWindowDrag(0, on(true))).toBe(false);
    expect(startsWindowDrag(2, on(false))).toBe(false);
  });
});
