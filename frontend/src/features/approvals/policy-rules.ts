// The rules of the approval policy panel and editor: the field, operator
// and action tables, the kind groups, how a policy row sums up its
// conditions, the order of the rows, and how the editor's working copy
// changes. Pure functions; the working copy is replaced, never mutated.
import type { StatusBadgeTone } from "../../components/status-badge";
import type { ApprovalPolicy, ApprovalPolicyInput, PolicyCondition } from "../../lib/snapshot/approvals";
import { kindLabel } from "./approval-rules";

export const kAllKinds = "*";

export const kPolicyActions: ReadonlyArray<{ key: string; label: string; tone: StatusBadgeTone }> = [
  { key: "auto_approve", label: "自动通过", tone: "green" },
  { key: "human", label: "转人工", tone: "blue" },
  { key: "auto_reject", label: "自动拒绝", tone: "red" },
];

export function actionBadge(action: string): { label: string; tone: StatusBadgeTone } {
  const found = kPolicyActions.find((entry) => entry.key === action);
  return found ? { label: found.label, tone: found.tone } : { label: action, tone: "neutral" };
}

export const kConditionFields: ReadonlyArray<readonly [string, string]> = [
  ["platform", "平台"],
  ["approval_kind", "审批类型"],
  ["order_status", "订单状态"],
  ["delivery_status", "发货状态"],
  ["prescription_status", "处方状态"],
  ["risk", "风险等级"],
  ["amount", "金额"],
  ["inventory_sellable", "可售库存"],
  ["customer_level", "客户等级"],
];

export const kConditionOperators: ReadonlyArray<readonly [string, string]> = [
  ["equals", "等于"],
  ["not_equals", "不等于"],
  ["contains", "包含"],
  ["in", "属于集合"],
  ["not_in", "不属于集合"],
  ["gt", "大于"],
  ["gte", "大于等于"],
  ["lt", "小于"],
  ["lte", "小于等于"],
  ["exists", "有值"],
  ["missing", "无值"],
];

// Every spelling the evaluation accepts reads as its Chinese label (keys in
// ASCII upper case, as the evaluation looks fields up).
const kFieldLabels = new Map<string, string>([
  ...kConditionFields.map(([field, label]) => [field.toUpperCase(), label] as [string, string]),
  ["RISK_LEVEL", "风险等级"],
  ["KIND", "审批类型"],
  ["TASK_TYPE", "任务类型"],
  ["STORE_ID", "店铺"],
  ["CONVERSATION_ID", "会话"],
  ["ACCOUNT_ID", "平台账号"],
  ["REQUESTED_BY", "发起人"],
  ["HAS_PRESCRIPTION", "是否处方"],
  ["PRESCRIPTION", "是否处方"],
  ["SHIPPED", "是否发货"],
  ["IS_SHIPPED", "是否发货"],
]);
const kOperatorLabels = new Map<string, string>([
  ...kConditionOperators,
  ["eq", "等于"],
  ["neq", "不等于"],
  ["not_eq", "不等于"],
  ["truthy", "为是"],
  ["falsy", "为否"],
]);
// Stored values a seller reads in words: shipment states, risk buckets and
// the two truth values.
const kValueLabels = new Map<string, string>([
  ["not_shipped", "未发货"],
  ["unshipped", "未发货"],
  ["pending_shipment", "待发货"],
  ["shipped", "已发货"],
  ["delivered", "已送达"],
  ["in_transit", "配送中"],
  ["low", "低"],
  ["medium", "中"],
  ["high", "高"],
  ["critical", "极高"],
  ["true", "是"],
  ["false", "否"],
]);

function valueLabel(value: unknown, list: boolean): string {
  const word = (text: string) => kValueLabels.get(text.trim().toLowerCase()) ?? text.trim();
  if (!list) return word(String(value));
  // A list operand, as the evaluation splits it.
  const pieces = Array.isArray(value) ? value.map(String) : String(value).split(/[,，|]/);
  return pieces.map(word).filter((piece) => piece !== "").join("、");
}

export interface KindGroup {
  label: string;
  hint: string;
  kinds: readonly string[];
}

export const kKindGroups: readonly KindGroup[] = [
  {
    label: "订单与售后",
    hint: "会直接影响买家订单的处理动作",
    kinds: ["address_change", "refund_after_sales", "order_after_sales", "order_cancel"],
  },
  {
    label: "商品运营",
    hint: "商品、库存、价格与活动相关任务",
    kinds: ["listing_task", "product_listing", "product_unlisting", "product_audit", "price_change", "inventory_adjust", "promotion_audit"],
  },
  {
    label: "审方与订单审核",
    hint: "默认建议转人工；自动通过需逐店开启审批开关",
    kinds: ["meituan_prescription_audit", "jd_prescription_order", "prescription_review", "meituan_order_audit", "jd_order_audit"],
  },
  { label: "其他控制", hint: "合规与未分类审批", kinds: ["compliance_audit", "other"] },
];

