import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { CustomerServiceView, type CustomerServiceViewProps } from "./customer-service-view";
import {
  testAccount,
  testConversation,
  testMessage,
  testOperations,
  testSnapshot,
  testStore,
  type TestSnapshotParts,
} from "../test-snapshot";
import type { PlatformAccountView } from "../../../lib/snapshot/app-snapshot";

const never = () => new Promise<never>(() => undefined);

function render(parts: TestSnapshotParts, accounts: PlatformAccountView[] = [], extra: Partial<CustomerServiceViewProps> = {}) {
  const props: CustomerServiceViewProps = {
    snapshot: testSnapshot(parts),
    operations: testOperations(accounts),
    textAiReady: true,
    selectedId: null,
    onSelect: () => {},
    onSend: never,
    onSimulate: never,
    onTrain: never,
    onToggleStore: () => {},
    onSetStoreReplyMode: never,
    onMarkConversationRead: never,
    onMarkConversationReviewed: never,
    onLoadOlderMessages: never,
    onOpenAiService: () => {},
    onOpenProductSettings: () => {},
    desktop: true,
    autoOpenAccountId: null,
    onAutoOpenHandled: () => {},
    onAddStore: never,
    onOpenAccountLogin: never,
    onHideAccountLogin: never,
    onAutoReconnectAccount: never,
    onOpenAccountCustomerService: never,
    onRemoveAccount: never,
    ...extra,
  };
  return renderToStaticMarkup(<CustomerServiceView {...props} />);
}

/** The text of the markup, tags dropped, for reading what the seller sees; a name's own direction (bdi) is part of its line. */
function visibleText(html: string): string {
  return html.replace(/<\/?bdi>/g, "").replace(/<[^>]+>/g, "|").replace(/\|+/g, "|");
}

function facts(html: string): Array<[string, string]> {
  return Array.from(html.matchAll(/<dt>([^<]*)<\/dt><dd>([^<]*)<\/dd>/g), (match) => [match[1], match[2]]);
}

describe("CustomerServiceView without stores", () => {
  it("says there is no store yet everywhere and offers to connect the AI", () => {
    const html = render({}, [], { textAiReady: false });
    const text = visibleText(html);
    expect(text).toContain("|还没有客服店铺|添加并登录店铺后即可开始接待|");
    expect(text).toContain("还没有店铺。点「添加店铺并登录」创建第一家店，之后回复方式、登录和页面适配都会出现在这里。");
    expect(text).toContain("|暂无会话|接通店铺后，新客户消息会自动显示在这里。|");
    expect(text).toContain("|还没有客户会话|客户发来消息后会列在这里。|");
    expect(text).not.toContain("调整搜索或状态筛选");
    expect(text).toContain("|接入智能客服|AI 客服测试|角色设置|商品设置|");
    expect(html).toContain('aria-label="AI 客服运行状态"');
    expect(html).not.toContain("sv-context__section");
  });

  it("hides the connect button once the text AI is ready", () => {
    expect(visibleText(render({}))).not.toContain("接入智能客服");
  });
});

describe("CustomerServiceView with a store stopped for want of a text model", () => {
  const blocked =
    "请先在「AI 服务」页的文字模型中接入客户自己的 DeepSeek 或其他官方大模型 API Key 并通过真实连接测试，再启动 AI 自动接待";
  const earlier = "请先在系统设置中接入客户自己的 DeepSeek 或其他官方大模型 API Key，再启动 AI 自动接待";
  it.each([
    ["the cycle's text", blocked, true],
    ["the text an earlier version wrote", earlier, true],
    ["another reason", "账号需要重新登录", false],
    ["no reason", "", false],
  ])("offers the way to the AI service page beside %s", (_case, message, offered) => {
    const store = testStore({ runtime_state: "BLOCKED", health_message: message });
    const text = visibleText(render({ stores: [store] }, [], { textAiReady: false }));
    const line = message ? `|京东咚咚 · 已阻断 · ${message}|` : "|京东咚咚 · 已阻断|";
    expect(text).toContain(offered ? `${line}去 AI 服务接入文字模型|` : line);
    expect(text.includes("去 AI 服务接入文字模型")).toBe(offered);
  });
});

