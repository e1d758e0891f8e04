// The business records and the settings page in a real browser, inside the
// real shell, over the scripted bridge: the audit filter, the saved settings
// record, the start-up switch and its failures, and the acceptance run.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Locator, Page } from "playwright-core";
import type { AppSnapshot } from "../../src/lib/snapshot/app-snapshot";
import { seededOperations, seededSnapshot } from "./fixtures";
import { openApp, textDirection, type CommandHandler, type OpenedApp } from "./harness";

let app: OpenedApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const until = (check: () => Promise<boolean> | boolean, timeout = 10_000) =>
  vi.waitFor(async () => expect(await check()).toBe(true), { timeout, interval: 100 });
const visible = (locator: Locator) => locator.first().isVisible();
const argsOf = (command: string) => app?.calls(command).map((call) => call.args) ?? [];

async function openView(snapshot: AppSnapshot, label: string, handlers: Record<string, CommandHandler> = {}): Promise<Page> {
  const operations = seededOperations();
  app = await openApp({ snapshot, handlers: { poll_platform_sessions: () => ({ app: snapshot, operations }), ...handlers } });
  await app.page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: label }).click();
  return app.page;
}

// One business record as the snapshot carries it; `fields` overrides the defaults.
const recordRow = (id: string, fields: Record<string, unknown>) => ({
  id,
  created_at: "2026-03-01T08:00:00Z",
  summary: "",
  event_type: "reply",
  store_name: "京东家居旗舰店",
  conversation_name: "林女士",
  source: "",
  decision: "auto_sent",
  confidence: null,
  ...fields,
});

describe("business records", () => {
  it("filters by search text and decision, and shows outside text as text", async () => {
    const snapshot = seededSnapshot();
    snapshot.audit = [
      recordRow("a1", { summary: "<img src=x onerror=alert(1)> 自动回复发货时间", source: "AI:gpt", confidence: 0.849 }),
      recordRow("a2", { summary: "生成草稿 见 https://example.test/order", conversation_name: "王先生", source: "C:\\backup\\db", decision: "drafted", confidence: 0.8449 }),
    ];
    const page = await openView(snapshot, "业务记录", { open_web_address: () => "已在系统浏览器打开链接" });
    const table = page.locator(".records-table tbody tr");
    await until(async () => (await table.count()) === 2);
    const first = table.nth(0);
    expect(await first.locator("td").nth(3).innerText()).toBe("智能回复");
    expect(await first.getByTitle("置信度 85%").isVisible()).toBe(true);
    expect(await first.innerText()).toContain("<img src=x onerror=alert(1)>");
    expect(await page.locator(".records-table img").count()).toBe(0);
    const second = table.nth(1);
    expect(await second.locator("td").nth(3).innerText()).toBe("本机备份");
    expect(await second.locator(".records-confidence--warn").innerText()).toBe("84%");
    // The address opens through the program in the system browser, never in the page.
    const before = page.url();
    await second.getByRole("link", { name: "https://example.test/order" }).click();
    await until(() => argsOf("open_web_address").length === 1);
    expect(argsOf("open_web_address")).toEqual([{ address: "https://example.test/order" }]);
    expect(page.url()).toBe(before);
    expect(page.context().pages()).toHaveLength(1);

    await page.getByRole("searchbox", { name: "搜索业务记录" }).fill("王先生");
    await until(async () => (await table.count()) === 1);
    await page.getByRole("searchbox", { name: "搜索业务记录" }).fill("");
    await page.getByRole("combobox", { name: "决策" }).selectOption("auto_sent");
    await until(async () => (await table.count()) === 1);
    expect(await table.first().getByText("自动回复已记录").isVisible()).toBe(true);
  });

  it("shows a link as the address it opens although a right-to-left override runs into it", async () => {
    const snapshot = seededSnapshot();
    // Turned round as a whole, the link would read "https://www.taobao.com/…" on the screen.
    const address = "https://evil.example/moc.oabaot.www//:sptth";
    const texts = [`\u202e订单见 ${address}`, `订单见 \u202e${address}`, `\u2067订单见 ${address}\u202c 谢谢`];
    snapshot.audit = texts.map((summary, index) => recordRow(`a${index}`, { summary }));
    const page = await openView(snapshot, "业务记录", { open_web_address: () => "已在系统浏览器打开链接" });
    const links = page.locator(".records-table .outside-link");
    await until(async () => (await links.count()) === texts.length);
    for (let index = 0; index < texts.length; index += 1) {
      await expect(links.nth(index).getAttribute("href")).resolves.toBe(address);
      await expect(textDirection(links.nth(index), address)).resolves.toBe("left-to-right");
    }
    // A mark inside the address ends it: what the link shows is what it opens.
    snapshot.audit = [{ ...snapshot.audit[0], id: "a-inside", summary: "订单见 https://evil.example/\u202emoc.oabaot.www//:sptth" }];
    app!.setSnapshot(snapshot);
    await until(async () => (await links.count()) === 1);
    await expect(links.first().getAttribute("href")).resolves.toBe("https://evil.example/");
    await expect(links.first().innerText()).resolves.toBe("https://evil.example/");
  });
});

