// The rules behind the AI service page: the role tabs and their lists, the
// display labels and badges, the provider presets and model suggestions, the
// figures at the top and the texts made from the model centre's answers.
// Pure functions of the record and the form; the view holds the state.
import type { StatusBadgeTone } from "../../components/status-badge";
import type {
  AiBillingSummary,
  AiConnectionTestResult,
  AiModelCenterView,
  AiModelEntry,
  AiProviderEntry,
} from "../../lib/snapshot/ai-service";

export type AiModelRole = "text" | "image" | "relay";

export interface RoleTab {
  id: AiModelRole;
  label: string;
  note: string;
  /** The scopes whose models the tab lists; empty for the relay tab. */
  listedScopes: string[];
  scopes: string[];
  capabilities: string[];
  modelType: string;
}

export const kRoleTabs: readonly RoleTab[] = [
  {
    id: "text",
    label: "文字模型",
    note: "客服回复、知识库、文案与策划",
    listedScopes: ["customer_reply", "knowledge_base"],
    scopes: ["customer_reply", "knowledge_base"],
    capabilities: ["text", "structured_output"],
    modelType: "text",
  },
  {
    id: "image",
    label: "图片模型",
    note: "商品识别、图片生成与质检",
    listedScopes: ["product_recognition", "image_generation"],
    scopes: ["product_recognition", "image_generation"],
    capabilities: ["vision", "image_generation"],
    modelType: "vision",
  },
  { id: "relay", label: "中转站", note: "一个兼容服务同时提供文字和图片能力", listedScopes: [], scopes: [], capabilities: [], modelType: "" },
];

export function roleTab(role: AiModelRole): RoleTab {
  return kRoleTabs.find((tab) => tab.id === role) ?? kRoleTabs[0];
}

/** The models a text or image tab lists: those with one of its call scopes. */
export function modelsOfRole(center: AiModelCenterView | null, role: AiModelRole): AiModelEntry[] {
  const scopes = roleTab(role).listedScopes;
  return (center?.models ?? []).filter((model) => model.callScopes.some((scope) => scopes.includes(scope)));
}

export function relaysOf(center: AiModelCenterView | null): AiProviderEntry[] {
  return (center?.providers ?? []).filter((provider) => provider.providerKind === "relay");
}

const kHealthLabels: Record<string, string> = {
  healthy: "正常",
  degraded: "连接不稳定",
  unavailable: "未连接",
  not_configured: "未配置",
  key_invalid: "Key 错误",
  quota_exceeded: "额度不足",
};

const kCapabilityLabels: Record<string, string> = {
  text: "文本",
  vision: "视觉",
  image_generation: "图片生成",
  structured_output: "结构化",
  embedding: "Embedding",
  tool_call: "工具调用",
};

const kScopeLabels: Record<string, string> = {
  customer_reply: "客服回复",
  knowledge_base: "知识库",
  product_recognition: "商品识别",
  image_generation: "图片生成",
};

export interface Badge {
  label: string;
  tone: StatusBadgeTone;
}

/** A health state's badge: green when healthy, amber while unconfigured or unstable, red otherwise. */
export function healthBadge(state: string): Badge {
  const tone: StatusBadgeTone = state === "healthy" ? "green" : state === "not_configured" || state === "degraded" ? "amber" : "red";
  return { label: kHealthLabels[state] ?? state, tone };
}

type ModelHealthFacts = Pick<AiModelEntry, "healthState"> &
  Partial<Pick<AiModelEntry, "lastCallAt" | "lastCallStatus" | "lastTestAt">>;

// A healthy test followed by a real call that failed.
function callFailedSinceTest(model: ModelHealthFacts): boolean {
  if (model.healthState !== "healthy" || model.lastCallStatus !== "failed") return false;
  const called = Date.parse(model.lastCallAt ?? "");
  const tested = Date.parse(model.lastTestAt ?? "");
  return Number.isNaN(tested) || !(called < tested);
}

