// The rules of the approvals view that do not draw anything: label and tone
// tables, the summary counters, the queue filter, which items belong to a
// channel card, and what the channel switches send. Pure functions over the
// operations snapshot; "today" is the local calendar date of `now`.
import type { StatusBadgeTone } from "../../components/status-badge";
import type { ApprovalChannel, ApprovalItem } from "../../lib/snapshot/approvals";

/** Approval kinds, key and label, in the order of the kind filter and the lookups. */
export const kApprovalKinds: ReadonlyArray<readonly [string, string]> = [
  ["*", "全部审批类型"],
  ["address_change", "地址修改"],
  ["refund_after_sales", "退款 / 售后"],
  ["order_after_sales", "订单售后处理"],
  ["order_cancel", "订单取消"],
  ["listing_task", "上下架任务"],
  ["product_listing", "商品上架"],
  ["product_unlisting", "商品下架"],
  ["meituan_prescription_audit", "美团审方管理"],
  ["jd_prescription_order", "京麦处方单"],
  ["prescription_review", "通用处方审核"],
  ["meituan_order_audit", "美团订单审核"],
  ["jd_order_audit", "京麦订单审核"],
  ["product_audit", "商品审核"],
  ["price_change", "价格变更"],
  ["inventory_adjust", "库存调整"],
  ["promotion_audit", "营销活动审核"],
  ["compliance_audit", "合规审核"],
  ["other", "其他审批"],
];

const kKindLabels = new Map(kApprovalKinds);

/** The kind's label; a key without one shows itself. */
export function kindLabel(kind: string): string {
  return kKindLabels.get(kind) ?? kind;
}

export interface Labelled {
  label: string;
  tone: StatusBadgeTone;
}

export const kStatusLabels: Readonly<Record<string, string>> = {
  pending: "待审批",
  approved: "已批准",
  rejected: "已拒绝",
};

