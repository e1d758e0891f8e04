import { describe, expect, it } from "vitest";
import type { AuditEntry } from "../../lib/snapshot/knowledge";
import { auditDecisionBadge, auditEventLabel, auditSourceLabel, confidenceCell, filterAudit } from "./audit-labels";

describe("audit source labels", () => {
  it.each([
    [null, "系统"],
    ["   ", "系统"],
    ["AI:gpt-4o RULE", "智能回复"],
    ["  AI:", "智能回复"],
    ["RULE:refund", "使用店铺规则"],
    // The first rule in order wins: "KNOWLEDGE" before "RULE".
    ["KNOWLEDGE_RULE", "使用已确认商品资料"],
    ["external_local_recovery:2024", "本机恢复副本"],
    ["workflow_task", "审批任务"],
    [" settings ", "设置"],
    // A prefix rule is case sensitive, and an exact name must be whole.
    ["ai:lower", "系统处理"],
    ["settings2", "系统处理"],
    ["C:\\Users\\backup.db", "本机备份"],
    ["/home/me/backup", "本机备份"],
    ["something else", "系统处理"],
    ["toString", "系统处理"],
  ])("%j shows %s", (source, label) => {
    expect(auditSourceLabel(source)).toBe(label);
  });
});

describe("audit confidence and decision", () => {
  it.each([
    [0.849, 85, "good"],
    [0.645, 65, "warn"],
    [0.8449, 84, "warn"],
    [0.64, 64, "bad"],
    [1, 100, "good"],
  ])("%s shows %s per cent as %s", (value, percent, level) => {
    const cell = confidenceCell(value);
    expect(cell).toEqual({ percent, text: `${percent}%`, tooltip: `置信度 ${percent}%`, level });
  });

  it("has no cell without a confidence and shows unknown decisions as they are", () => {
    expect(confidenceCell(null)).toBeNull();
    expect(auditDecisionBadge("drafted")).toEqual({ label: "待审核", tone: "amber" });
    expect(auditDecisionBadge("human_required")).toEqual({ label: "已转人工", tone: "blue" });
    expect(auditDecisionBadge("queued")).toEqual({ label: "queued", tone: "neutral" });
    expect(auditDecisionBadge("ignored")).toEqual({ label: "仅记录", tone: "neutral" });
  });

  it("names the kind of step instead of the stored action name", () => {
    const cases: Array<[string | null, string]> = [
      ["operations.bootstrap", "后台任务"],
      ["store.created", "店铺"],
      ["customer.ai_acceptance.completed", "智能客服"],
      ["Message.incoming_processed", "客户消息"],
      // Every step of a listing draft and its images, and of the product's
      // analysis and creative tasks.
      ["listing_images.generated", "商品图片任务"],
      ["listing_image.version_restored", "商品图片任务"],
      ["listing_sample.confirmed", "商品图片任务"],
      ["listing_reference.confirmed", "商品图片任务"],
      ["listing_facts.identified", "商品图片任务"],
      ["product_engine.creative_execution_finished", "商品"],
      // The program's own start, its demo data, the image service's test, a
      // reply plan that failed, and an approval window's steps.
      ["app.bootstrap", "本机程序"],
      ["demo.cleanup_completed", "演示数据"],
      ["media_provider.tested", "模型服务"],
      ["customer_engine.plan_failed", "智能客服"],
      ["platform_approval.window_opened", "审批窗口"],
      ["something.new", "本机操作"],
      ["", "本机操作"],
      [null, "本机操作"],
    ];
    for (const [action, label] of cases) expect(auditEventLabel(action), String(action)).toBe(label);
  });
});

describe("audit filter", () => {
  const entry = (id: string, fields: Partial<AuditEntry>): AuditEntry => ({
    id,
    created_at: "2026-01-01T00:00:00Z",
    summary: "",
    event_type: "",
    store_name: "",
    conversation_name: "",
    source: null,
    decision: "auto_sent",
    confidence: null,
    ...fields,
  });
  const entries = [
    entry("a", { summary: "自动回复 Alice", store_name: "旗舰店" }),
    entry("b", { conversation_name: "BOB", decision: "drafted" }),
    entry("c", { source: "RULE:Refund", decision: "human_required" }),
  ];

  it("matches the search text case-insensitively over summary, store, conversation and source, in order", () => {
    expect(filterAudit(entries, "", "ALL").map((e) => e.id)).toEqual(["a", "b", "c"]);
    expect(filterAudit(entries, "bob", "ALL").map((e) => e.id)).toEqual(["b"]);
    expect(filterAudit(entries, "refund", "ALL").map((e) => e.id)).toEqual(["c"]);
    expect(filterAudit(entries, "旗舰", "ALL").map((e) => e.id)).toEqual(["a"]);
    expect(filterAudit(entries, "", "drafted").map((e) => e.id)).toEqual(["b"]);
    expect(filterAudit(entries, "bob", "auto_sent")).toEqual([]);
  });
});
