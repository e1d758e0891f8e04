// The demo application state: its fresh form, the normalisation applied on
// every load and before every store, the load with its pruning of stores that
// no account names, and the helpers that the commands share (audit entries,
// draft options).
import {
  deepCopy,
  freshUuid,
  isBlank,
  isRecord,
  isToday,
  kAppStateKey,
  kOperationsStateKey,
  nowIso,
  readDocument,
  trimmedText,
  writeDocument,
  type DemoRecord,
} from "./storage";
import { snapshotMessages } from "./conversation-messages";

export const kMediaBaseUrl = "https://api.siliconflow.cn/v1";
const kMediaDomain = "siliconflow.cn";
const kOpenAiApiBaseUrl = "https://api.openai.com/v1";
const kVisionModel = "Qwen/Qwen3-VL-30B-A3B-Instruct";
const kImageModel = "Kwai-Kolors/Kolors";
export const kAuditLimit = 200;

export function demoSettings(): DemoRecord {
  return {
    default_mode: "auto",
    confidence_threshold: 0.82,
    reply_delay_ms: 1200,
    max_auto_replies: 3,
    quiet_hours_enabled: false,
    quiet_hours_start: "23:00",
    quiet_hours_end: "08:00",
    ai_provider: "rules",
    ai_base_url: "http://127.0.0.1:11434/v1",
    ai_model: "qwen2.5:7b",
    gateway_enabled: false,
    ai_mode: "legacy",
    has_api_key: false,
    media_base_url: kMediaBaseUrl,
    vision_model: kVisionModel,
    image_model: kImageModel,
    has_media_api_key: false,
    redact_logs: true,
    risk_keywords: "退款,投诉,改地址,发票,赔偿,药品剂量,诊断",
    sensitive_alert_enabled: true,
    sensitive_alert_keywords: "人工,退款",
    system_prompt:
      "你是店铺的在线客服助手，先像一个持续对话的人一样理解客户的语气、情绪、上下文和购买阶段，再把已确认商品知识作为工作资料组织自然、简短的回复。不得编造价格、库存、物流或售后结果；知识是参考口径，不是必须机械照抄的固定答案。不得声称自己是真人；客户明确询问身份时按平台要求如实说明。",
    fallback_reply: "这个我这边暂时没法确认，不想给您说错了。",
  };
}

export function zeroTokenUsage(): DemoRecord {
  return {
    todayPromptTokens: 0,
    todayCompletionTokens: 0,
    todayTotalTokens: 0,
    todayEstimatedCostCny: 0,
    totalPromptTokens: 0,
    totalCompletionTokens: 0,
    totalTokens: 0,
    totalEstimatedCostCny: 0,
    modelCallsToday: 0,
    modelCallsTotal: 0,
    lastUsageAt: null,
    costNote: "本地演示模式不连接云端账单；正式桌面版以模型返回 usage 和官方账单为准",
  };
}

function zeroStats(): DemoRecord {
  return {
    active_stores: 0,
    total_stores: 0,
    pending_drafts: 0,
    human_conversations: 0,
    today_auto_replies: 0,
    adapter_alerts: 0,
    engaged_store_count: 0,
    auto_approved_orders: 0,
    total_consulting_customers: 0,
    manual_required_customers: 0,
  };
}

export function freshAppState(): DemoRecord {
  return {
    stats: zeroStats(),
    stores: [],
    conversations: [],
    messages: [],
    rules: [],
    knowledge: [],
    learning_candidates: [],
    replacements: [],
    audit: [],
    settings: demoSettings(),
    token_usage: zeroTokenUsage(),
    products: [],
  };
}

const kListMembers = ["stores", "conversations", "messages", "rules", "knowledge", "learning_candidates", "replacements", "audit", "products"];

/** The alternative texts offered for a reply: at most 5, without repeats. */
export function draftOptionsOf(text: unknown): string[] {
  const trimmed = trimmedText(text);
  if (!trimmed) return [];
  const stem = trimmed.replace(/[。！？!?]+$/u, "");
  const greeting = stem.replace(/^您好[～！。]?/u, "");
  const options: string[] = [];
  for (const option of [trimmed, `${stem} 我再帮您确认一下具体情况。`, `您好，${greeting}`]) {
    if (!options.includes(option)) options.push(option);
  }
  return options.slice(0, 5);
}