function own<T>(table: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

/**
 * The "金额" figure: a bare number (a task sent with a numeric amount) in yuan, any other text (the
 * platform's own "¥59.90", "59.9 元" …) as it stands, "不涉及金额" without one or for a blank one.
 */
export function amountText(amount: string | null | undefined): string {
  const trimmed = (amount ?? "").trim();
  if (amount === null || amount === undefined || !trimmed) return "不涉及金额";
  return /^\d+(\.\d+)?$/.test(trimmed) ? `¥${trimmed}` : amount;
}

/**
 * The status badge of an item. A task that was approved and then failed to
 * run comes as "rejected" (it is closed without its change) but nobody
 * rejected it: it shows as failed, so the seller looks at the run rather
 * than at a decision that was never made.
 */
export function statusBadge(status: string, executionStatus?: string): Labelled {
  if (status === "rejected" && executionStatus === "failed") return { label: "执行失败", tone: "red" };
  const label = own(kStatusLabels, status) ?? status;
  const tone: StatusBadgeTone = status === "pending" ? "amber" : status === "approved" ? "green" : "red";
  return { label, tone };
}

const kRisks: Readonly<Record<string, Labelled>> = {
  high: { label: "高风险", tone: "red" },
  medium: { label: "中风险", tone: "amber" },
  low: { label: "低风险", tone: "green" },
};

export function riskBadge(risk: string): Labelled {
  return own(kRisks, risk) ?? { label: risk, tone: "neutral" };
}

const kExecutionLabels: Readonly<Record<string, string>> = {
  awaiting_review: "等待审批",
  approved_pending_platform: "已批准，待平台提交",
  executing_platform: "平台提交中",
  succeeded_platform: "平台回执已核验",
  queued_local: "已进入本地队列",
  executing_local: "本地执行中",
  completed_local: "本地执行完成",
  failed: "执行失败",
  declined: "已终止",
};

/** The execution badge of a decided item: red for a failed or ended one. */
export function executionBadge(executionStatus: string): Labelled {
  const label = own(kExecutionLabels, executionStatus) ?? executionStatus;
  const tone: StatusBadgeTone = executionStatus === "failed" || executionStatus === "declined" ? "red" : "green";
  return { label, tone };
}

const kChannelStates: Readonly<Record<string, Labelled>> = {
  MONITORING: { label: "监控正常", tone: "green" },
  CHECKING: { label: "正在检查", tone: "blue" },
  WAITING: { label: "等待连接", tone: "blue" },
  NEEDS_LOGIN: { label: "独立审批待登录", tone: "amber" },
  BLOCKED: { label: "页面待适配", tone: "red" },
  ERROR: { label: "连接异常", tone: "red" },
  STOPPED: { label: "已停止", tone: "neutral" },
};

export function channelStateBadge(state: string): Labelled {
  return own(kChannelStates, state) ?? { label: state, tone: "neutral" };
}

/** True when `value` (RFC 3339) falls on the local calendar date of `now`. */
export function isOnLocalDate(value: string | null | undefined, now: Date): boolean {
  if (!value) return false;
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return false;
  return (
    date.getFullYear() === now.getFullYear() && date.getMonth() === now.getMonth() && date.getDate() === now.getDate()
  );
}

export interface ApprovalCounters {
  pending: number;
  doneToday: number;
  anomalies: number;
}

/** The three summary figures, over every item (not the filtered list) and every channel. */
export function approvalCounters(
  approvals: readonly ApprovalItem[],
  channels: readonly ApprovalChannel[],
  now: Date = new Date(),
): ApprovalCounters {
  let pending = 0;
  let doneToday = 0;
  let anomalies = 0;
  for (const item of approvals) {
    if (item.status === "pending") pending += 1;
    else if (isOnLocalDate(item.reviewed_at, now)) doneToday += 1;
    if (item.execution_status === "failed") anomalies += 1;
  }
  for (const channel of channels) {
    if (channel.connection_state === "ERROR" || channel.connection_state === "BLOCKED") anomalies += 1;
  }
  return { pending, doneToday, anomalies };
}

export interface QueueFilter {
  search: string;
  /** "ALL" or a status. */
  status: string;
  /** "ALL" or a kind key. */
  kind: string;
}

/** The listed items, in snapshot order. */
export function filterApprovals(approvals: readonly ApprovalItem[], filter: QueueFilter): ApprovalItem[] {
  const needle = filter.search.toLowerCase();
  return approvals.filter((item) => {
    if (filter.status !== "ALL" && item.status !== filter.status) return false;
    if (filter.kind !== "ALL" && item.kind !== filter.kind) return false;
    if (!needle) return true;
    const haystack = `${item.title ?? ""}${item.order_ref ?? ""}${item.product_title ?? ""}${item.store_label ?? ""}`;
    return haystack.toLowerCase().includes(needle);
  });
}

/** The item the detail shows: the selected one while listed, else the first listed, else none. */
export function shownItem(listed: readonly ApprovalItem[], selectedId: string): ApprovalItem | null {
  return listed.find((item) => item.id === selectedId) ?? listed[0] ?? null;
}

/** Whether an item belongs to a channel's card: by store id, else by platform and store name. */
export function belongsToChannel(item: ApprovalItem, channel: ApprovalChannel): boolean {
  if (item.store_id) return item.store_id === channel.store_id;
  return item.platform === channel.platform && item.store_label === channel.store_label;
}

export interface ChannelFigures {
  pending: number;
  highRiskPending: number;
  approvedToday: number;
  awaitingReceipt: number;
}

export function channelFigures(
  approvals: readonly ApprovalItem[],
  channel: ApprovalChannel,
  now: Date = new Date(),
): ChannelFigures {
  const figures: ChannelFigures = { pending: 0, highRiskPending: 0, approvedToday: 0, awaitingReceipt: 0 };
  for (const item of approvals) {
    if (!belongsToChannel(item, channel)) continue;
    if (item.status === "pending") {
      figures.pending += 1;
      if (item.risk === "high") figures.highRiskPending += 1;
    }
    if (item.status === "approved" && isOnLocalDate(item.reviewed_at, now)) figures.approvedToday += 1;
    if (item.execution_status === "approved_pending_platform" || item.execution_status === "executing_platform") {
      figures.awaitingReceipt += 1;
    }
  }
  return figures;
}

/** The "自动审核" fact of a channel card. */
export function autoApproveFact(channel: Pick<ApprovalChannel, "connection_state" | "auto_approve_enabled">): string {
  if (!channel.auto_approve_enabled) return "未开启";
  return channel.connection_state === "MONITORING" ? "已接通" : "未接通";
}

/** What a channel switch sends: both flags. */
export interface ChannelFlags {
  monitorEnabled: boolean;
  autoApproveEnabled: boolean;
}

/** The "获取待审核" switch turned to `on`: off stops auto-approval too. */
export function monitorSwitchFlags(channel: Pick<ApprovalChannel, "auto_approve_enabled">, on: boolean): ChannelFlags {
  return on
    ? { monitorEnabled: true, autoApproveEnabled: channel.auto_approve_enabled }
    : { monitorEnabled: false, autoApproveEnabled: false };
}

/** The "自动审核通过" switch turned to `on` (after the seller's consent when turning on). */
export function autoApproveSwitchFlags(channel: Pick<ApprovalChannel, "monitor_enabled">, on: boolean): ChannelFlags {
  return on ? { monitorEnabled: true, autoApproveEnabled: true } : { monitorEnabled: channel.monitor_enabled, autoApproveEnabled: false };
}

/** The confirmation asked before auto-approval is turned on. */
export function autoApproveConfirmText(channel: Pick<ApprovalChannel, "store_label" | "pending_count">): string {
  const waiting =
    channel.pending_count > 0
      ? `当前检测到 ${channel.pending_count} 项待审核，开启后也会逐单处理。`
      : "开启后，新检测到的待审核会逐单处理。";
  return `${channel.store_label}：确定开启自动审核通过？${waiting}只有取得平台回执才会记为完成。`;
}

/** The modification prefix of an approval after changes made on the platform. */
export const kModifiedReasonPrefix = "人工已在原业务页面修改并核对：";

export type ApproveMode = "note" | "modified";

/** The reason an approve dialog sends; undefined sends none. */
export function approveReason(mode: ApproveMode, note: string): string | undefined {
  const trimmed = note.trim();
  if (mode === "modified") return `${kModifiedReasonPrefix}${trimmed}`;
  return trimmed === "" ? undefined : trimmed;
}

/** Whether the approve dialog's confirm button is enabled. */
export function canConfirmApprove(mode: ApproveMode, note: string): boolean {
  return mode === "note" || note.trim() !== "";
}
