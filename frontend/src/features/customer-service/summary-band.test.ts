import { describe, expect, it } from "vitest";
import { customerServiceSummary, summaryBandFacts } from "./summary-band";
import type { AppSnapshot, DashboardStats } from "../../lib/snapshot/app-snapshot";

const stores = (...states: string[]) => states.map((runtime_state) => ({ runtime_state }));

describe("customerServiceSummary", () => {
  it.each<[string, string[], boolean, string, string, string, number]>([
    ["sending with AI ready", ["RUNNING_SEND", "RUNNING_SEND", "BLOCKED"], true, "自动接待正在运行", "2 个店铺已完成消息收发核验；风险或证据不足会转人工", "ready", 2],
    ["sending without AI", ["RUNNING_SEND", "STARTING"], false, "店铺已接通，智能回复待开启", "1 个店铺已接通；当前使用已确认规则，复杂问题会安全转人工", "attention", 1],
    ["draft outranks read-only and blocked", ["RUNNING_READ_ONLY", "RUNNING_DRAFT", "ERROR"], true, "消息已接通，发送待核验", "1 个店铺可以读取消息并准备回复", "attention", 0],
    ["read-only", ["RUNNING_READ_ONLY", "RUNNING_READ_ONLY", "STARTING"], true, "店铺已登录，消息未接通", "2 个店铺仅完成本机登录核对", "attention", 0],
    ["blocked and error counted together, before starting", ["BLOCKED", "ERROR", "STARTING"], true, "客服连接需要处理", "2 个店铺当前无法正常连接", "blocked", 0],
    ["starting", ["STARTING", "STOPPED"], true, "正在检查客服连接", "正在核验店铺登录和消息通道", "working", 0],
    ["only stopped and demo stores", ["STOPPED", "RUNNING_DEMO"], true, "AI 客服未启动", "打开店铺接待开关后，系统会继续核验消息通道", "idle", 0],
    ["no store", [], true, "还没有客服店铺", "添加并登录店铺后即可开始接待", "idle", 0],
  ])("%s", (_name, states, textAiReady, title, detail, tone, activeStoreCount) => {
    expect(customerServiceSummary(stores(...states), textAiReady)).toEqual({ title, detail, tone, activeStoreCount });
  });
});

describe("summaryBandFacts", () => {
  const stats: DashboardStats = {
    active_stores: 0,
    total_stores: 0,
    pending_drafts: 2,
    human_conversations: 3,
    today_auto_replies: 0,
    adapter_alerts: 0,
    engaged_store_count: 0,
    auto_approved_orders: 0,
    total_consulting_customers: 0,
    manual_required_customers: 0,
  };
  const conversation = (customer_ref: string, unread: number) =>
    ({ customer_ref, unread }) as AppSnapshot["conversations"][number];

  it("adds drafts and human conversations, counts every unread message and shows the active stores", () => {
    const snapshot = { stats, conversations: [conversation("C1", 2), conversation("LOCAL-1", 4), conversation("C2", 0)] };
    expect(summaryBandFacts(snapshot, { activeStoreCount: 1 })).toEqual([
      { label: "待回复", value: 5 },
      { label: "当前未读", value: 6 },
      { label: "已核验店铺", value: 1 },
    ]);
  });

  it("shows zeros for an empty snapshot", () => {
    const empty = { ...stats, pending_drafts: 0, human_conversations: 0 };
    expect(summaryBandFacts({ stats: empty, conversations: [] }, { activeStoreCount: 0 }).map((f) => f.value)).toEqual([
      0, 0, 0,
    ]);
  });
});
