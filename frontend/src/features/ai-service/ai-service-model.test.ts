import { describe, expect, it } from "vitest";
import type { AiModelCenterView, AiModelEntry, AiProviderEntry } from "../../lib/snapshot/ai-service";
import {
  autoConfigureText,
  balanceFigure,
  centerFigures,
  followedModelId,
  isLocalRouter,
  lastCallText,
  linkAddress,
  modelFailureText,
  modelHealthBadge,
  modelRowBadge,
  healthBadge,
  modelsOfRole,
  providerPreset,
  relayBadge,
  relaysOf,
  relayTestModel,
  suggestedModelIds,
  testResultText,
  defaultModelForProvider,
} from "./ai-service-model";

function provider(fields: Partial<AiProviderEntry>): AiProviderEntry {
  return {
    id: "p1",
    displayName: "中转站",
    protocol: "openai_compatible",
    baseUrl: "https://relay.example/v1",
    providerKind: "relay",
    description: "",
    recommendedConfigUrl: null,
    keyConfigured: false,
    callsToday: 0,
    lastCallAt: null,
    lastCallStatus: null,
    lastErrorKind: null,
    ...fields,
  };
}

function model(fields: Partial<AiModelEntry>): AiModelEntry {
  return {
    id: "m1",
    providerId: "p1",
    providerName: "中转站",
    modelId: "deepseek-chat",
    displayName: "客服模型",
    capabilities: ["text"],
    callScopes: ["customer_reply"],
    healthState: "not_configured",
    keyConfigured: false,
    callsToday: 0,
    tokensToday: 0,
    lastCallAt: null,
    lastErrorKind: null,
    lastErrorMessage: null,
    ...fields,
  };
}

describe("role lists and figures", () => {
  const center: AiModelCenterView = {
    providers: [provider({ id: "d", providerKind: "direct" }), provider({ id: "r1" }), provider({ id: "r2" })],
    models: [
      model({ id: "text", callScopes: ["knowledge_base"], healthState: "healthy", callsToday: 3, tokensToday: 1200 }),
      model({ id: "image", callScopes: ["image_generation"], healthState: "key_invalid", callsToday: 2, tokensToday: 999_000 }),
      model({ id: "both", callScopes: ["customer_reply", "product_recognition"], healthState: "healthy" }),
      model({ id: "none", callScopes: [] }),
    ],
    recentCalls: [],
  };

  it("lists models by call scope and relays by kind", () => {
    expect(modelsOfRole(center, "text").map((entry) => entry.id)).toEqual(["text", "both"]);
    expect(modelsOfRole(center, "image").map((entry) => entry.id)).toEqual(["image", "both"]);
    expect(relaysOf(center).map((entry) => entry.id)).toEqual(["r1", "r2"]);
    expect(modelsOfRole(null, "text")).toEqual([]);
  });

  it("counts verified models and sums today's use over all models", () => {
    expect(centerFigures(center)).toEqual({ verified: 2, calls: 5, tokens: 1_000_200 });
    expect(centerFigures(null)).toEqual({ verified: 0, calls: 0, tokens: 0 });
  });

  it("shows the balance with two decimals, the yuan sign only for CNY, and the notes by what is known", () => {
    const cases: [Parameters<typeof balanceFigure>[0], boolean, { value: string; note: string }][] = [
      [null, true, { value: "…", note: "仅 DeepSeek 官方直连可查余额" }],
      [null, false, { value: "—", note: "仅 DeepSeek 官方直连可查余额" }],
      [{ balance: 12.5, currency: "CNY", message: "已刷新" }, false, { value: "¥12.50", note: "来自服务商官方接口" }],
      [{ balance: 12.5, currency: "USD", message: null }, true, { value: "12.50", note: "来自服务商官方接口" }],
      [{ balance: null, currency: "CNY", message: "请先配置 DeepSeek 官方 API Key" }, false, { value: "—", note: "请先配置 DeepSeek 官方 API Key" }],
      [{ balance: null, currency: "CNY", message: null }, true, { value: "—", note: "仅 DeepSeek 官方直连可查余额" }],
    ];
    for (const [summary, loading, expected] of cases) expect(balanceFigure(summary, loading)).toEqual(expected);
  });
});

