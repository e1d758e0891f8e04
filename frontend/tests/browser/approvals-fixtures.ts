// Approval records for the browser tests and screenshots: items of the two
// seeded stores in every state, two approval channels and three policies, and
// a large snapshot for the re-render measurement. Every call returns fresh
// objects, so a test may change them freely.
import type { ApprovalChannel, ApprovalItem, ApprovalPolicy } from "../../src/lib/snapshot/approvals";
import type { AppSnapshot, OperationsSnapshot } from "../../src/lib/snapshot/app-snapshot";
import { seededOperations, seededSnapshot } from "./fixtures";

// The records' times are minutes before a fixed afternoon in the tests' time
// zone (14:00 in Shanghai), and the approval tests' pages run on a clock that
// starts there, so "today" never turns over under a test whatever the hour
// the suite runs at (an item reviewed 20 minutes ago is today's at 14:00,
// yesterday's at 00:10).
const kClockStart = Date.parse("2026-06-15T06:00:00Z");
const kRealStart = Date.now();

/** Now on the approval tests' clock: the fixed afternoon plus the time since. */
export function approvalsNow(): number {
  return kClockStart + (Date.now() - kRealStart);
}

function minutesAgo(minutes: number): string {
  return new Date(kClockStart - minutes * 60_000).toISOString();
}

export function approvalItem(overrides: Partial<ApprovalItem> & Pick<ApprovalItem, "id" | "title">): ApprovalItem {
  return {
    kind: "address_change",
    status: "pending",
    risk: "medium",
    execution_status: "awaiting_review",
    platform: "京东咚咚",
    store_id: "store-jd",
    store_label: "京东家居旗舰店",
    order_ref: "JD20261217001",
    product_title: "北欧实木餐椅（两把装）",
    customer_name: "林女士",
    customer_summary: "客户信息以平台审核单为准",
    requested_by: "operator",
    amount: null,
    risk_reasons: ["需要人工确认后才允许本地执行"],
    basis: ["规则引擎或人工提交"],
    changes: [],
    created_at: minutesAgo(30),
    reviewed_at: null,
    reviewer: null,
    rejection_reason: null,
    ...overrides,
  };
}

export function seededApprovals(): ApprovalItem[] {
  return [
    approvalItem({
      id: "task-address",
      title: "买家申请修改收货地址",
      risk: "medium",
      order_ref: "JD20261217001",
      amount: "¥ 598.00",
      risk_reasons: ["订单未发货", "新地址跨省"],
      basis: ["订单状态：待发货", "规则说明见 https://rules.example.test/address?id=7，请核对。"],
      changes: [{ field: "收货地址", before: "上海市浦东新区张江路 88 号", after: "江苏省苏州市工业园区星湖街 328 号" }],
      created_at: minutesAgo(12),
    }),
    approvalItem({
      id: "task-rx",
      title: "京麦处方单待审核",
      kind: "jd_prescription_order",
      risk: "high",
      order_ref: "JD20261217002",
      product_title: "布洛芬缓释胶囊",
      risk_reasons: ["处方药", "需药师复核"],
      basis: ["平台处方单已上传"],
      created_at: minutesAgo(25),
    }),
    approvalItem({
      id: "task-refund",
      title: "退款申请（已拒绝）",
      kind: "refund_after_sales",
      status: "rejected",
      risk: "high",
      execution_status: "declined",
      order_ref: "MT88310",
      platform: "美团",
      store_id: null,
      store_label: "美团社区生鲜店",
      product_title: "有机小番茄 500g",
      amount: "¥ 19.90",
      created_at: minutesAgo(180),
      reviewed_at: minutesAgo(20),
      reviewer: null,
      rejection_reason: "买家已签收且无质量问题",
    }),
  ];
}