/** One condition as a row shows it: field, operator and value in words, "有值" for an empty value. */
export function conditionText(condition: PolicyCondition): string {
  const fieldText = String(condition.field ?? "").trim();
  const field = kFieldLabels.get(fieldText.toUpperCase()) ?? fieldText;
  const operatorText = String(condition.operator ?? "eq").toLowerCase();
  const operator = kOperatorLabels.get(operatorText) ?? condition.operator;
  if (["exists", "missing", "truthy", "falsy"].includes(operatorText)) return `${field} ${operator}`;
  const value = condition.value === "" || condition.value === undefined || condition.value === null ? "有值" : valueLabel(condition.value, operatorText === "in" || operatorText === "not_in");
  return `${field} ${operator} ${value}`;
}

/** A policy's conditions, `all` then `any`, missing lists counting as empty. */
export function policyConditions(policy: Pick<ApprovalPolicy, "conditions">): PolicyCondition[] {
  const conditions = policy.conditions ?? {};
  return [...(Array.isArray(conditions.all) ? conditions.all : []), ...(Array.isArray(conditions.any) ? conditions.any : [])];
}

export interface ConditionSummary {
  /** At most three condition texts. */
  shown: string[];
  /** "+N" for the further conditions, or "" when there are none. */
  more: string;
  /** "无附加条件" when the policy has no condition, else "". */
  none: string;
}

export function conditionSummary(policy: Pick<ApprovalPolicy, "conditions">): ConditionSummary {
  const all = policyConditions(policy);
  return {
    shown: all.slice(0, 3).map(conditionText),
    more: all.length > 3 ? `+${all.length - 3}` : "",
    none: all.length === 0 ? "无附加条件" : "",
  };
}

/**
 * What a row and the editor say of a policy whose stored types or conditions
 * no longer read: the empty lists shown are not what was saved, and saved
 * back as they are (no types, no conditions) the policy would fit every task.
 */
export const kUnreadablePolicyText =
  "这条策略保存的任务类型或条件已损坏，无法读取，这里显示的类型和条件不是原来的设置。软件不会按它自动审批或拒绝：轮到它的任务都转人工审批。请编辑，重新选择任务类型并补上条件后保存，或删除它。";

/** The task types of a row: labels joined by "、". */
export function taskTypesText(taskTypes: readonly string[] | undefined): string {
  return (taskTypes ?? []).map(kindLabel).join("、");
}

/** The rows' order: highest priority first; equal priorities keep the snapshot order. */
export function sortPolicies(policies: readonly ApprovalPolicy[]): ApprovalPolicy[] {
  return policies
    .map((policy, index) => ({ policy, index }))
    .sort((a, b) => Number(b.policy.priority) - Number(a.policy.priority) || a.index - b.index)
    .map((entry) => entry.policy);
}

/** The condition that "添加条件" appends. */
export function newCondition(): PolicyCondition {
  return { field: "delivery_status", operator: "equals", value: "not_shipped" };
}

/** The policy that "新建策略" opens. */
export function newPolicyTemplate(now: Date = new Date()): ApprovalPolicy {
  return {
    id: "",
    name: "",
    enabled: true,
    priority: 50,
    task_types: ["address_change"],
    conditions: { all: [newCondition()], any: [] },
    action: "human",
    note: "",
    updated_at: now.toISOString(),
  };
}

/** The editor's working copy of a policy: an empty id becomes absent, time stamps are dropped. */
export function editorCopy(policy: ApprovalPolicy): ApprovalPolicyInput {
  const conditions = policy.conditions ?? {};
  const copy: ApprovalPolicyInput = {
    name: policy.name,
    enabled: policy.enabled,
    priority: policy.priority,
    task_types: [...(policy.task_types ?? [])],
    conditions: {
      all: Array.isArray(conditions.all) ? conditions.all.map((entry) => ({ ...entry })) : [],
      any: Array.isArray(conditions.any) ? conditions.any.map((entry) => ({ ...entry })) : [],
    },
    action: policy.action,
    note: policy.note ?? "",
  };
  return policy.id ? { id: policy.id, ...copy } : copy;
}

/** The priority stored for what was typed: never below 0, a non-number counting as 0, no upper clamp. */
export function priorityFromInput(typed: string): number {
  const value = Number(typed);
  return typed.trim() === "" || !Number.isFinite(value) ? 0 : Math.max(0, value);
}

/** The task types after the "全部审批类型" box was checked or unchecked. */
export function withAllKinds(checked: boolean): string[] {
  return checked ? [kAllKinds] : [];
}

/** The task types after one kind's box was checked or unchecked. */
export function withKind(taskTypes: readonly string[], kind: string, checked: boolean): string[] {
  const kinds = taskTypes.filter((entry) => entry !== kAllKinds);
  if (!checked) return kinds.filter((entry) => entry !== kind);
  return kinds.includes(kind) ? kinds : [...kinds, kind];
}

/** The status line of the kind fieldset. */
export function kindSelectionText(taskTypes: readonly string[]): string {
  return taskTypes.includes(kAllKinds) ? "当前覆盖全部类型" : `已选 ${taskTypes.length} 项`;
}

/** Whether "保存策略" is enabled. */
export function canSavePolicy(input: Pick<ApprovalPolicyInput, "name" | "task_types">): boolean {
  return input.name.trim() !== "" && input.task_types.length > 0;
}