describe("badges", () => {
  it("colours health states and marks a keyed model that was never tested", () => {
    expect(
      ["healthy", "degraded", "not_configured", "unavailable", "key_invalid", "quota_exceeded"].map((state) => healthBadge(state)),
    ).toEqual([
      { label: "正常", tone: "green" },
      { label: "连接不稳定", tone: "amber" },
      { label: "未配置", tone: "amber" },
      { label: "未连接", tone: "red" },
      { label: "Key 错误", tone: "red" },
      { label: "额度不足", tone: "red" },
    ]);
    expect(modelRowBadge({ keyConfigured: true, healthState: "not_configured" })).toEqual({ label: "待测试", tone: "amber" });
    expect(modelRowBadge({ keyConfigured: false, healthState: "not_configured" })).toEqual({ label: "未配置", tone: "amber" });
    expect(modelRowBadge({ keyConfigured: true, healthState: "key_invalid" })).toEqual({ label: "Key 错误", tone: "red" });
  });

  it("never reads 正常 for a model whose calls failed after its last test", () => {
    const tested = "2025-03-01T08:00:00Z";
    const cases: [string | null, string | null, string | null, string][] = [
      // last call status, last call, last test → label
      ["failed", "2025-03-01T09:00:00Z", tested, "调用失败"],
      ["failed", "2025-03-01T09:00:00Z", null, "调用失败"],
      ["failed", "2025-03-01T07:00:00Z", tested, "正常"],
      ["success", "2025-03-01T09:00:00Z", tested, "正常"],
      [null, null, tested, "正常"],
    ];
    for (const [lastCallStatus, lastCallAt, lastTestAt, label] of cases) {
      const model = { keyConfigured: true, healthState: "healthy", lastCallStatus, lastCallAt, lastTestAt };
      expect(modelRowBadge(model).label).toBe(label);
      expect(modelHealthBadge(model).label).toBe(label);
    }
    expect(modelHealthBadge({ healthState: "key_invalid", lastCallStatus: "failed" })).toEqual({ label: "Key 错误", tone: "red" });
  });

  it("gives the failure reason of what the badge reports: the failed call's, else the test's own", () => {
    const tested = "2025-03-01T08:00:00Z";
    const cases: [Record<string, string | null>, string][] = [
      // A buyer's reply failed after a passed test: the test left no failure of its own.
      [{ lastCallStatus: "failed", lastCallAt: "2025-03-01T09:00:00Z", lastCallErrorKind: "provider_error" }, "服务商返回错误"],
      [{ lastCallStatus: "failed", lastCallAt: "2025-03-01T09:00:00Z", lastCallErrorKind: "timeout" }, "连接超时"],
      // The call failed before the test that passed: nothing failed since.
      [{ lastCallStatus: "failed", lastCallAt: "2025-03-01T07:00:00Z", lastCallErrorKind: "timeout" }, "无"],
      [{ lastCallStatus: "success", lastCallAt: "2025-03-01T09:00:00Z" }, "无"],
      // A failed test keeps its own reason.
      [{ healthState: "key_invalid", lastErrorKind: "key_invalid", lastCallStatus: "failed", lastCallErrorKind: "timeout" }, "服务商不认这个 Key，请核对 Key 是否填对、是否已开通服务"],
    ];
    for (const [facts, text] of cases) {
      const model = { healthState: "healthy", lastTestAt: tested, lastErrorKind: null, lastErrorMessage: null, ...facts };
      expect(modelFailureText(model), JSON.stringify(facts)).toBe(text);
    }
  });

  it("reads a relay's last call, naming a refused key only in the list", () => {
    const cases: [Partial<AiProviderEntry>, string, string][] = [
      [{ lastCallStatus: "success", lastErrorKind: "key_invalid" }, "正常", "正常"],
      [{ lastCallStatus: "failed", lastErrorKind: "key_invalid" }, "Key 错误", "连接失败"],
      [{ lastCallStatus: "failed", lastErrorKind: "timeout" }, "连接失败", "连接失败"],
      [{ lastCallStatus: null, keyConfigured: true }, "待测试", "待测试"],
      [{ lastCallStatus: null, keyConfigured: false }, "未配置", "未配置"],
    ];
    for (const [fields, row, card] of cases) {
      expect([relayBadge(provider(fields), "row").label, relayBadge(provider(fields), "card").label]).toEqual([row, card]);
    }
  });
});