export function seededChannels(): ApprovalChannel[] {
  return [
    {
      id: "approval-channel-acc-jd-prescription",
      account_id: "acc-jd",
      store_id: "store-jd",
      platform: "京东咚咚",
      store_label: "京东家居旗舰店",
      channel_kind: "prescription",
      display_name: "家居旗舰店主账号",
      target_url: "https://rx.example.test/list",
      connection_state: "MONITORING",
      pending_count: 2,
      last_checked_at: minutesAgo(1),
      last_success_at: minutesAgo(1),
      monitor_enabled: true,
      auto_approve_enabled: false,
      status_message: "审批窗口已打开，正在核对登录与待审核列表",
      last_error: null,
      updated_at: minutesAgo(1),
    },
    {
      id: "approval-channel-acc-mt-prescription",
      account_id: "acc-mt",
      store_id: "store-mt",
      platform: "美团",
      store_label: "美团社区生鲜店",
      channel_kind: "prescription",
      display_name: "生鲜店主账号",
      target_url: "https://rx.example.test/mt",
      connection_state: "NEEDS_LOGIN",
      pending_count: 0,
      last_checked_at: null,
      last_success_at: null,
      monitor_enabled: false,
      auto_approve_enabled: false,
      status_message: "审批窗口已打开，但独立审批档案尚未完成官方登录",
      last_error: "请在审批窗口完成登录",
      updated_at: minutesAgo(5),
    },
  ];
}

export function approvalPolicy(overrides: Partial<ApprovalPolicy> & Pick<ApprovalPolicy, "id" | "name">): ApprovalPolicy {
  return {
    enabled: true,
    priority: 50,
    task_types: ["address_change"],
    conditions: { all: [], any: [] },
    action: "human",
    note: "",
    created_at: minutesAgo(600),
    updated_at: minutesAgo(60),
    ...overrides,
  };
}

export function seededPolicies(): ApprovalPolicy[] {
  return [
    approvalPolicy({
      id: "policy-address",
      name: "未发货地址自动通过",
      priority: 20,
      action: "auto_approve",
      conditions: {
        all: [
          { field: "delivery_status", operator: "equals", value: "not_shipped" },
          { field: "risk", operator: "in", value: "low,medium" },
          { field: "amount", operator: "lt", value: "500" },
        ],
        any: [
          { field: "customer_level", operator: "equals", value: "vip" },
          { field: "platform", operator: "exists", value: "" },
        ],
      },
      note: "仅限未发货订单",
    }),
    approvalPolicy({
      id: "policy-high",
      name: "高风险动作默认人工审核",
      priority: 100,
      task_types: ["*"],
      conditions: { all: [{ field: "risk", operator: "equals", value: "high" }], any: [] },
      note: "默认高风险动作保持人工审批。",
    }),
    approvalPolicy({ id: "policy-off", name: "价格变更自动拒绝", priority: 20, enabled: false, task_types: ["price_change"], action: "auto_reject" }),
  ];
}

/** The seeded operations snapshot with the approval records above. */
export function approvalsOperations(): OperationsSnapshot {
  return { ...seededOperations(), approvals: seededApprovals(), approval_channels: seededChannels(), approval_policies: seededPolicies() };
}

/** A large pair of snapshots: `count` approval items and `count` products. */
export function largeSnapshots(count: number): { app: AppSnapshot; operations: OperationsSnapshot } {
  const app = seededSnapshot();
  const kinds = ["address_change", "refund_after_sales", "jd_prescription_order", "price_change", "listing_task"];
  const risks = ["high", "medium", "low"];
  const statuses = ["pending", "approved", "rejected"];
  app.products = Array.from({ length: count }, (_, index) => ({
    id: `product-${index}`,
    store_id: index % 2 === 0 ? "store-jd" : "store-mt",
    platform_product_id: `P${100000 + index}`,
    sku: `SKU-${index}`,
    title: `商品 ${index} 北欧实木餐椅`,
    category: "家居",
    price: 99 + (index % 50),
    currency: "CNY",
    desired_listing_status: "LISTED",
    platform_actual_status: "LISTED",
    sync_status: "SYNCED",
    source: "ERP",
    auto_publish: false,
    enabled: true,
    created_at: minutesAgo(1000 + index),
    updated_at: minutesAgo(index),
  }));
  const approvals = Array.from({ length: count }, (_, index) =>
    approvalItem({
      id: `bulk-${index}`,
      title: `批量审批 ${index}`,
      kind: kinds[index % kinds.length],
      risk: risks[index % risks.length],
      status: statuses[index % statuses.length],
      order_ref: `JD${300000 + index}`,
      created_at: minutesAgo(index),
      reviewed_at: index % 3 === 0 ? null : minutesAgo(index),
      changes: [{ field: "数量", before: String(index), after: String(index + 1) }],
    }),
  );
  return { app, operations: { ...approvalsOperations(), approvals } };
}