/**
 * A model's health badge. The health state is that of its last connection
 * test; a real call that failed after that test outranks a healthy test, so
 * a model whose calls fail never reads "正常".
 */
export function modelHealthBadge(model: ModelHealthFacts): Badge {
  if (callFailedSinceTest(model)) return { label: "调用失败", tone: "red" };
  return healthBadge(model.healthState);
}

/**
 * The model card's failure reason. Where the badge says a call failed since
 * the test, it is that call's failure kind (the test itself passed and left
 * none); otherwise the test's own failure, else "无".
 */
export function modelFailureText(
  model: ModelHealthFacts & Partial<Pick<AiModelEntry, "lastCallErrorKind">> & Pick<AiModelEntry, "lastErrorKind" | "lastErrorMessage">,
): string {
  if (callFailedSinceTest(model)) return failureKindLabel(model.lastCallErrorKind);
  if (model.lastErrorMessage || model.lastErrorKind) return failureReasonText(model.lastErrorKind, model.lastErrorMessage);
  return "无";
}

/** A model's badge in the list: a keyed model that was never tested reads "待测试". */
export function modelRowBadge(model: ModelHealthFacts & Pick<AiModelEntry, "keyConfigured">): Badge {
  if (model.keyConfigured && model.healthState === "not_configured") return { label: "待测试", tone: "amber" };
  return modelHealthBadge(model);
}

/**
 * A relay's badge from its last call. In the list a refused key reads
 * "Key 错误"; the relay card says only that the call failed.
 */
export function relayBadge(
  relay: Pick<AiProviderEntry, "lastCallStatus" | "lastErrorKind" | "keyConfigured">,
  place: "row" | "card",
): Badge {
  if (relay.lastCallStatus === "success") return { label: "正常", tone: "green" };
  if (relay.lastCallStatus === "failed") {
    return { label: place === "row" && relay.lastErrorKind === "key_invalid" ? "Key 错误" : "连接失败", tone: "red" };
  }
  return { label: relay.keyConfigured ? "待测试" : "未配置", tone: "amber" };
}

export function capabilityText(capabilities: readonly string[]): string {
  return capabilities.map((capability) => kCapabilityLabels[capability] ?? capability).join(" · ");
}

export function scopeText(scopes: readonly string[]): string {
  return scopes.length === 0 ? "未分配" : scopes.map((scope) => kScopeLabels[scope] ?? scope).join("、");
}

/** Whole numbers with thousands separators. */
export function groupedNumber(value: number): string {
  return Math.round(value).toLocaleString("en-US");
}

export function usageText(entry: Pick<AiModelEntry, "callsToday" | "tokensToday">): string {
  return `${entry.callsToday} 次 · ${groupedNumber(entry.tokensToday)} Token`;
}

/**
 * The local date and time of the last call, or the text for none. The last
 * call counts only calls made since the key or address last changed, while
 * today's use counts every call: with calls today and none since, it says so
 * instead of reading as if nothing had ever been called.
 */
export function lastCallText(at: string | null | undefined, callsToday = 0): string {
  if (!at) return callsToday > 0 ? "更换 Key 或地址后暂无调用" : "暂无真实调用";
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return at;
  const pad = (value: number) => String(value).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}

export interface CenterFigures {
  verified: number;
  calls: number;
  tokens: number;
}

export function centerFigures(center: AiModelCenterView | null): CenterFigures {
  const models = center?.models ?? [];
  return {
    verified: models.filter((model) => model.healthState === "healthy").length,
    calls: models.reduce((sum, model) => sum + model.callsToday, 0),
    tokens: models.reduce((sum, model) => sum + model.tokensToday, 0),
  };
}

