// The summary band at the head of the AI customer-service view: how far the
// automation runs across the stores, and three facts under it. Pure functions.

import type { AppSnapshot, StoreSummary } from "../../lib/snapshot/app-snapshot";

export type SummaryTone = "ready" | "attention" | "blocked" | "working" | "idle";

export interface CustomerServiceSummary {
  title: string;
  detail: string;
  tone: SummaryTone;
  /** Stores whose sending has been verified; 0 unless they decide the summary. */
  activeStoreCount: number;
}

/** One fact of the band: its caption and value. */
export interface SummaryFact {
  label: string;
  value: number;
}

/**
 * The summary of the stores' runtime states. The most advanced state present
 * decides, so a single store that sends outweighs any number still starting.
 */
export function customerServiceSummary(
  stores: ReadonlyArray<Pick<StoreSummary, "runtime_state">>,
  textAiReady: boolean,
): CustomerServiceSummary {
  const count = (...states: string[]) => stores.filter((store) => states.includes(store.runtime_state)).length;
  const sending = count("RUNNING_SEND");
  const drafting = count("RUNNING_DRAFT");
  const readOnly = count("RUNNING_READ_ONLY");
  const starting = count("STARTING");
  const blocked = count("BLOCKED", "ERROR");

  if (sending > 0 && textAiReady) {
    return {
      title: "自动接待正在运行",
      detail: `${sending} 个店铺已完成消息收发核验；风险或证据不足会转人工`,
      tone: "ready",
      activeStoreCount: sending,
    };
  }
  if (sending > 0) {
    return {
      title: "店铺已接通，智能回复待开启",
      detail: `${sending} 个店铺已接通；当前使用已确认规则，复杂问题会安全转人工`,
      tone: "attention",
      activeStoreCount: sending,
    };
  }
  if (drafting > 0) {
    return {
      title: "消息已接通，发送待核验",
      detail: `${drafting} 个店铺可以读取消息并准备回复`,
      tone: "attention",
      activeStoreCount: 0,
    };
  }
  if (readOnly > 0) {
    return {
      title: "店铺已登录，消息未接通",
      detail: `${readOnly} 个店铺仅完成本机登录核对`,
      tone: "attention",
      activeStoreCount: 0,
    };
  }
  if (blocked > 0) {
    return {
      title: "客服连接需要处理",
      detail: `${blocked} 个店铺当前无法正常连接`,
      tone: "blocked",
      activeStoreCount: 0,
    };
  }
  if (starting > 0) {
    return { title: "正在检查客服连接", detail: "正在核验店铺登录和消息通道", tone: "working", activeStoreCount: 0 };
  }
  if (stores.length > 0) {
    return {
      title: "AI 客服未启动",
      detail: "打开店铺接待开关后，系统会继续核验消息通道",
      tone: "idle",
      activeStoreCount: 0,
    };
  }
  return { title: "还没有客服店铺", detail: "添加并登录店铺后即可开始接待", tone: "idle", activeStoreCount: 0 };
}

/**
 * The band's three facts in display order. The unread total covers every
 * conversation of the snapshot, local test conversations included, unlike the
 * conversation list and the store chips.
 */
export function summaryBandFacts(
  snapshot: Pick<AppSnapshot, "stats" | "conversations">,
  summary: Pick<CustomerServiceSummary, "activeStoreCount">,
): SummaryFact[] {
  const awaitingReply = snapshot.stats.pending_drafts + snapshot.stats.human_conversations;
  const unread = snapshot.conversations.reduce((sum, conversation) => sum + conversation.unread, 0);
  return [
    { label: "待回复", value: awaitingReply },
    { label: "当前未读", value: unread },
    { label: "已核验店铺", value: summary.activeStoreCount },
  ];
}
