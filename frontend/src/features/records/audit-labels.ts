// How an audit entry is described in the business records: the label of its
// source, the badge of its decision, the confidence cell, and the filter.
import type { AuditEntry } from "../../lib/snapshot/knowledge";

export type BadgeTone = "neutral" | "green" | "blue" | "amber" | "red";

const kSourcePrefixes: ReadonlyArray<readonly [string, string]> = [
  ["AI:", "智能回复"],
  ["SAFE_RECEPTION", "安全接待回复"],
  ["QUALITY_BLOCKED", "检查后改写"],
  ["RELEVANCE_GUARD", "只回答客户问到的内容"],
  ["KNOWLEDGE", "使用已确认商品资料"],
  ["RULE", "使用店铺规则"],
  ["FALLBACK", "安全兜底"],
  ["BASIC_RECEPTION", "基础接待"],
  ["BUILTIN_SMALLTALK", "问候接待"],
  ["CONTACT_POLICY", "平台交流规则"],
  ["JD_CDP_LOCAL", "京东官方客户端"],
  ["external_local_recovery", "本机恢复副本"],
];

const kSourceNames: Readonly<Record<string, string>> = {
  system: "系统",
  kestrelon: "本机程序",
  store: "店铺",
  conversation: "会话",
  message: "消息",
  platform_account: "平台账号",
  operations: "后台任务",
  defaults: "默认设置",
  settings: "设置",
  knowledge: "培训资料",
  workflow_task: "审批任务",
  approval_event: "审批记录",
  approval_policy: "审批规则",
  platform_approval_channel: "审批窗口",
  listing_draft: "商品图片任务",
  task: "任务",
};

/** The "处理方式" label of an audit source; the first matching rule wins. */
export function auditSourceLabel(source: string | null | undefined): string {
  const text = (source ?? "").trim();
  if (!text) return "系统";
  for (const [prefix, label] of kSourcePrefixes) {
    if (text.startsWith(prefix)) return label;
  }
  if (Object.prototype.hasOwnProperty.call(kSourceNames, text)) return kSourceNames[text];
  if (text.includes("\\") || text.includes("/")) return "本机备份";
  return "系统处理";
}

/** The decisions of the filter, in order, with their filter labels. */
export const kAuditDecisions: ReadonlyArray<readonly [string, string]> = [
  ["auto_sent", "自动发送"],
  ["drafted", "生成草稿"],
  ["human_required", "转人工"],
  ["manual_sent", "人工发送"],
];

/** The result badge of a decision; an unknown decision shows its own text. */
export function auditDecisionBadge(decision: string): { label: string; tone: BadgeTone } {
  switch (decision) {
    case "auto_sent":
      return { label: "自动回复已记录", tone: "green" };
    case "drafted":
      return { label: "待审核", tone: "amber" };
    case "human_required":
      return { label: "已转人工", tone: "blue" };
    case "manual_sent":
      return { label: "人工回复已记录", tone: "neutral" };
    case "ignored":
      // Not a reply decision: the entry only records what happened.
      return { label: "仅记录", tone: "neutral" };
    default:
      return { label: decision, tone: "neutral" };
  }
}

// What kind of step an audit action is, by its first part; the stored name
// itself is for the developers' log, not for the seller.
const kEventGroups: Readonly<Record<string, string>> = {
  system: "系统",
  app: "本机程序",
  demo: "演示数据",
  store: "店铺",
  settings: "设置",
  rule: "自动回复规则",
  knowledge: "培训资料",
  replacement: "文本替换",
  message: "客户消息",
  conversation: "会话",
  customer: "智能客服",
  customer_engine: "智能客服",
  provider: "模型服务",
  ai: "模型服务",
  ai_model: "模型服务",
  media_provider: "模型服务",
  operations: "后台任务",
  workflow: "审批任务",
  workflow_task: "审批任务",
  approval: "审批",
  approval_policy: "审批规则",
  platform: "平台连接",
  platform_account: "平台账号",
  platform_approval: "审批窗口",
  listing: "商品上架",
  listing_draft: "商品图片任务",
  listing_images: "商品图片任务",
  listing_image: "商品图片任务",
  listing_sample: "商品图片任务",
  listing_reference: "商品图片任务",
  listing_facts: "商品图片任务",
  image_studio: "商品图片",
  product: "商品",
  product_engine: "商品",
  product_knowledge: "商品资料",
  erp: "ERP 对接",
  inventory: "库存",
  cloud: "云端服务",
  update: "软件更新",
  jd: "京东客户端",
  outbox: "待执行操作",
  runtime: "后台运行",
  role_debug: "角色调试",
};

/** The kind of step an audit action records ("店铺", "客户消息", …), "本机操作" for an unknown one. */
export function auditEventLabel(action: string | null | undefined): string {
  const head = (action ?? "").split(".")[0]?.trim().toLowerCase() ?? "";
  return Object.prototype.hasOwnProperty.call(kEventGroups, head) ? kEventGroups[head] : "本机操作";
}

export interface ConfidenceCell {
  percent: number;
  text: string;
  tooltip: string;
  level: "good" | "warn" | "bad";
}

/** The "把握度" cell; null when there is no confidence. */
export function confidenceCell(confidence: number | null | undefined): ConfidenceCell | null {
  if (confidence === null || confidence === undefined || !Number.isFinite(confidence)) return null;
  const percent = Math.round(confidence * 100);
  return {
    percent,
    text: `${percent}%`,
    tooltip: `置信度 ${percent}%`,
    level: percent >= 85 ? "good" : percent >= 65 ? "warn" : "bad",
  };
}

/** The entries the search text and the decision filter let through, in order. */
export function filterAudit(entries: readonly AuditEntry[], search: string, decision: string): AuditEntry[] {
  const needle = search.toLowerCase();
  return entries.filter((entry) => {
    if (decision !== "ALL" && entry.decision !== decision) return false;
    const haystack = `${entry.summary ?? ""}${entry.store_name ?? ""}${entry.conversation_name ?? ""}${entry.source ?? ""}`.toLowerCase();
    return haystack.includes(needle);
  });
}