/** The balance figure and its note. */
export function balanceFigure(summary: AiBillingSummary | null, loading: boolean): { value: string; note: string } {
  const note = (text: string) => (summary?.message ? summary.message : text);
  if (!summary) return { value: loading ? "…" : "—", note: "仅 DeepSeek 官方直连可查余额" };
  if (typeof summary.balance === "number" && Number.isFinite(summary.balance)) {
    const amount = summary.balance.toFixed(2);
    return { value: summary.currency === "CNY" ? `¥${amount}` : amount, note: "来自服务商官方接口" };
  }
  return { value: "—", note: note("仅 DeepSeek 官方直连可查余额") };
}

/**
 * The model a relay's connection test asks for. The test is a chat request,
 * so it takes the relay's model that serves customer replies, else its first
 * text model, else its first model that is not an image model: an image
 * model listed first would make the chat test prove nothing about the text
 * route. Undefined when the relay has no model to test.
 */
export function relayTestModel(center: AiModelCenterView | null, relayId: string): AiModelEntry | undefined {
  const own = (center?.models ?? []).filter((entry) => entry.providerId === relayId);
  return (
    own.find((entry) => entry.callScopes.includes("customer_reply")) ??
    own.find((entry) => entry.capabilities.includes("text")) ??
    own.find((entry) => !entry.capabilities.includes("image_generation") && !entry.callScopes.includes("image_generation"))
  );
}

// A failure kind of the model centre in the seller's words, with what to do.
// The service's own text (curl and HTTP wording) stays in the model centre's
// records; the page shows only these.
const kFailureKinds: Record<string, { label: string; reason: string }> = {
  key_invalid: { label: "Key 错误", reason: "服务商不认这个 Key，请核对 Key 是否填对、是否已开通服务" },
  quota_exceeded: { label: "额度不足", reason: "账户余额或调用额度不足，请到服务商控制台充值或提额" },
  timeout: { label: "连接超时", reason: "服务商在限定时间内没有回应，请稍后再试" },
  network: { label: "网络连接失败", reason: "连不上服务商，请检查本机网络和 API 地址" },
  http_5xx: { label: "服务商暂时故障", reason: "服务商那边暂时出错，请稍后再试" },
  provider_error: { label: "服务商返回错误", reason: "服务商拒绝了这次请求，请核对 API 地址和模型 ID" },
  not_configured: { label: "未配置", reason: "请先补全 API 地址、模型 ID 和 Key" },
};

/** A failure kind's label ("Key 错误", "网络连接失败", …); unknown kinds read as a service error. */
export function failureKindLabel(kind: string | null | undefined): string {
  return (kFailureKinds[kind ?? "provider_error"] ?? kFailureKinds.provider_error).label;
}

/** Words a seller reads as they stand: no English wording beyond the page's own terms. */
function sellerReadable(text: string): boolean {
  return !/[A-Za-z]{3,}/.test(text.replace(/API|Key|ID|Token|Provider/g, ""));
}

/**
 * What a failure means for the seller. A model centre's own Chinese text
 * (a setup step it asks for, or that a service answered without any text)
 * is shown as it stands, without the finish reason the service gave. After
 * a technical lead ("兼容接口返回 HTTP 200 OK: 账户已欠费", "兼容接口响应不是有效
 * JSON: 服务器返回的内容不完整…") the Chinese words that follow it say why;
 * any other service text is replaced by the kind's reason.
 */
export function failureReasonText(kind: string | null | undefined, message: string | null | undefined): string {
  const own = message?.replace(/（finish_reason=[^）]*）/g, "").trim();
  if (own && sellerReadable(own)) return own;
  const colon = own?.indexOf(": ") ?? -1;
  const after = own && colon >= 0 ? own.slice(colon + 2).trim() : "";
  if (/[\u4e00-\u9fff]/.test(after) && sellerReadable(after)) return after;
  return (kFailureKinds[kind ?? "provider_error"] ?? kFailureKinds.provider_error).reason;
}

