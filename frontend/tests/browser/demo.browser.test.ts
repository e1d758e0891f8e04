// The browser demo in plain Chromium: the built front end served as static
// files on 127.0.0.1 with no bridge and no back end, so every command is
// answered from the page's local storage. A second part drives the demo's
// command answers that no view on this page shows yet, through the page's own
// command calls on the development server, again with no bridge.
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, openDemoApp, type OpenedApp, type OpenedDemo } from "./harness";

const kAppKey = "ovren-kestrelon-demo-v4";
const kOperationsKey = "ovren-kestrelon-operations-v3";
const kKnowledgeKey = "ovren-kestrelon-product-knowledge-v1";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Json = any;

const stored = (page: Page, key: string): Promise<string | null> => page.evaluate((name) => localStorage.getItem(name), key);
const storedJson = async (page: Page, key: string): Promise<Json> => JSON.parse((await stored(page, key)) ?? "null");
const visible = (locator: Locator) => locator.first().isVisible();

async function until(check: () => Promise<boolean>, what = "condition"): Promise<void> {
  for (let attempt = 0; attempt < 200; attempt += 1) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Demo data of an earlier version: a store whose account is named by its
// well-known demo id (so it is kept), and that account without a verification state.
const kSeedApp = {
  stores: [
    {
      id: "store-jd-demo",
      name: "京东演示店",
      platform: "京东",
      account_label: "演示主账号",
      mode: "auto",
      runtime_state: "STOPPED",
      profile_path: "",
      last_heartbeat: "",
      health_message: "演示店铺",
    },
  ],
  conversations: [
    {
      id: "conv-li",
      store_id: "store-jd-demo",
      customer_name: "李女士",
      customer_ref: "JD-88231",
      product_title: "香薰加湿器",
      preview: "还有货吗",
      mode: "AUTO",
      unread: 0,
      review_pending: false,
      draft: "",
      draft_options: [],
      confidence: null,
      decision_source: "等待决策",
      updated_at: "2026-01-05T08:00:00.000Z",
    },
  ],
  messages: [
    {
      id: "msg-li-1",
      conversation_id: "conv-li",
      external_id: "jd-1",
      role: "customer",
      text: "还有货吗",
      status: "received",
      source: "京东",
      confidence: null,
      created_at: "2026-01-05T08:00:00.000Z",
    },
  ],
};
const kSeedOperations = {
  accounts: [
    {
      id: "account-jd-01",
      store_id: "store-jd-demo",
      platform: "京东",
      display_name: "演示主账号",
      account_ref: "jd-demo",
      store_label: "京东演示店",
      profile_name: "jd-demo",
      profile_path: "",
      login_status: "logged_in",
      health_status: "checking",
      health_message: "",
      last_checked_at: "",
      last_login_at: null,
      reconnect_attempts: 0,
      auto_reconnect: true,
      session_scope: "isolated",
      adapter_stage: "mock",
    },
  ],
};

async function openInbox(page: Page): Promise<void> {
  await page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /AI 客服/ }).click();
  await page.getByRole("region", { name: "店铺与回复方式" }).waitFor();
}

