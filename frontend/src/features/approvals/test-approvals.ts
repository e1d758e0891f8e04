// Small builders of approval records for the unit tests: every field filled
// with a plain value, the test naming only what it looks at.
import type { ApprovalChannel, ApprovalItem, ApprovalPolicy } from "../../lib/snapshot/approvals";

export function testItem(overrides: Partial<ApprovalItem> = {}): ApprovalItem {
  return {
    id: "t1",
    title: "地址修改申请",
    kind: "address_change",
    status: "pending",
    risk: "low",
    execution_status: "awaiting_review",
    platform: "京东咚咚",
    store_id: "s1",
    store_label: "京东家居旗舰店",
    order_ref: "JD100",
    product_title: "北欧实木餐椅",
    requested_by: "operator",
    amount: null,
    risk_reasons: [],
    basis: [],
    changes: [],
    created_at: "2026-03-01T08:00:00+08:00",
    reviewed_at: null,
    reviewer: null,
    rejection_reason: null,
    ...overrides,
  };
}

export function testChannel(overrides: Partial<ApprovalChannel> = {}): ApprovalChannel {
  return {
    id: "approval-channel-a1-prescription",
    account_id: "a1",
    store_id: "s1",
    platform: "京东咚咚",
    store_label: "京东家居旗舰店",
    display_name: "京东家居旗舰店主账号",
    connection_state: "MONITORING",
    pending_count: 0,
    last_checked_at: null,
    monitor_enabled: true,
    auto_approve_enabled: false,
    status_message: "监控中",
    last_error: null,
    ...overrides,
  };
}

export function testPolicy(overrides: Partial<ApprovalPolicy> = {}): ApprovalPolicy {
  return {
    id: "p1",
    name: "未发货地址自动通过",
    enabled: true,
    priority: 50,
    task_types: ["address_change"],
    conditions: { all: [], any: [] },
    action: "auto_approve",
    note: "",
    updated_at: "2026-03-01T08:00:00+08:00",
    ...overrides,
  };
}