/** The line that reports a connection test. */
export function testResultText(result: AiConnectionTestResult): string {
  if (result.ok) return `真实连接测试成功 · ${result.message} · ${result.elapsedMs} ms`;
  return `连接失败：${failureKindLabel(result.errorKind)} · ${failureReasonText(result.errorKind, result.message)} · ${result.elapsedMs} ms`;
}

/**
 * What an automatic configuration reports: the provider it made (the first
 * whose description marks it) and that provider's models. The product
 * pictures follow the provider only when it gave a vision or image model;
 * a provider without models says where to confirm.
 */
export function autoConfigureText(center: AiModelCenterView, place: "quick" | "relay"): string {
  const provider = center.providers.find((entry) => entry.description.includes("一键自动配置"));
  const models = provider ? center.models.filter((model) => model.providerId === provider.id) : [];
  if (!provider || models.length === 0) {
    return place === "quick" ? "配置已完成，可以在下面「高级设置」里确认。" : "配置已完成，请在下方模型列表中确认。";
  }
  const text = `已识别为「${provider.displayName}」并配好：${models.map((model) => model.displayName).join("、")}。`;
  const pictures = models.some((model) => model.capabilities.includes("vision") || model.capabilities.includes("image_generation"));
  return place === "quick" || !pictures ? text : `${text}商品图片功能已自动同步这套配置。`;
}

/** The default model id guessed from a provider's name, protocol and address. */
export function defaultModelForProvider(provider: Pick<AiProviderEntry, "displayName" | "protocol" | "baseUrl"> | null | undefined): string | null {
  if (!provider) return null;
  const text = `${provider.displayName} ${provider.protocol} ${provider.baseUrl}`.toLowerCase();
  if (text.includes("deepseek")) return "deepseek-flash";
  if (text.includes("ollama")) return "qwen2.5:7b";
  if (text.includes("cc switch") || text.includes("15721")) return "deepseek-chat";
  if (text.includes("siliconflow")) return "deepseek-ai/DeepSeek-V3";
  if (text.includes("zavri")) return "deepseek-chat";
  return null;
}

/** Model ids that a preset filled in; a later provider's default may replace them. */
export const kReplaceableModelIds: readonly string[] = ["qwen2.5:7b", "deepseek-chat", "deepseek-ai/DeepSeek-V3"];

/** The model id after the form's provider changed: a preset default gives way to the provider's default. */
export function followedModelId(current: string, provider: Pick<AiProviderEntry, "displayName" | "protocol" | "baseUrl"> | null | undefined): string {
  const fallback = defaultModelForProvider(provider);
  if (fallback && (current === "" || kReplaceableModelIds.includes(current))) return fallback;
  return current;
}

export const kDeepSeekApiHost = "api.deepseek.com";

export function isDeepSeekProvider(provider: Pick<AiProviderEntry, "id" | "baseUrl"> | null | undefined): boolean {
  if (!provider) return false;
  return provider.id === "deepseek" || provider.baseUrl.toLowerCase().includes(kDeepSeekApiHost);
}

/** The suggested model ids of the add-model form. */
export function suggestedModelIds(role: AiModelRole, provider: Pick<AiProviderEntry, "id" | "baseUrl"> | null | undefined): string[] {
  if (isDeepSeekProvider(provider)) return role === "text" ? ["deepseek-flash", "deepseek-v4-pro"] : [];
  if (role === "text") return ["deepseek-v4-pro", "deepseek-v4.1-flash", "deepseek-v4-flash", "deepseek-chat", "deepseek-reasoner", "deepseek-ai/DeepSeek-V3"];
  if (role === "image") return ["deepseek-v4.1-flash", "Qwen/Qwen3-VL-30B-A3B-Instruct", "Qwen/Qwen-Image-Edit-2509", "Kwai-Kolors/Kolors"];
  return [];
}