describe("browser demo on the built front end", () => {
  let demo: OpenedDemo;
  beforeAll(async () => {
    demo = await openDemoApp();
  });
  afterAll(async () => {
    await demo?.close();
  });

  it("opens with the warning banner and fresh demo documents, asking nothing but static files", async () => {
    const { page } = demo;
    const banner = page.getByRole("alert").filter({ hasText: "这是浏览器演示页面，不能读取或回复真实店铺消息" });
    await banner.waitFor();
    expect(await banner.innerText()).toContain("本页的平台启动、登录和发送功能已禁用，避免误把演示状态当成真实运行。");
    expect(await page.evaluate(() => "__LUMORA_IPC__" in window)).toBe(false);
    expect(await visible(page.getByText("演示模式"))).toBe(true);

    const app = await storedJson(page, kAppKey);
    expect(app.stores).toEqual([]);
    expect(app.settings.ai_provider).toBe("rules");
    const operations = await storedJson(page, kOperationsKey);
    expect(operations.approval_policies).toHaveLength(3);
    expect(demo.requests().filter((request) => !/^GET \/([\w./-]+\.(html|js|css|png|mp4|svg|ico))?$/.test(request))).toEqual([]);

    // The banner does not cover the layout: the sidebar starts below it.
    const top = await page.locator(".shell-sidebar").evaluate((element) => element.getBoundingClientRect().top);
    expect(top).toBeGreaterThanOrEqual(64);
  });

  it("keeps stored demo data over a reload and answers a simulated buyer message, then uses what the seller taught", async () => {
    const { page } = demo;
    await page.evaluate(
      ([appKey, opsKey, app, ops]) => {
        localStorage.setItem(appKey as string, JSON.stringify(app));
        localStorage.setItem(opsKey as string, JSON.stringify(ops));
      },
      [kAppKey, kOperationsKey, kSeedApp, kSeedOperations] as const,
    );
    await demo.reload();
    await openInbox(page);
    expect(await visible(page.getByText("浏览器演示不会打开真实平台窗口；登录与平台核对需要在桌面版完成。"))).toBe(true);

    await page.getByRole("button", { name: "AI 客服测试" }).click();
    const dialog = page.getByRole("dialog", { name: "AI 客服测试" });
    const chat = dialog.getByRole("log", { name: "AI 客服测试对话" });
    await dialog.getByPlaceholder("输入一条模拟顾客消息…").fill("你们从哪里发货");
    await dialog.getByRole("button", { name: "发送测试" }).click();
    await chat.getByText("暂未找到足够可靠的已审核答案，请人工确认后发送。").waitFor();

    await chat.getByRole("button", { name: /修改回答/ }).first().click();
    const teach = page.getByRole("dialog", { name: "教 AI 以后怎么做" });
    await teach.getByLabel("以后遇到这种情况，AI 应该怎么做").fill("我们从重庆仓发货，下单后48小时内发出。");
    await teach.getByRole("button", { name: "保存，让 AI 记住" }).click();
    await until(async () => (await teach.count()) === 0, "the training dialog to close");

    await dialog.getByPlaceholder("输入一条模拟顾客消息…").fill("你们从哪里发货");
    await dialog.getByRole("button", { name: "发送测试" }).click();
    await chat.getByText("我们从重庆仓发货，下单后48小时内发出。").last().waitFor();

    const app = await storedJson(page, kAppKey);
    expect(app.knowledge).toEqual([expect.objectContaining({ answer: "我们从重庆仓发货，下单后48小时内发出。", approved: true, store_ids: ["store-jd-demo"] })]);
    const replies = app.messages.filter((message: Json) => message.role === "assistant");
    expect(replies.map((message: Json) => message.source)).toEqual(["低置信度兜底", expect.stringMatching(/^知识库：/)]);
    expect(app.audit.map((entry: Json) => entry.event_type)).toEqual(["reply.drafted", "reply.drafted"]);
    await dialog.getByRole("button", { name: "完成测试" }).click();

    // Everything is still there after a reload.
    await demo.reload();
    expect(await storedJson(page, kAppKey)).toMatchObject({ knowledge: app.knowledge, messages: app.messages });
    await openInbox(page);
    await page.getByRole("button", { name: /李女士/ }).first().waitFor();
  });

  it("refuses the guarded actions with its message and sends nothing", async () => {
    const { page } = demo;
    await openInbox(page);
    await page.getByRole("button", { name: /李女士/ }).first().click();
    await page.getByRole("textbox", { name: "回复内容" }).waitFor();
    const before = [await stored(page, kAppKey), await stored(page, kOperationsKey)];
    const requestsBefore = demo.requests().length;

    await page.getByRole("textbox", { name: "回复内容" }).fill("好的，马上为您安排");
    // A demo store's conversation is recorded rather than sent; the demo refuses both.
    await page.getByRole("button", { name: "记录回复" }).click();
    await page.getByText("浏览器演示页不能向真实客户发送消息。请打开桌面程序“Lumora”操作真实店铺。").waitFor();
    // A refused send keeps what was typed.
    expect(await page.getByRole("textbox", { name: "回复内容" }).inputValue()).toBe("好的，马上为您安排");

    // No store can start in the demo: its start button is disabled with the reason.
    await page.getByRole("navigation", { name: "主导航" }).getByText("经营总览").click();
    expect(await page.locator(".page-content--overview").getByRole("button", { name: "无法启动：主账号尚未验证，不能启动" }).isDisabled()).toBe(true);

    await openInbox(page);
    await page.getByRole("button", { name: "添加店铺并登录" }).click();
    const dialog = page.getByRole("dialog", { name: "添加店铺并连接" });
    await dialog.getByLabel("店铺名称").fill("母婴专营店");
    await dialog.getByRole("button", { name: "创建并连接" }).click();
    await page.getByText("浏览器演示页不能添加并登录真实店铺。请打开桌面程序“Lumora”操作真实店铺。").waitFor();

    expect([await stored(page, kAppKey), await stored(page, kOperationsKey)]).toEqual(before);
    expect(demo.requests().length).toBe(requestsBefore);
  });

  it("a state document that is not JSON gives a fresh state for that load and is left as it was", async () => {
    const { page } = demo;
    await page.evaluate((key) => localStorage.setItem(key, "{broken"), kAppKey);
    await demo.reload();
    await openInbox(page);
    expect(await visible(page.getByText("还没有店铺。点「添加店铺并登录」创建第一家店，之后回复方式、登录和页面适配都会出现在这里。"))).toBe(true);
    expect(await stored(page, kAppKey)).toBe("{broken");
  });
});

