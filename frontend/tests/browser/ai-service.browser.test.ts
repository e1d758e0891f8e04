// The AI service page in a real browser, inside the real shell, over the
// scripted bridge. A small model centre answers the page's commands by
// changing its record; each test checks the commands with their arguments and
// what the page shows, and that a failure keeps what the seller typed.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Page } from "playwright-core";
import type { AiModelCenterView, AiModelEntry, AiProviderEntry } from "../../src/lib/snapshot/ai-service";
import { openApp, type CommandHandler, type OpenedApp } from "./harness";

let app: OpenedApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const until = (check: () => Promise<boolean> | boolean, timeout = 10_000) =>
  vi.waitFor(async () => expect(await check()).toBe(true), { timeout, interval: 100 });

function relay(fields: Partial<AiProviderEntry>): AiProviderEntry {
  return {
    id: "relay-1",
    displayName: "测试中转站",
    protocol: "openai_compatible",
    baseUrl: "http://127.0.0.1:9/v1",
    providerKind: "relay",
    description: "",
    recommendedConfigUrl: null,
    keyConfigured: true,
    callsToday: 2,
    lastCallAt: null,
    lastCallStatus: "failed",
    lastErrorKind: "key_invalid",
    ...fields,
  };
}

function model(fields: Partial<AiModelEntry>): AiModelEntry {
  return {
    id: "model-1",
    providerId: "relay-1",
    providerName: "测试中转站",
    modelId: "deepseek-chat",
    displayName: "客服文字",
    capabilities: ["text", "structured_output"],
    callScopes: ["customer_reply", "knowledge_base"],
    healthState: "healthy",
    keyConfigured: true,
    callsToday: 4,
    tokensToday: 12345,
    lastCallAt: null,
    lastErrorKind: null,
    lastErrorMessage: null,
    ...fields,
  };
}

/** A model centre with one relay carrying one text model, and one relay without models. */
function seededCenter(): AiModelCenterView {
  return {
    providers: [relay({}), relay({ id: "relay-empty", displayName: "空中转站", keyConfigured: false, lastCallStatus: null, lastErrorKind: null, callsToday: 0 })],
    models: [model({})],
    recentCalls: [],
  };
}

async function openAiService(center: AiModelCenterView, handlers: Record<string, CommandHandler> = {}): Promise<Page> {
  app = await openApp({
    handlers: {
      get_ai_model_center: () => center,
      get_ai_billing: () => ({ balance: 12.5, currency: "CNY", message: "已从 DeepSeek 官方接口刷新余额；消费金额为本地估算" }),
      ...handlers,
    },
  });
  const page = app.page;
  await page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /AI 服务/ }).click();
  await page.locator(".ai-service").waitFor();
  return page;
}

/** Waits until every bridge call the page made so far has been recorded: the bridge answers in order. */
async function flushBridge(page: Page): Promise<void> {
  await page.evaluate(() => (window as unknown as { __LUMORA_IPC__: { invoke(command: string): Promise<unknown> } }).__LUMORA_IPC__.invoke("get_runtime_supervisor"));
}

async function openAdvanced(page: Page, tab?: string): Promise<void> {
  await page.getByText("高级设置（一般不用动）").click();
  if (tab) await page.getByRole("tab", { name: new RegExp(tab) }).click();
}

