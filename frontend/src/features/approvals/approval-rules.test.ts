import { describe, expect, it } from "vitest";
import {
  amountText,
  approvalCounters,
  approveReason,
  autoApproveConfirmText,
  autoApproveFact,
  autoApproveSwitchFlags,
  canConfirmApprove,
  channelFigures,
  channelStateBadge,
  filterApprovals,
  isOnLocalDate,
  kApprovalKinds,
  kindLabel,
  monitorSwitchFlags,
  shownItem,
} from "./approval-rules";
import { testChannel as channel, testItem as item } from "./test-approvals";

// Local times, so that "today" does not depend on the machine's zone.
const now = new Date(2026, 2, 1, 10, 0);
const at = (day: number, hour: number) => new Date(2026, 2, day, hour, 0).toISOString();

describe("today by the local calendar date", () => {
  it.each([
    [at(1, 0), true], // local midnight
    [at(1, 23), true],
    [at(0, 23), false], // the evening before
    [at(2, 0), false],
    [null, false],
    ["不是时间", false],
  ])("%s on today: %s", (value, expected) => {
    expect(isOnLocalDate(value, now)).toBe(expected);
  });
});

describe("approvalCounters", () => {
  it("counts pending, decided today and anomalies over every item and channel", () => {
    const counters = approvalCounters(
      [
        item({ id: "a", status: "pending" }),
        item({ id: "b", status: "pending", reviewed_at: at(1, 9) }), // still pending: not done
        item({ id: "c", status: "rejected", reviewed_at: at(1, 8), execution_status: "declined" }),
        item({ id: "d", status: "approved", reviewed_at: at(0, 22) }), // yesterday
        item({ id: "e", status: "rejected", reviewed_at: at(1, 9), execution_status: "failed" }),
      ],
      [
        channel({ connection_state: "ERROR" }),
        channel({ connection_state: "BLOCKED" }),
        channel({ connection_state: "NEEDS_LOGIN" }),
      ],
      now,
    );
    expect(counters).toEqual({ pending: 2, doneToday: 2, anomalies: 3 });
    expect(approvalCounters([], [], now)).toEqual({ pending: 0, doneToday: 0, anomalies: 0 });
  });
});

describe("filterApprovals and the shown item", () => {
  const items = [
    item({ id: "1", title: "refund request", order_ref: "JD100", status: "pending", kind: "refund_after_sales" }),
    item({ id: "2", title: "地址修改", order_ref: "MT7", product_title: "番茄", store_label: "美团店", status: "approved" }),
    item({ id: "3", title: "价格调整", order_ref: "JD300", status: "rejected", kind: "price_change" }),
  ];
  it.each([
    [{ search: "REFUND", status: "ALL", kind: "ALL" }, ["1"]], // upper case finds lower case
    [{ search: "requestjd1", status: "ALL", kind: "ALL" }, ["1"]], // across title and order, no separator
    [{ search: "番茄美团", status: "ALL", kind: "ALL" }, ["2"]], // product then store
    [{ search: "jd", status: "ALL", kind: "ALL" }, ["1", "3"]],
    [{ search: "", status: "approved", kind: "ALL" }, ["2"]],
    [{ search: "", status: "ALL", kind: "price_change" }, ["3"]],
    [{ search: "jd", status: "pending", kind: "price_change" }, []],
  ])("%j lists %j", (filter, ids) => {
    expect(filterApprovals(items, filter).map((entry) => entry.id)).toEqual(ids);
  });

  it("shows the selected item while listed, else the first, else none", () => {
    expect(shownItem(items, "2")?.id).toBe("2");
    expect(shownItem(items, "gone")?.id).toBe("1");
    expect(shownItem([], "1")).toBeNull();
  });
});