// The page's own command calls, without a bridge, answered by the demo.
function call(page: Page, via: "app" | "ops", command: string, args: Json = {}): Promise<Json> {
  // Written as text so that the test runner leaves the page's own module import alone.
  const run = via === "app" ? "callCommand" : "callOperationsCommand";
  return page.evaluate(`(async () => {
    const ipc = await import("/src/lib/ipc.ts");
    try {
      return { ok: true, value: await ipc.${run}(${JSON.stringify(command)}, ${JSON.stringify(args)}) };
    } catch (error) {
      return { ok: false, error: ipc.errorText(error) };
    }
  })()`);
}

describe("browser demo command answers", () => {
  let app: OpenedApp;
  beforeAll(async () => {
    app = await openApp({ bridge: false });
  });
  afterAll(async () => {
    await app?.close();
  });

  it("analyses and confirms product knowledge, and keeps it over a reload", async () => {
    const { page } = app;
    const analysed = await call(page, "app", "analyze_product_knowledge", {
      input: { name: "香薰加湿器", category: "家电", raw_content: "功能：静音加湿\n注意：不可加精油\n收到后有问题随时联系" },
    });
    expect(analysed.ok).toBe(true);
    expect(analysed.value.items.map((item: Json) => item.item_type)).toEqual(["feature", "warning", "customer_reply"]);
    const blank = await call(page, "app", "save_product_knowledge", { input: { id: analysed.value.id, items: [{ item_type: "feature", content: " " }] } });
    expect(blank).toEqual({ ok: false, error: "知识条目内容不能为空" });
    const confirmed = await call(page, "app", "save_product_knowledge", {
      input: { id: analysed.value.id, items: [{ id: `${analysed.value.id}-item-1`, item_type: "feature", content: "静音加湿，夜间 30 分贝" }] },
    });
    expect(confirmed.value).toMatchObject({ status: "confirmed", human_confirmed: true, knowledge_version: 2 });

    await app.reload();
    const list = await call(page, "app", "get_product_knowledge");
    expect(list.value).toEqual([confirmed.value]);
    expect(JSON.parse((await stored(page, kKnowledgeKey)) as string)).toHaveLength(1);
  });

  it("edits an approval policy and refuses an invalid one and the approval-channel commands", async () => {
    const { page } = app;
    const edited = await call(page, "ops", "upsert_approval_policy", {
      input: {
        id: "policy-default-high-risk-human",
        name: "高风险动作默认人工审核",
        enabled: false,
        priority: "-50",
        task_types: ["*"],
        conditions: { all: [{ field: "amount", operator: "gte", value: "¥1,000" }], any: [] },
        action: "human",
        note: "改过",
      },
    });
    expect(edited.ok).toBe(true);
    const policy = edited.value.approval_policies.find((item: Json) => item.id === "policy-default-high-risk-human");
    expect(policy).toMatchObject({ enabled: false, priority: -50, note: "改过" });

    const refused = await call(page, "ops", "upsert_approval_policy", { input: { ...policy, priority: 10001 } });
    expect(refused).toEqual({ ok: false, error: "策略优先级必须在 -10000 到 10000 之间" });
    expect(await call(page, "ops", "configure_platform_approval_channel", { input: {} })).toEqual({
      ok: false,
      error: "未知运营命令：configure_platform_approval_channel",
    });
    expect(await call(page, "app", "upsert_product", { input: {} })).toEqual({ ok: false, error: "未知命令：upsert_product" });

    await app.reload();
    const operations = await storedJson(page, kOperationsKey);
    expect(operations.approval_policies.find((item: Json) => item.id === "policy-default-high-risk-human")).toEqual(policy);
    // No bridge, so nothing went to a program.
    expect(app.calls()).toEqual([]);
  });
});