describe("default models and suggestions", () => {
  it("guesses the default model id from name, protocol and address, first rule first", () => {
    const cases: [Partial<AiProviderEntry>, string | null][] = [
      [{ displayName: "DeepSeek", protocol: "deepseek" }, "deepseek-flash"],
      [{ displayName: "本机", protocol: "ollama", baseUrl: "http://127.0.0.1:11434/v1" }, "qwen2.5:7b"],
      [{ displayName: "CC Switch 本地路由" }, "deepseek-chat"],
      [{ displayName: "路由", baseUrl: "http://127.0.0.1:15721/v1" }, "deepseek-chat"],
      [{ displayName: "硅基流动", baseUrl: "https://api.SiliconFlow.cn/v1" }, "deepseek-ai/DeepSeek-V3"],
      [{ displayName: "Zavri 中转站" }, "deepseek-chat"],
      // "deepseek" in the address wins over "ollama" in the protocol.
      [{ displayName: "x", protocol: "ollama", baseUrl: "https://api.deepseek.com/v1" }, "deepseek-flash"],
      [{ displayName: "别的中转站" }, null],
    ];
    for (const [fields, expected] of cases) expect(defaultModelForProvider(provider(fields))).toBe(expected);
  });

  it("replaces only an empty or preset-default model id with the provider's default", () => {
    const deepseek = provider({ displayName: "DeepSeek", protocol: "deepseek" });
    expect(followedModelId("qwen2.5:7b", deepseek)).toBe("deepseek-flash");
    expect(followedModelId("", deepseek)).toBe("deepseek-flash");
    expect(followedModelId("deepseek-ai/DeepSeek-V3", deepseek)).toBe("deepseek-flash");
    expect(followedModelId("my-own-model", deepseek)).toBe("my-own-model");
    expect(followedModelId("qwen2.5:7b", provider({ displayName: "别的" }))).toBe("qwen2.5:7b");
    expect(followedModelId("", null)).toBe("");
  });

  it("switches the suggestion lists for the DeepSeek service", () => {
    expect(suggestedModelIds("text", provider({ id: "deepseek" }))).toEqual(["deepseek-flash", "deepseek-v4-pro"]);
    expect(suggestedModelIds("image", provider({ baseUrl: "https://API.DEEPSEEK.COM/v1" }))).toEqual([]);
    expect(suggestedModelIds("text", provider({}))).toHaveLength(6);
    expect(suggestedModelIds("image", null)).toEqual(["deepseek-v4.1-flash", "Qwen/Qwen3-VL-30B-A3B-Instruct", "Qwen/Qwen-Image-Edit-2509", "Kwai-Kolors/Kolors"]);
  });

  it("tells the local router by its exact address, in any case", () => {
    const cases: [string, boolean][] = [
      ["http://127.0.0.1:15721/v1", true],
      ["HTTP://LOCALHOST:15721", true],
      ["  http://localhost:15721/  ", true],
      ["http://127.0.0.1:157210/v1", false],
      ["https://127.0.0.1:15721/v1", false],
      ["http://127.0.0.1:11434/v1", false],
    ];
    for (const [address, expected] of cases) expect(isLocalRouter(address), address).toBe(expected);
  });

  it("falls back to the custom preset for an unknown id", () => {
    expect(providerPreset("ollama").defaultModelId).toBe("qwen2.5:7b");
    expect(providerPreset("nope")).toMatchObject({ id: "custom", displayName: "", baseUrl: "", recommendedConfigUrl: "" });
  });
});