describe("AI service page", () => {
  it("shows the figures, the balance and a not-yet-provided image service, and refreshes on request", async () => {
    // The shared image service command is not there yet: the page takes that as not provided.
    const page = await openAiService(seededCenter());
    const figures = page.getByRole("region", { name: "模型概况" });
    // The balance and the model centre answer apart: both are waited for.
    await figures.getByText("¥12.50").waitFor();
    await figures.getByText("12,345", { exact: true }).waitFor();
    await expect(figures.innerText()).resolves.toMatch(/已验证模型\s*1[\s\S]*今日调用\s*4[\s\S]*今日 Token\s*12,345[\s\S]*Rules\s*基础接待运行中/);
    await expect(page.getByText("来自服务商官方接口").isVisible()).resolves.toBe(true);
    await expect(page.locator(".ai-image").getByText("待开通").isVisible()).resolves.toBe(true);
    for (const command of ["get_shared_image_service_status", "get_ai_billing"]) {
      expect(app!.calls(command).length).toBeGreaterThan(0);
      expect(app!.calls(command).every((call) => Object.keys(call.args).length === 0)).toBe(true);
    }

    const before = app!.calls("get_ai_model_center").length;
    await page.getByRole("button", { name: "刷新状态" }).click();
    await until(() => app!.calls("get_ai_model_center").length === before + 1);
  });

  it("auto-configures from the quick key; while it runs the panel says so, and a failure shows on the quick panel and keeps the key", async () => {
    const center = seededCenter();
    let fail = true;
    // The first try is held until the test lets it go; the gate is made
    // before the call, so a release that comes before the call still counts.
    let release: () => void = () => undefined;
    const released = new Promise<void>((resolve) => (release = resolve));
    const page = await openAiService(center, {
      auto_configure_ai_key: async () => {
        if (fail) {
          await released;
          throw new Error("无法识别这个 Key");
        }
        center.providers.push(relay({ id: "custom-auto", displayName: "DeepSeek", description: "一键自动配置 DeepSeek" }));
        center.models.push(model({ id: "m-auto-1", providerId: "custom-auto", displayName: "DeepSeek 文字" }), model({ id: "m-auto-2", providerId: "custom-auto", displayName: "DeepSeek 识图" }));
        return center;
      },
      get_shared_image_service_status: () => ({ provided: true, imageModel: "Kwai-Kolors/Kolors", visionModel: null }),
    });
    // The status answers after the page is shown: its text is read once it has come.
    const image = page.locator(".ai-image");
    await image.getByText("Kwai-Kolors/Kolors", { exact: true }).waitFor();
    await expect(image.innerText()).resolves.toMatch(/已开通[\s\S]*生图模型\s*Kwai-Kolors\/Kolors[\s\S]*识别与质检\s*—/);

    const keyField = page.getByLabel("DeepSeek API Key");
    const save = page.getByRole("button", { name: "保存并配好" });
    await expect(save.isDisabled()).resolves.toBe(true);
    await keyField.fill("  sk-quick  ");
    await save.click();
    const quick = page.locator(".ai-quick");
    await quick.getByRole("button", { name: "正在配置…" }).waitFor();
    await expect(quick.innerText()).resolves.toContain("正在依次向已知的模型服务商验证这个 Key");
    release();
    // The failure shows where the seller clicked, the advanced section staying closed.
    await quick.getByText("无法识别这个 Key").waitFor();
    await expect(quick.innerText()).resolves.not.toContain("正在依次向");
    await expect(page.locator("details.ai-advanced").getAttribute("open")).resolves.toBeNull();
    await expect(keyField.inputValue()).resolves.toBe("  sk-quick  ");

    // The relay tab's key field is the same value.
    await openAdvanced(page, "中转站");
    const relayField = page.locator(".ai-autoconfig").getByLabel("API Key");
    await expect(relayField.inputValue()).resolves.toBe("  sk-quick  ");

    fail = false;
    await save.click();
    const success = "已识别为「DeepSeek」并配好：DeepSeek 文字、DeepSeek 识图。";
    await page.locator(".ai-quick").getByText(success).waitFor();
    await expect(page.locator(".ai-autoconfig").getByText(success).isVisible()).resolves.toBe(true);
    expect(app!.calls("auto_configure_ai_key").map((call) => call.args)).toEqual([{ apiKey: "sk-quick" }, { apiKey: "sk-quick" }]);
    await expect(keyField.inputValue()).resolves.toBe("");
    await expect(relayField.inputValue()).resolves.toBe("");
  });

  it("names the model that answers buyers in the fallback figure once the model status has one", async () => {
    const page = await openAiService(seededCenter(), {
      get_customer_ai_model_status: () => ({
        provider: "openai_compatible",
        model: "qwen-plus",
        enabled: true,
        route: "AI_GATEWAY",
        readinessReason: "「AI 服务」中已通过连接测试的文字模型正在接待客户",
        lastCallStatus: "success",
        lastCallErrorKind: null,
        lastCallOperation: "connection_test",
        lastCallAt: null,
      }),
    });
    const figures = page.getByRole("region", { name: "模型概况" });
    await figures.getByText("qwen-plus 接待中，模型异常仍可接待").waitFor();
    await expect(figures.innerText()).resolves.not.toContain("基础接待运行中");
  });

  it("keeps the relay badges apart, refuses a test of a relay without models, and tests one with a model", async () => {
    const page = await openAiService(seededCenter(), {
      test_ai_provider_connection: () => ({ ok: false, errorKind: null, message: "401 Unauthorized", elapsedMs: 37 }),
    });
    await openAdvanced(page, "中转站");
    const rows = page.locator(".ai-list .ai-row");
    await expect(rows.first().innerText()).resolves.toMatch(/测试中转站[\s\S]*Key 已配置 · 今日 2 次[\s\S]*Key 错误/);
    await expect(page.locator(".ai-detail .status-badge").innerText()).resolves.toBe("连接失败");

    await rows.nth(1).click();
    await page.locator(".ai-detail").getByRole("heading", { name: "空中转站" }).waitFor();
    await page.getByRole("button", { name: "真实连接测试" }).click();
    await page.getByText("请先为中转站添加一个模型 ID").waitFor();
    expect(app!.calls("test_ai_provider_connection")).toEqual([]);

    // The rows answer the keys of a button: Space and Enter choose them, and
    // a key on the row's own delete button is that button's.
    await rows.first().focus();
    await page.keyboard.press("Space");
    await page.locator(".ai-detail").getByRole("heading", { name: "测试中转站" }).waitFor();
    await rows.nth(1).focus();
    await page.keyboard.press("Enter");
    await page.locator(".ai-detail").getByRole("heading", { name: "空中转站" }).waitFor();
    await rows.first().getByRole("button", { name: "删除这个中转站" }).focus();
    await page.keyboard.press("Space");
    await page.getByRole("dialog", { name: "请确认" }).getByRole("button", { name: "取消" }).click();
    await expect(page.locator(".ai-detail").getByRole("heading").first().innerText()).resolves.toBe("空中转站");

    await rows.first().click();
    await page.getByRole("button", { name: "真实连接测试" }).click();
    await page.getByText("连接失败：服务商返回错误 · 服务商拒绝了这次请求，请核对 API 地址和模型 ID · 37 ms").waitFor();
    expect(app!.calls("test_ai_provider_connection").map((call) => call.args)).toEqual([{ providerProfileId: "relay-1", modelId: "deepseek-chat" }]);
  });

  it("saves a provider with its key under the id it gave the provider; failures keep the form and a retry keeps the id", async () => {
    const center = seededCenter();
    let failing: "profile" | "key" | "" = "profile";
    const page = await openAiService(center, {
      save_ai_provider_profile: (args) => {
        if (failing === "profile") throw new Error("API 地址无效");
        const input = args.input as Record<string, string>;
        center.providers = [...center.providers.filter((entry) => entry.id !== input.id), relay({ id: input.id, displayName: input.displayName, baseUrl: input.baseUrl })];
        return center;
      },
      save_ai_provider_key: () => {
        if (failing === "key") throw new Error("密钥存储不可用");
        return null;
      },
    });
    await openAdvanced(page, "中转站");
    const form = page.locator(".ai-form");
    await form.getByLabel("预设服务商").selectOption("zavri");
    await expect(form.getByLabel("名称").inputValue()).resolves.toBe("Zavri 中转站");
    await expect(form.getByLabel("默认 Model ID（选填）").inputValue()).resolves.toBe("deepseek-chat");
    await form.getByLabel("API Key").fill(" sk-relay ");
    // A new provider makes only its text model unless the seller ticks the image scope.
    await expect(form.getByLabel("文字（客服回复、知识库、文案）").isChecked()).resolves.toBe(true);
    await expect(form.getByLabel("图片（商品识别、商品图生成）").isChecked()).resolves.toBe(false);
    await form.getByRole("button", { name: "保存 Provider" }).click();
    await page.getByText("API 地址无效").waitFor();
    await expect(form.getByLabel("API Key").inputValue()).resolves.toBe(" sk-relay ");
    await expect(form.getByLabel("名称").inputValue()).resolves.toBe("Zavri 中转站");
    expect(app!.calls("save_ai_provider_key")).toEqual([]);

    // The profile is saved but its key is not: the form stays, and the retry saves the same profile again.
    failing = "key";
    await form.getByRole("button", { name: "保存 Provider" }).click();
    await page.getByText("密钥存储不可用").waitFor();
    await expect(form.getByLabel("API Key").inputValue()).resolves.toBe(" sk-relay ");

    failing = "";
    await form.getByRole("button", { name: "保存 Provider" }).click();
    await until(async () => (await form.getByLabel("名称").inputValue()) === "");
    const [first, second, saved] = app!.calls("save_ai_provider_profile");
    expect(new Set([first, second, saved].map((call) => (call.args.input as { id: string }).id)).size).toBe(1);
    expect(center.providers.filter((entry) => entry.displayName === "Zavri 中转站")).toHaveLength(1);
    const input = saved.args.input as Record<string, unknown>;
    expect(input).toEqual({
      id: expect.stringMatching(/^custom-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/),
      displayName: "Zavri 中转站",
      protocol: "openai_compatible",
      baseUrl: "https://api.zavri.com/v1",
      description: "推荐的 OpenAI-compatible 中转服务；请以服务商控制台实际接口为准。",
      providerKind: "relay",
      recommendedConfigUrl: "https://zavri.com/register",
      enabled: true,
      autoScopes: ["text"],
      defaultModelId: "deepseek-chat",
    });
    const keySave = { input: { providerProfileId: input.id, apiKey: "sk-relay", clear: false } };
    expect(app!.calls("save_ai_provider_key").map((call) => call.args)).toEqual([keySave, keySave]);
    await expect(form.getByLabel("API Key").inputValue()).resolves.toBe("");
    await expect(form.getByLabel("预设服务商").inputValue()).resolves.toBe("custom");
    await expect(form.getByLabel("API Key").getAttribute("placeholder")).resolves.toBe("输入后将加密保存");
    await form.getByLabel("API 地址").fill("http://LOCALHOST:15721/v1");
    await expect(form.getByLabel("API Key").getAttribute("placeholder")).resolves.toBe("本地路由无需填写，不读取上游 Key");
  });

  it("changes a saved relay's address, keeping its other fields, and keeps the typed address after a refusal", async () => {
    const center = seededCenter();
    center.providers[0] = relay({ description: "备用线路", recommendedConfigUrl: "https://relay.example.com/keys" });
    let refuse = true;
    const page = await openAiService(center, {
      save_ai_provider_profile: (args) => {
        if (refuse) throw new Error("API 地址无效");
        const input = args.input as { id: string; baseUrl: string };
        center.providers = center.providers.map((entry) => (entry.id === input.id ? { ...entry, baseUrl: input.baseUrl } : entry));
        return center;
      },
    });
    await openAdvanced(page, "中转站");
    const detail = page.locator(".ai-detail");
    const address = detail.getByLabel("中转站 API 地址");
    const save = detail.getByRole("button", { name: "保存地址" });
    await expect(address.inputValue()).resolves.toBe("http://127.0.0.1:9/v1");
    await expect(save.isDisabled()).resolves.toBe(true);

    await address.fill(" http://127.0.0.1:8080/v1 ");
    await save.click();
    await page.getByText("API 地址无效").waitFor();
    await expect(address.inputValue()).resolves.toBe(" http://127.0.0.1:8080/v1 ");

    refuse = false;
    await save.click();
    await page.locator(".ai-list .ai-row").first().getByText("http://127.0.0.1:8080/v1").waitFor();
    await expect(save.isDisabled()).resolves.toBe(true);
    expect(app!.calls("save_ai_provider_profile").at(-1)!.args).toEqual({
      input: {
        id: "relay-1",
        displayName: "测试中转站",
        protocol: "openai_compatible",
        baseUrl: "http://127.0.0.1:8080/v1",
        description: "备用线路",
        providerKind: "relay",
        recommendedConfigUrl: "https://relay.example.com/keys",
        enabled: true,
        autoScopes: [],
        defaultModelId: "",
      },
    });

    // Another relay's card shows its own address, not the one typed before.
    await page.locator(".ai-list .ai-row").nth(1).click();
    await detail.getByRole("heading", { name: "空中转站" }).waitFor();
    await expect(address.inputValue()).resolves.toBe("http://127.0.0.1:9/v1");
  });

  it("adds a model and saves its key to the saved profile, then tests and deletes it after asking", async () => {
    const center = seededCenter();
    const page = await openAiService(center, {
      save_ai_model_profile: (args) => {
        const input = args.input as AiModelEntry;
        center.models.push(model({ ...input, id: "model-new", healthState: "not_configured", keyConfigured: false }));
        return center;
      },
      save_ai_model_key: () => null,
      test_ai_model_connection: () => ({ ok: true, errorKind: null, message: "pong", elapsedMs: 12 }),
      delete_ai_model: (args) => {
        center.models = center.models.filter((entry) => entry.id !== args.modelProfileId);
        return center;
      },
    });
    await openAdvanced(page, "图片模型");
    await page.getByText("还没有这类模型。在右侧选一个服务商，填 Model ID 和 API Key 就能开始。").waitFor();
    const form = page.locator(".ai-form");
    await form.getByLabel("常用模型（直接选）").selectOption("Kwai-Kolors/Kolors");
    await expect(form.getByLabel("模型名称").inputValue()).resolves.toBe("Kwai-Kolors/Kolors");
    await expect(form.getByLabel("常用模型（直接选）").inputValue()).resolves.toBe("");
    await form.getByLabel("模型名称").fill("商品识图");
    await form.getByLabel("新增模型 API Key").fill(" sk-model ");
    await form.getByRole("button", { name: "保存模型" }).click();
    await until(async () => (await form.getByLabel("模型名称").inputValue()) === "");
    expect(app!.calls("save_ai_model_profile").map((call) => call.args)).toEqual([
      {
        input: {
          displayName: "商品识图",
          providerId: "relay-1",
          modelId: "Kwai-Kolors/Kolors",
          description: "",
          modelType: "vision",
          capabilities: ["vision", "image_generation"],
          callScopes: ["product_recognition", "image_generation"],
          enabled: true,
        },
      },
    ]);
    expect(app!.calls("save_ai_model_key").map((call) => call.args)).toEqual([{ input: { modelProfileId: "model-new", apiKey: "sk-model", clear: false } }]);
    await expect(form.getByLabel("新增模型 API Key").inputValue()).resolves.toBe("");

    const detail = page.locator(".ai-detail");
    await detail.getByRole("heading", { name: "商品识图" }).waitFor();
    await detail.getByRole("button", { name: "真实连接测试" }).click();
    await page.getByText("真实连接测试成功 · pong · 12 ms").waitFor();
    expect(app!.calls("test_ai_model_connection").map((call) => call.args)).toEqual([{ modelProfileId: "model-new" }]);

    // The question is the page's own dialog, not the browser's.
    const browserDialogs: string[] = [];
    page.on("dialog", (dialog) => {
      browserDialogs.push(dialog.message());
      void dialog.dismiss();
    });
    const question = page.getByRole("dialog", { name: "请确认" });
    await detail.getByRole("button", { name: "删除模型" }).click();
    await question.getByText("确定删除模型“商品识图”？删除后会保留调用历史，但清除该模型 Key。").waitFor();
    await question.getByRole("button", { name: "取消" }).click();
    await question.waitFor({ state: "detached" });
    expect(app!.calls("delete_ai_model")).toEqual([]);
    await page.locator(".ai-list").getByRole("button", { name: "删除这个模型", exact: true }).click();
    await question.getByText("确定删除模型“商品识图”？", { exact: true }).waitFor();
    await question.getByRole("button", { name: "确定删除" }).click();
    await page.getByText("还没有这类模型。在右侧选一个服务商，填 Model ID 和 API Key 就能开始。").waitFor();
    expect(browserDialogs).toEqual([]);
    expect(app!.calls("delete_ai_model").map((call) => call.args)).toEqual([{ modelProfileId: "model-new" }]);
  });

  it("waits for the model centre, and fetches the balance every five minutes only while the page is shown", async () => {
    const page = await openAiService(seededCenter(), { get_ai_model_center: () => Promise.reject("数据库忙") });
    await page.getByText("AI 模型中心读取失败：数据库忙").waitFor();
    await openAdvanced(page);
    await page.getByText("正在读取模型状态……").waitFor();
    await expect(page.locator(".ai-list, .ai-form").count()).resolves.toBe(0);

    // The page is left and shown again with the clock under the test's control.
    await page.clock.install();
    await page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /经营总览/ }).click();
    await page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /AI 服务/ }).click();
    await page.locator(".ai-service").waitFor();
    const shown = app!.calls("get_ai_billing").length;
    await page.clock.runFor(299_000);
    await flushBridge(page);
    expect(app!.calls("get_ai_billing").length).toBe(shown);
    await page.clock.runFor(2_000);
    await until(() => app!.calls("get_ai_billing").length === shown + 1);

    await page.getByRole("navigation", { name: "主导航" }).getByRole("button", { name: /经营总览/ }).click();
    await page.locator(".page-content--overview").waitFor();
    await page.clock.runFor(700_000);
    await flushBridge(page);
    expect(app!.calls("get_ai_billing").length).toBe(shown + 1);
  });
});