/** The local router of CC Switch, which keeps the upstream keys itself. */
export function isLocalRouter(baseUrl: string): boolean {
  return /^http:\/\/(127\.0\.0\.1|localhost):15721(\/|$)/i.test(baseUrl.trim());
}

/** Only http(s) addresses become links. */
export function linkAddress(url: string | null | undefined): string | null {
  if (!url) return null;
  const text = url.trim();
  return /^https?:\/\/[^\s]+$/i.test(text) ? text : null;
}

export interface AiProviderPreset {
  id: string;
  label: string;
  displayName: string;
  providerKind: "direct" | "relay";
  protocol: "openai_compatible" | "deepseek" | "ollama";
  baseUrl: string;
  defaultModelId: string;
  recommendedConfigUrl: string;
  description: string;
}

export const kDeepSeekConsoleUrl = "https://platform.deepseek.com/api_keys";
export const kZavriRegisterUrl = "https://zavri.com/register";
export const kSiliconFlowRegisterUrl = "https://cloud.siliconflow.cn/account/ak";
export const kExampleProviderAddress = "https://api.siliconflow.cn/v1";

export const kProviderPresets: readonly AiProviderPreset[] = [
  {
    id: "deepseek",
    label: "DeepSeek",
    displayName: "DeepSeek",
    providerKind: "direct",
    protocol: "deepseek",
    baseUrl: `https://${kDeepSeekApiHost}/v1`,
    defaultModelId: "deepseek-flash",
    recommendedConfigUrl: kDeepSeekConsoleUrl,
    description: "DeepSeek 官方 OpenAI-compatible 文本服务。",
  },
  {
    id: "ollama",
    label: "Ollama（本机）",
    displayName: "Ollama",
    providerKind: "direct",
    protocol: "ollama",
    baseUrl: "http://127.0.0.1:11434/v1",
    defaultModelId: "qwen2.5:7b",
    recommendedConfigUrl: "https://ollama.com/download",
    description: "本机 Ollama 服务；不需要云端 API Key。",
  },
  {
    id: "cc_switch",
    label: "CC Switch（本机）",
    displayName: "CC Switch 本地路由",
    providerKind: "relay",
    protocol: "openai_compatible",
    baseUrl: "http://127.0.0.1:15721/v1",
    defaultModelId: "deepseek-chat",
    recommendedConfigUrl: "https://github.com/farion1231/cc-switch",
    description: "连接本机 CC Switch 路由；上游密钥留在 CC Switch 内，本软件不读取。请先在 CC Switch 设置中启动路由服务。",
  },
  {
    id: "siliconflow",
    label: "硅基流动",
    displayName: "硅基流动",
    providerKind: "relay",
    protocol: "openai_compatible",
    baseUrl: "https://api.siliconflow.cn/v1",
    defaultModelId: "deepseek-ai/DeepSeek-V3",
    recommendedConfigUrl: kSiliconFlowRegisterUrl,
    description: "OpenAI-compatible 模型服务，Key 由您在此安全保存。",
  },
  {
    id: "zavri",
    label: "Zavri 中转站",
    displayName: "Zavri 中转站",
    providerKind: "relay",
    protocol: "openai_compatible",
    baseUrl: "https://api.zavri.com/v1",
    defaultModelId: "deepseek-chat",
    recommendedConfigUrl: kZavriRegisterUrl,
    description: "推荐的 OpenAI-compatible 中转服务；请以服务商控制台实际接口为准。",
  },
  {
    id: "custom",
    label: "自定义中转站",
    displayName: "",
    providerKind: "relay",
    protocol: "openai_compatible",
    baseUrl: "",
    defaultModelId: "",
    recommendedConfigUrl: "",
    description: "自定义服务商需要手动填写连接信息。",
  },
];

/** A preset by id; an unknown id falls back to the custom one. */
export function providerPreset(id: string): AiProviderPreset {
  return kProviderPresets.find((preset) => preset.id === id) ?? kProviderPresets[kProviderPresets.length - 1];
}