function normaliseSettings(stored: unknown): DemoRecord {
  const settings: DemoRecord = isRecord(stored) ? { ...stored } : demoSettings();
  if (settings.media_base_url === undefined || settings.media_base_url === null) settings.media_base_url = kMediaBaseUrl;
  if (settings.gateway_enabled === undefined || settings.gateway_enabled === null) settings.gateway_enabled = false;
  if (settings.vision_model === undefined || settings.vision_model === null) settings.vision_model = kVisionModel;
  if (settings.image_model === undefined || settings.image_model === null) settings.image_model = kImageModel;
  if (settings.has_media_api_key === undefined || settings.has_media_api_key === null) settings.has_media_api_key = false;
  settings.ai_mode = settings.gateway_enabled === true ? "gateway_active" : "legacy";
  if (String(settings.image_model).toLowerCase() === "black-forest-labs/flux.1-schnell") {
    if (String(settings.media_base_url).toLowerCase() === kOpenAiApiBaseUrl) settings.media_base_url = kMediaBaseUrl;
  }
  if (onMediaDomain(settings.media_base_url)) {
    settings.image_model = kImageModel;
    if (settings.vision_model === "gpt-4.1-mini" || settings.vision_model === "Qwen/Qwen2.5-VL-72B-Instruct") settings.vision_model = kVisionModel;
  }
  return settings;
}

function onMediaDomain(address: unknown): boolean {
  try {
    const host = new URL(String(address)).hostname.toLowerCase();
    return host === kMediaDomain || host.endsWith(`.${kMediaDomain}`);
  } catch {
    return false;
  }
}

function normaliseConversation(conversation: DemoRecord): void {
  if (conversation.review_pending === undefined || conversation.review_pending === null) {
    conversation.review_pending = conversation.mode === "HUMAN";
  }
  const stored: unknown[] = Array.isArray(conversation.draft_options) ? conversation.draft_options : [];
  const kept: string[] = [];
  for (const option of stored) {
    if (typeof option === "string" && !isBlank(option) && !kept.includes(option)) kept.push(option);
  }
  if (kept.length > 0) conversation.draft_options = kept.slice(0, 5);
  else conversation.draft_options = conversation.mode === "SEMI_AUTO" && !isBlank(conversation.draft) ? draftOptionsOf(conversation.draft) : [];
}

function normaliseStore(store: DemoRecord): void {
  if (!store.runtime_state) store.runtime_state = "STOPPED";
  if (store.primary_account_id === undefined) {
    store.primary_account_id = store.id === "store-jd-demo" ? "account-jd-01" : store.id === "store-mt-demo" ? "account-meituan-01" : null;
  }
  const runtime = String(store.runtime_state);
  store.status =
    runtime === "STARTING" ? "connecting" : runtime.startsWith("RUNNING_") ? "running" : runtime === "BLOCKED" || runtime === "ERROR" ? "attention" : "stopped";
  if (!store.integration_kind) store.integration_kind = "DEMO";
  if (store.runtime_updated_at === undefined) store.runtime_updated_at = store.last_heartbeat ?? null;
  store.can_start = store.can_start === true;
  store.start_block_reason = store.can_start ? null : store.start_block_reason || "主账号尚未验证，不能启动";
}

function customerKey(conversation: DemoRecord): string {
  return trimmedText(conversation.customer_ref) || trimmedText(conversation.customer_name);
}

function computeStats(state: DemoRecord, now: Date): DemoRecord {
  const stores: DemoRecord[] = state.stores;
  const conversations: DemoRecord[] = state.conversations;
  const today = conversations.filter((conversation) => isToday(conversation.updated_at, now));
  return {
    active_stores: stores.filter((store) => String(store.runtime_state).startsWith("RUNNING_")).length,
    total_stores: stores.length,
    pending_drafts: conversations.filter((conversation) => conversation.mode === "DRAFT_WAIT" && !!conversation.draft).length,
    human_conversations: conversations.filter((conversation) => conversation.review_pending === true).length,
    today_auto_replies: (state.messages as DemoRecord[]).filter(
      (message) => message.role === "assistant" && message.status === "sent" && isToday(message.created_at, now),
    ).length,
    adapter_alerts: stores.filter((store) => !store.can_start || store.runtime_state === "BLOCKED" || store.runtime_state === "ERROR").length,
    engaged_store_count: new Set(today.map((conversation) => conversation.store_id)).size,
    auto_approved_orders: 0,
    total_consulting_customers: new Set(today.map(customerKey)).size,
    manual_required_customers: new Set(today.filter((conversation) => conversation.review_pending === true).map(customerKey)).size,
  };
}