describe("CustomerServiceView with a real and a demo store", () => {
  const stores = [
    testStore({ id: "jd", name: "京东家居店", runtime_state: "RUNNING_SEND", mode: "semi_auto" }),
    testStore({ id: "demo", name: "演示店", platform: "美团", integration_kind: "DEMO", runtime_state: "STOPPED" }),
  ];
  const conversations = [
    testConversation({ id: "local", store_id: "jd", customer_ref: "LOCAL-1", customer_name: "测试顾客", unread: 4 }),
    testConversation({
      id: "c1",
      store_id: "jd",
      unread: 2,
      draft: "今天 16 点前付款当天发货",
      draft_options: ["今天 16 点前付款当天发货", "在的，今天发"],
    }),
    testConversation({
      id: "c2",
      store_id: "demo",
      customer_name: "王先生",
      review_pending: true,
      unread: 1,
      decision_source: "回复含联系方式（微信号），已转人工审核",
    }),
  ];
  const messages = [
    testMessage({ id: "m1", conversation_id: "c1", text: '<img src=x onerror="alert(1)">什么时候发货' }),
    testMessage({ id: "m2", conversation_id: "c1", role: "assistant", status: "sent", text: "明天发" }),
    testMessage({ id: "m3", conversation_id: "c1", role: "assistant", status: "superseded", text: "旧的" }),
    testMessage({ id: "m4", conversation_id: "c1", role: "assistant", status: "draft", text: "今天 16 点前付款当天发货" }),
    testMessage({ id: "m5", conversation_id: "c2", role: "agent", status: "sent", text: "已为您登记" }),
  ];
  const accounts = [testAccount({ id: "a-jd", store_id: "jd" }), testAccount({ id: "a-demo", store_id: "demo", platform: "美团", verification_state: "UNVERIFIED", adapter_state: "NOT_CONFIGURED" })];
  const parts: TestSnapshotParts = {
    stores,
    conversations,
    messages,
    stats: { pending_drafts: 1, human_conversations: 1 },
    settings: { sensitive_alert_enabled: true, sensitive_alert_keywords: "退款,投诉" },
  };

  it("counts local test conversations in the band's unread total only", () => {
    const html = render(parts, accounts, { selectedId: "c1" });
    expect(facts(html)).toEqual([
      ["待回复", "2"],
      ["当前未读", "7"],
      ["已核验店铺", "1"],
    ]);
    const text = visibleText(html);
    expect(text).toContain("|全部店铺|3 条未读|");
    expect(text).toContain("|2 个会话，3 条未读|待人工 1|");
    expect(text).not.toContain("测试顾客");
    // Chips: status, account line and unread badge.
    expect(text).toContain("|京东家居店|正常运行 · 登录已核验|2|");
    // A status that already says the login is needed does not say it twice.
    expect(text).toContain("|演示店|需要登录|1|");
  });

  it("shows the real conversation with receipts, suggestions, corrections and its draft in the composer", () => {
    const html = render(parts, accounts, { selectedId: "c1" });
    const text = visibleText(html);
    expect(html).toContain('role="log" aria-live="polite" aria-label="林女士的聊天记录"');
    expect(html).toContain("&lt;img src=x onerror=&quot;alert(1)&quot;&gt;什么时候发货");
    expect(html).not.toContain("<img");
    expect(text).not.toContain("旧的");
    expect(text).toContain("|露墨|");
    expect(text).toContain("|明天发|已发送|纠正回复|");
    expect(text).toContain("|今天 16 点前付款当天发货|回复建议|使用建议|纠正回复|");
    expect(text).toContain("|候选回复|今天 16 点前付款当天发货|在的，今天发|已准备回复建议|，发送前可以直接修改|");
    expect(html).toMatch(/<textarea[^>]*aria-label="回复内容"[^>]*>今天 16 点前付款当天发货<\/textarea>/);
    expect(text).toContain("|发送结果以平台回读为准|发送回复|");
    expect(text).toContain("|自动接待中|");
    expect(text).not.toContain("标记人工已处理");
    // Context pane.
    expect(text).toContain("|本次接待|系统正在协助回复|发送后会等待平台确认，再更新消息状态。|");
    expect(text).toContain("|关联商品|实木餐椅|");
    expect(text).toContain("|店铺|京东家居店|京东咚咚 · 正常运行|");
    expect(text).toContain("|提醒|敏感词提醒已开启|退款,投诉|");
    // The bar describes the shown conversation's store while no filter is chosen.
    expect(text).toContain("|当前会话的店铺 · 京东家居店|京东咚咚 · 自动接待中|");
    expect(html).toMatch(/aria-pressed="true" title="AI 给 3-5 条建议，您选一条改好后手动发送">半自动建议</);
    expect(text).toContain("|停止自动接待|");
    expect(text).toContain("|显示官方后台|");
  });

  // The store runs in every row: the header's chip and the context pane say
  // who answers this conversation, not whether its store runs.
  it.each([
    ["answered by the system", { mode: "AUTO", review_pending: false }, "自动接待中", "系统正在协助回复"],
    ["handed to a person", { mode: "HUMAN", review_pending: true }, "人工接待", "当前由人工接待"],
    ["handed over and handled", { mode: "HUMAN", review_pending: false }, "自动接待中", "系统正在协助回复"],
    ["paused", { mode: "PAUSED", review_pending: false }, "人工接待", "当前由人工接待"],
  ] as const)("says who answers a conversation %s while its store runs", (_case, state, chip, lead) => {
    const conversation = testConversation({ id: "c9", store_id: "jd", ...state });
    const text = visibleText(render({ ...parts, conversations: [conversation] }, accounts, { selectedId: "c9" }));
    expect(text).toContain(`|${chip}|`);
    expect(text).toContain(`|本次接待|${lead}|`);
    expect(text.includes(chip === "自动接待中" ? "当前由人工接待" : "系统正在协助回复")).toBe(false);
  });

  it("records instead of sending in a demo store's conversation awaiting review", () => {
    const text = visibleText(render(parts, accounts, { selectedId: "c2", desktop: false }));
    expect(text).toContain("|王先生|演示店 · 实木餐椅|回复含联系方式（微信号），已转人工审核|人工接待|标记人工已处理|");
    expect(text).toContain("|人工客服|");
    expect(text).toContain("|已为您登记|本地已记录|");
    expect(text).not.toContain("纠正回复");
    expect(text).toContain("|本机测试内容不会发送给真实客户|记录回复|");
    expect(text).toContain("|当前由人工接待|这是本机测试对话，不会向外发送。|");
    expect(text).toContain("|开启自动接待|");
    expect(text).toContain("|登录店铺|");
    expect(text).toContain("浏览器演示不会打开真实平台窗口；登录与平台核对需要在桌面版完成。");
  });

  it("shows the first listed conversation when the selected one is not listed", () => {
    // The local test conversation is never listed, so the list's first is shown.
    expect(render(parts, accounts, { selectedId: "local" })).toContain('aria-label="林女士的聊天记录"');
  });
});