describe("channel cards", () => {
  it("take the items of their store, or without a store id those of the same platform and store name", () => {
    const card = channel({ store_id: "s1", platform: "美团", store_label: "美团店" });
    const figures = channelFigures(
      [
        item({ id: "a", store_id: "s1", status: "pending", risk: "high" }),
        item({ id: "b", store_id: null, platform: "美团", store_label: "美团店", status: "pending", risk: "low" }),
        item({ id: "c", store_id: "", platform: "美团", store_label: "别的店", status: "pending" }),
        item({ id: "d", store_id: "s2", platform: "美团", store_label: "美团店", status: "pending" }), // other store id
        item({ id: "e", store_id: "s1", status: "approved", reviewed_at: at(1, 9), execution_status: "approved_pending_platform" }),
        item({ id: "f", store_id: "s1", status: "approved", reviewed_at: at(0, 9), execution_status: "executing_platform" }),
        item({ id: "g", store_id: "s1", status: "approved", reviewed_at: at(1, 9), execution_status: "succeeded_platform" }),
      ],
      card,
      now,
    );
    expect(figures).toEqual({ pending: 2, highRiskPending: 1, approvedToday: 2, awaitingReceipt: 2 });
  });

  it.each([
    ["MONITORING", true, "已接通"],
    ["CHECKING", true, "未接通"],
    ["MONITORING", false, "未开启"],
  ])("state %s with auto-approve %s reads %s", (state, on, text) => {
    expect(autoApproveFact({ connection_state: state, auto_approve_enabled: on })).toBe(text);
  });

  it("labels known states and shows an unknown one as it came", () => {
    expect(channelStateBadge("NEEDS_LOGIN")).toEqual({ label: "独立审批待登录", tone: "amber" });
    expect(channelStateBadge("STOPPED")).toEqual({ label: "已停止", tone: "neutral" });
    expect(channelStateBadge("PAUSED")).toEqual({ label: "PAUSED", tone: "neutral" });
    expect(channelStateBadge("constructor")).toEqual({ label: "constructor", tone: "neutral" });
  });
});

describe("channel switches", () => {
  it.each([
    // switch, monitor, auto-approve, turned to, sends
    ["monitor", false, false, true, { monitorEnabled: true, autoApproveEnabled: false }],
    ["monitor", true, true, false, { monitorEnabled: false, autoApproveEnabled: false }], // off stops both
    ["auto", true, false, true, { monitorEnabled: true, autoApproveEnabled: true }],
    ["auto", true, true, false, { monitorEnabled: true, autoApproveEnabled: false }],
  ] as const)("%s switch (monitor %s, auto %s) turned %s sends %j", (which, monitor, auto, on, sent) => {
    const card = channel({ monitor_enabled: monitor, auto_approve_enabled: auto });
    expect(which === "monitor" ? monitorSwitchFlags(card, on) : autoApproveSwitchFlags(card, on)).toEqual(sent);
  });

  it("asks before auto-approval with the platform's pending count", () => {
    expect(autoApproveConfirmText({ store_label: "京东店", pending_count: 3 })).toBe(
      "京东店：确定开启自动审核通过？当前检测到 3 项待审核，开启后也会逐单处理。只有取得平台回执才会记为完成。",
    );
    expect(autoApproveConfirmText({ store_label: "京东店", pending_count: 0 })).toBe(
      "京东店：确定开启自动审核通过？开启后，新检测到的待审核会逐单处理。只有取得平台回执才会记为完成。",
    );
  });
});

describe("approve dialog reasons", () => {
  it.each([
    ["note", "  核对过了 ", "核对过了", true],
    ["note", "   ", undefined, true], // blank note: no reason at all
    ["modified", " 改为北京 ", "人工已在原业务页面修改并核对：改为北京", true],
    ["modified", "   ", "人工已在原业务页面修改并核对：", false],
  ] as const)("%s with %j sends %j (confirmable %s)", (mode, note, reason, confirmable) => {
    expect(approveReason(mode, note)).toBe(reason);
    expect(canConfirmApprove(mode, note)).toBe(confirmable);
  });
});

it("kind labels follow the table and an unknown key shows itself", () => {
  expect(kApprovalKinds.map(([key]) => key).slice(0, 3)).toEqual(["*", "address_change", "refund_after_sales"]);
  expect(kindLabel("jd_prescription_order")).toBe("京麦处方单");
  expect(kindLabel("custom_kind")).toBe("custom_kind");
});

describe("amountText", () => {
  it.each<[string | null, string]>([
    ["59.9", "¥59.9"],
    [" 120 ", "¥120"],
    ["¥59.90", "¥59.90"],
    ["59.9 元", "59.9 元"],
    ["-5", "-5"],
    ["true", "true"],
    [" ", "不涉及金额"],
    [null, "不涉及金额"],
  ])("%j -> %j", (amount, shown) => {
    expect(amountText(amount)).toBe(shown);
  });
});