describe("texts", () => {
  it("names the auto-configured provider and its models, or says where to confirm", () => {
    const center: AiModelCenterView = {
      providers: [provider({ id: "old", description: "手工添加" }), provider({ id: "auto", displayName: "硅基流动", description: "一键自动配置：硅基流动" })],
      models: [
        model({ providerId: "auto", displayName: "文字" }),
        model({ providerId: "old", displayName: "旧", capabilities: ["image_generation"] }),
        model({ providerId: "auto", displayName: "图片", capabilities: ["image_generation"] }),
      ],
      recentCalls: [],
    };
    expect(autoConfigureText(center, "quick")).toBe("已识别为「硅基流动」并配好：文字、图片。");
    expect(autoConfigureText(center, "relay")).toBe("已识别为「硅基流动」并配好：文字、图片。商品图片功能已自动同步这套配置。");
    const vision = { ...center, models: [model({ providerId: "auto", displayName: "识图", capabilities: ["vision"] })] };
    expect(autoConfigureText(vision, "relay")).toBe("已识别为「硅基流动」并配好：识图。商品图片功能已自动同步这套配置。");
    // Only a vision or image model points the product pictures at the
    // provider; a text model alone leaves them as they were.
    const textOnly = { ...center, models: center.models.filter((entry) => entry.displayName !== "图片") };
    expect(autoConfigureText(textOnly, "relay")).toBe("已识别为「硅基流动」并配好：文字。");
    const none = { ...center, providers: [provider({})] };
    expect(autoConfigureText(none, "quick")).toBe("配置已完成，可以在下面「高级设置」里确认。");
    expect(autoConfigureText(none, "relay")).toBe("配置已完成，请在下方模型列表中确认。");
    // A provider the key opened whose model list could not be read.
    const noModels = { ...center, models: [] };
    expect(autoConfigureText(noModels, "quick")).toBe("配置已完成，可以在下面「高级设置」里确认。");
    expect(autoConfigureText(noModels, "relay")).toBe("配置已完成，请在下方模型列表中确认。");
  });

  it("reports a connection test in the seller's words, a service's own wording replaced by the kind's reason", () => {
    const cases: Array<[string | null, string, string]> = [
      [null, "超时", "连接失败：服务商返回错误 · 超时 · 7 ms"],
      ["key_invalid", "401", "连接失败：Key 错误 · 401 · 7 ms"],
      ["network", "Couldn't connect to server (Connection refused)", "连接失败：网络连接失败 · 连不上服务商，请检查本机网络和 API 地址 · 7 ms"],
      ["key_invalid", "HTTP 401 Unauthorized: Incorrect API key provided: sk-****", "连接失败：Key 错误 · 服务商不认这个 Key，请核对 Key 是否填对、是否已开通服务 · 7 ms"],
      ["not_configured", "请先为该模型保存 API Key", "连接失败：未配置 · 请先为该模型保存 API Key · 7 ms"],
      ["something_new", "Bad Gateway", "连接失败：服务商返回错误 · 服务商拒绝了这次请求，请核对 API 地址和模型 ID · 7 ms"],
      ["provider_error", "兼容接口已连接，但没有返回生成内容（finish_reason=stop）", "连接失败：服务商返回错误 · 兼容接口已连接，但没有返回生成内容 · 7 ms"],
      // A refusal at HTTP 200 and an answer broken off: the Chinese words
      // after the technical lead say why, not that the address is wrong.
      ["provider_error", "兼容接口返回 HTTP 200 OK: 账户已欠费", "连接失败：服务商返回错误 · 账户已欠费 · 7 ms"],
      ["provider_error", "兼容接口响应不是有效 JSON: 服务器返回的内容不完整，传输中途中断；请稍后重试", "连接失败：服务商返回错误 · 服务器返回的内容不完整，传输中途中断；请稍后重试 · 7 ms"],
      ["http_5xx", "兼容接口返回 HTTP 502 Bad Gateway: <html>nginx</html>", "连接失败：服务商暂时故障 · 服务商那边暂时出错，请稍后再试 · 7 ms"],
    ];
    for (const [errorKind, message, text] of cases) expect(testResultText({ ok: false, errorKind, message, elapsedMs: 7 })).toBe(text);
    expect(testResultText({ ok: true, errorKind: null, message: "OK", elapsedMs: 42 })).toBe("真实连接测试成功 · OK · 42 ms");
  });

  it("tells a last call never made from one not made since the key or address changed", () => {
    expect(lastCallText(null, 0)).toBe("暂无真实调用");
    expect(lastCallText(undefined)).toBe("暂无真实调用");
    expect(lastCallText(null, 3)).toBe("更换 Key 或地址后暂无调用");
    expect(lastCallText("not a time", 3)).toBe("not a time");
  });

  it("makes links of http(s) addresses only", () => {
    expect(linkAddress(" https://console.example/keys ")).toBe("https://console.example/keys");
    expect(linkAddress("http://127.0.0.1:8080")).toBe("http://127.0.0.1:8080");
    for (const unsafe of ["javascript:alert(1)", "file:///etc/passwd", "//evil.example", "", null]) expect(linkAddress(unsafe)).toBeNull();
  });
});

describe("the model a relay's connection test asks for", () => {
  const image = model({ id: "img", modelId: "Kwai-Kolors/Kolors", capabilities: ["image_generation"], callScopes: ["image_generation"] });
  const vision = model({ id: "vis", modelId: "Qwen/Qwen3-VL-30B-A3B-Instruct", capabilities: ["vision"], callScopes: ["product_recognition"] });
  const text = model({ id: "txt", modelId: "deepseek-chat", capabilities: ["text"], callScopes: [] });
  const reply = model({ id: "rep", modelId: "qwen-plus", capabilities: ["text"], callScopes: ["customer_reply"] });
  const elsewhere = model({ id: "far", providerId: "p2", modelId: "far-model" });
  const center = (models: AiModelEntry[]): AiModelCenterView => ({ providers: [], models, recentCalls: [] });
  it.each([
    ["the customer-reply model, wherever it is listed", [image, vision, text, reply], "qwen-plus"],
    ["a text model before an image model listed first", [image, vision, text], "deepseek-chat"],
    ["a model that is not an image model", [image, vision], "Qwen/Qwen3-VL-30B-A3B-Instruct"],
    ["nothing when only image models are there", [image], undefined],
    ["nothing of another relay", [elsewhere], undefined],
  ])("%s", (_name, models, expected) => {
    expect(relayTestModel(center(models), "p1")?.modelId).toBe(expected);
  });
  it("asks nothing without a model centre", () => {
    expect(relayTestModel(null, "p1")).toBeUndefined();
  });
});