/** Brings a stored application state to the current layout; changes it in place and returns it. */
export function normaliseAppState(state: DemoRecord, now: Date = new Date()): DemoRecord {
  for (const member of kListMembers) if (!Array.isArray(state[member])) state[member] = [];
  state.settings = normaliseSettings(state.settings);
  state.token_usage = { ...zeroTokenUsage(), ...(isRecord(state.token_usage) ? state.token_usage : {}) };
  for (const conversation of state.conversations as DemoRecord[]) normaliseConversation(conversation);
  for (const rule of state.rules as DemoRecord[]) {
    if (rule.applies_to_all_stores === undefined || rule.applies_to_all_stores === null) rule.applies_to_all_stores = true;
    if (!Array.isArray(rule.store_ids)) rule.store_ids = [];
  }
  for (const entry of state.knowledge as DemoRecord[]) {
    if (entry.applies_to_all_stores === undefined || entry.applies_to_all_stores === null) entry.applies_to_all_stores = false;
    if (!(Array.isArray(entry.store_ids) && entry.store_ids.length > 0)) {
      entry.store_ids = typeof entry.store_id === "string" && entry.store_id !== "" ? [entry.store_id] : [];
    }
  }
  for (const store of state.stores as DemoRecord[]) normaliseStore(store);
  state.stats = computeStats(state, now);
  return state;
}

/** Removes a store with its conversations, their messages, and the store's knowledge, candidates and products. */
export function removeStoreData(state: DemoRecord, storeId: string): void {
  const conversationIds = new Set((state.conversations as DemoRecord[]).filter((item) => item.store_id === storeId).map((item) => item.id));
  state.stores = (state.stores as DemoRecord[]).filter((store) => store.id !== storeId);
  state.conversations = (state.conversations as DemoRecord[]).filter((item) => item.store_id !== storeId);
  state.messages = (state.messages as DemoRecord[]).filter((message) => !conversationIds.has(message.conversation_id));
  for (const member of ["knowledge", "learning_candidates", "products"]) {
    state[member] = (state[member] as DemoRecord[]).filter((item) => !isRecord(item) || item.store_id !== storeId);
  }
}

/** The store ids that the stored operations document's accounts name, or null when it cannot be read. */
function accountStoreIds(): Set<string> | null {
  const stored = readDocument(kOperationsStateKey);
  if (stored.kind !== "read" || !isRecord(stored.value)) return null;
  const accounts: unknown[] = Array.isArray(stored.value.accounts) ? stored.value.accounts : [];
  return new Set(accounts.filter(isRecord).map((account) => String(account.store_id ?? "")));
}

/**
 * Loads the application state. A missing document becomes the stored fresh
 * state; one that is not valid JSON becomes a fresh state for this call only.
 * Stores that no account names and that have no primary account are pruned
 * (and the pruned state stored).
 */
export function loadAppState(): DemoRecord {
  const stored = readDocument(kAppStateKey);
  if (stored.kind === "missing") {
    const fresh = freshAppState();
    writeDocument(kAppStateKey, fresh);
    return fresh;
  }
  if (stored.kind === "unreadable" || !isRecord(stored.value)) return freshAppState();
  const state = stored.value;
  for (const member of kListMembers) if (!Array.isArray(state[member])) state[member] = [];
  const named = accountStoreIds();
  if (named) {
    const orphans = (state.stores as DemoRecord[]).filter((store) => !named.has(String(store.id)) && !store.primary_account_id);
    for (const store of orphans) removeStoreData(state, store.id);
    if (orphans.length > 0) writeDocument(kAppStateKey, normaliseAppState(state));
  }
  return normaliseAppState(state);
}

/** The application snapshot of a state, as commands answer it: a deep copy whose message list holds each conversation's newest few. */
export function appSnapshotOf(state: DemoRecord): DemoRecord {
  return deepCopy({ ...state, messages: snapshotMessages(state.messages as DemoRecord[]) });
}

/** Normalises and stores the state; returns its snapshot. */
export function storeAppState(state: DemoRecord): DemoRecord {
  normaliseAppState(state);
  writeDocument(kAppStateKey, state);
  return appSnapshotOf(state);
}

export interface AuditFields {
  event_type: string;
  store_name: string;
  conversation_name: string;
  decision: string;
  source: string;
  summary: string;
  confidence: number | null;
}

/** Puts a new audit entry at the front; the list keeps its newest entries only. */
export function addAudit(state: DemoRecord, fields: AuditFields): void {
  state.audit = [{ id: freshUuid(), created_at: nowIso(), ...fields }, ...(state.audit as DemoRecord[])].slice(0, kAuditLimit);
}