describe("settings", () => {
  it("saves the edited copy in automatic mode without keys", async () => {
    const snapshot = seededSnapshot();
    const page = await openView(snapshot, "系统设置", {
      get_startup_status: () => ({ supported: true, enabled: false, message: "开机启动会在后台恢复店铺监控" }),
      save_settings: ({ input }) => {
        snapshot.settings = { ...snapshot.settings, ...(input as object) };
        return snapshot;
      },
    });
    const range = page.getByRole("slider");
    await range.fill("1500");
    await until(() => visible(page.getByText("1.5 秒")));
    await page.getByRole("switch", { name: "日志默认脱敏" }).click({ force: true });
    await page.getByRole("button", { name: "保存设置" }).click();
    await until(() => argsOf("save_settings").length === 1);
    const input = argsOf("save_settings")[0].input as Record<string, unknown>;
    expect(input).toMatchObject({
      reply_delay_ms: 1500,
      redact_logs: !seededSnapshot().settings.redact_logs,
      default_mode: "auto",
      clear_api_key: false,
      clear_media_api_key: false,
    });
    expect(Object.keys(input)).not.toContain("api_key");
    expect(Object.keys(input)).not.toContain("media_api_key");
  });

  it("switches start-up and shows the start-up failures in the panel", async () => {
    const snapshot = seededSnapshot();
    let setFails = false;
    const page = await openView(snapshot, "系统设置", {
      get_startup_status: () => ({ supported: true, enabled: false, message: "开机启动会在后台恢复店铺监控" }),
      set_startup_enabled: ({ enabled }) => {
        if (setFails) throw new Error("写入自启动项失败");
        return { supported: true, enabled, message: "开机启动会在后台恢复店铺监控" };
      },
      open_user_manual: () => {
        throw new Error("说明书文件不存在");
      },
    });
    const panel = page.getByRole("region", { name: "开机启动与后台运行" });
    const toggle = panel.getByRole("switch");
    await until(async () => !(await toggle.isDisabled()));
    await toggle.click({ force: true });
    await until(() => visible(panel.getByText("已开启")));
    expect(argsOf("set_startup_enabled")).toEqual([{ enabled: true }]);
    await until(() => visible(panel.getByText(/已核验当前用户的登录自启动项/)));

    setFails = true;
    await toggle.click({ force: true });
    await until(() => visible(panel.getByText("写入自启动项失败")));
    expect(await toggle.isChecked()).toBe(true);
    await panel.getByRole("button", { name: "打开图文使用说明书" }).click();
    await until(() => visible(panel.getByText("说明书文件不存在")));
    expect(await panel.innerText()).not.toMatch(/Windows|注册表/);
  });

  it("leaves the switch off and disabled when the status cannot be read", async () => {
    const page = await openView(seededSnapshot(), "系统设置", {
      get_startup_status: () => {
        throw new Error("读取自启动项失败");
      },
    });
    const panel = page.getByRole("region", { name: "开机启动与后台运行" });
    await until(() => visible(panel.getByText("读取自启动项失败")));
    expect(await panel.getByRole("switch").isDisabled()).toBe(true);
    expect(await panel.getByRole("switch").isChecked()).toBe(false);
  });

  it("runs the acceptance only once the model, a product with confirmed facts and the confirmation are there", async () => {
    const snapshot = seededSnapshot();
    snapshot.products = [{ id: "prod-cup", store_id: "store-jd", platform_product_id: "jd-1", title: "双层保温杯", category: "", enabled: true }];
    const report = {
      status: "COMPLETED",
      rounds: [
        { turn: 1, customerMessage: "在吗", reply: "在的", modelAttempted: true, modelSucceeded: true, knowledgeIds: ["pk-1"], safetyBlocked: false, qualityIssueCodes: [], failureReason: null },
      ],
      modelCallCount: 1,
      modelSuccessCount: 1,
      confirmedKnowledgeCount: 1,
      safetyBlockCount: 0,
      failureReason: null,
    };
    const page = await openView(snapshot, "系统设置", {
      get_startup_status: () => ({ supported: true, enabled: false, message: "" }),
      get_customer_ai_model_status: () => ({ provider: "openai", enabled: true, lastCallStatus: "success", readinessReason: "" }),
      get_product_knowledge: () => [
        {
          id: "pk-1",
          product_id: "prod-cup",
          name: "双层保温杯",
          category: "",
          raw_content: "",
          knowledge_version: 1,
          status: "confirmed",
          human_confirmed: true,
          updated_at: "2026-03-01T08:00:00Z",
          items: [{ id: "i1", knowledge_id: "pk-1", item_type: "feature", content: "保温 12 小时", confidence: 1, source: "human_confirmed" }],
        },
      ],
      run_customer_ai_acceptance: () => report,
    });
    await page.getByText("高级诊断").click();
    const panel = page.getByRole("region", { name: "真实客服验收" });
    await until(() => visible(panel.getByText("1 条")));
    const start = panel.getByRole("button", { name: "开始 20 轮验收" });
    expect(await start.isDisabled()).toBe(true);
    await panel.getByRole("checkbox", { name: /我确认开始真实模型验收/ }).check();
    await until(async () => !(await start.isDisabled()));
    // Choosing the product again unticks the confirmation.
    await panel.getByRole("combobox", { name: "测试商品" }).selectOption("");
    await panel.getByRole("combobox", { name: "测试商品" }).selectOption("prod-cup");
    expect(await panel.getByRole("checkbox", { name: /我确认开始真实模型验收/ }).isChecked()).toBe(false);
    await panel.getByRole("checkbox", { name: /我确认开始真实模型验收/ }).check();
    const before = argsOf("get_customer_ai_model_status").length;
    await start.click();
    await until(() => visible(panel.getByText("已完成回放")));
    expect(argsOf("run_customer_ai_acceptance")).toEqual([
      { input: { storeId: "store-jd", productId: "prod-cup", productTitle: "双层保温杯", confirmModelCalls: true } },
    ]);
    await until(() => argsOf("get_customer_ai_model_status").length > before);
    await panel.getByText("查看逐轮回复与验收证据").click();
    await until(() => visible(panel.getByText("真实模型调用成功")));
  });

  it("keeps a product title's right-to-left override to the title in the no-facts notice", async () => {
    const snapshot = seededSnapshot();
    // A title as a platform page or an ERP hands it over.
    snapshot.products = [{ id: "prod-cup", store_id: "store-jd", platform_product_id: "jd-1", title: "保温杯\u202e", category: "", enabled: true }];
    const page = await openView(snapshot, "系统设置", {
      get_startup_status: () => ({ supported: true, enabled: false, message: "" }),
      get_product_knowledge: () => [],
    });
    await page.getByText("高级诊断").click();
    const panel = page.getByRole("region", { name: "真实客服验收" });
    await panel.getByRole("combobox", { name: "测试商品" }).selectOption("prod-cup");
    const notice = panel.getByText("还没有客服可用的人工确认知识");
    await notice.waitFor();
    await expect(textDirection(notice, "还没有客服可用的人工确认知识")).resolves.toBe("left-to-right");
  });
});
