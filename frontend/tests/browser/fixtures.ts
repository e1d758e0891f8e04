// A seeded pair of snapshots for browser tests and screenshots: two real
// stores (one running, one waiting for login), their accounts, three
// conversations with messages, one of them waiting for a person. Every call
// returns fresh objects, so a test may change them freely.
import type {
  AppSnapshot,
  ConversationMessage,
  ConversationSummary,
  OperationsSnapshot,
  PlatformAccount,
  PlatformAccountView,
  SnapshotSettings,
  StoreSummary,
} from "../../src/lib/snapshot/app-snapshot";

const kNow = Date.now();
function minutesAgo(minutes: number): string {
  return new Date(kNow - minutes * 60_000).toISOString();
}

export function seededSettings(): SnapshotSettings {
  return {
    default_mode: "draft",
    confidence_threshold: 0.82,
    reply_delay_ms: 1200,
    max_auto_replies: 3,
    quiet_hours_enabled: false,
    quiet_hours_start: "23:00",
    quiet_hours_end: "08:00",
    ai_provider: "rules",
    ai_base_url: "http://127.0.0.1:11434/v1",
    ai_model: "qwen2.5:7b",
    gateway_enabled: true,
    ai_mode: "gateway",
    has_api_key: false,
    media_base_url: "https://media.example.invalid/v1",
    vision_model: "vision-model",
    image_model: "image-model",
    has_media_api_key: false,
    redact_logs: true,
    risk_keywords: "退款,投诉,改地址,发票,赔偿",
    sensitive_alert_enabled: true,
    sensitive_alert_keywords: "人工,退款",
    system_prompt: "你是店铺的在线客服助手。",
    fallback_reply: "您好，这个问题我帮您转给同事确认，请稍等。",
  };
}

function storeRow(overrides: Partial<StoreSummary> & Pick<StoreSummary, "id" | "name" | "platform">): StoreSummary {
  return {
    account_label: "主账号",
    integration_kind: "REAL",
    runtime_state: "STOPPED",
    primary_account_id: null,
    runtime_updated_at: minutesAgo(3),
    can_start: true,
    start_block_reason: null,
    status: "active",
    mode: "semi_auto",
    profile_path: "",
    last_heartbeat: minutesAgo(1),
    health_message: "",
    ...overrides,
  };
}

function accountRow(overrides: Partial<PlatformAccount> & Pick<PlatformAccount, "id" | "store_id" | "platform">): PlatformAccount {
  return {
    account_label: "主账号",
    account_ref: "",
    profile_id: `profile-${overrides.id}`,
    profile_name: "默认档案",
    profile_path: "",
    login_status: "LOGGED_IN",
    status_message: "",
    last_login_at: minutesAgo(90),
    last_heartbeat: minutesAgo(1),
    reconnect_attempts: 0,
    auto_reconnect: true,
    adapter_stage: "READY",
    manual_login_marked_at: null,
    verification_state: "VERIFIED",
    verified_at: minutesAgo(80),
    verified_account_fingerprint: null,
    verified_store_fingerprint: null,
    adapter_state: "SEND_READY",
    adapter_version: null,
    capabilities: {},
    enabled: true,
    created_at: minutesAgo(600),
    updated_at: minutesAgo(1),
    ...overrides,
  };
}

function accountView(account: PlatformAccount, storeLabel: string, healthMessage: string): PlatformAccountView {
  return {
    id: account.id,
    store_id: account.store_id,
    platform: account.platform,
    display_name: account.account_label,
    account_ref: account.account_ref,
    store_label: storeLabel,
    profile_name: account.profile_name,
    profile_path: account.profile_path,
    login_status: account.login_status,
    health_status: account.adapter_state === "SEND_READY" ? "HEALTHY" : "ATTENTION",
    health_message: healthMessage,
    last_checked_at: minutesAgo(1),
    last_login_at: account.last_login_at,
    reconnect_attempts: account.reconnect_attempts,
    auto_reconnect: account.auto_reconnect,
    session_scope: "store",
    adapter_stage: account.adapter_stage,
    manual_login_marked_at: account.manual_login_marked_at,
    verification_state: account.verification_state,
    adapter_state: account.adapter_state,
    can_start: true,
    start_block_reason: null,
  };
}

function conversation(overrides: Partial<ConversationSummary> & Pick<ConversationSummary, "id" | "store_id">): ConversationSummary {
  return {
    customer_name: "买家",
    customer_ref: "buyer",
    product_title: "",
    preview: "",
    mode: "SEMI_AUTO",
    unread: 0,
    review_pending: false,
    draft: "",
    draft_options: [],
    confidence: null,
    decision_source: "",
    updated_at: minutesAgo(5),
    platform_bound: true,
    ...overrides,
  };
}

function message(
  id: string,
  conversationId: string,
  role: string,
  text: string,
  minutes: number,
  status = role === "customer" ? "received" : "sent",
  source = role === "customer" ? "platform" : "ai",
): ConversationMessage {
  return {
    id,
    conversation_id: conversationId,
    external_id: `ext-${id}`,
    role,
    text,
    status,
    source,
    confidence: role === "customer" ? null : 0.91,
    created_at: minutesAgo(minutes),
  };
}

export function seededSnapshot(): AppSnapshot {
  const stores = [
    storeRow({ id: "store-jd", name: "京东家居旗舰店", platform: "京东咚咚", runtime_state: "RUNNING_SEND", primary_account_id: "acc-jd", mode: "semi_auto" }),
    storeRow({ id: "store-mt", name: "美团社区生鲜店", platform: "美团", runtime_state: "STOPPED", primary_account_id: "acc-mt", mode: "draft" }),
  ];
  const conversations = [
    conversation({
      id: "conv-1",
      store_id: "store-jd",
      customer_name: "林女士",
      customer_ref: "jd-buyer-1029",
      product_title: "北欧实木餐椅（两把装）",
      preview: "请问这款椅子今天下单什么时候能到上海？",
      mode: "SEMI_AUTO",
      unread: 2,
      draft: "您好，上海地区一般下单后 2-3 天送达，今天 16 点前付款当天发货。",
      draft_options: ["您好，上海地区一般下单后 2-3 天送达，今天 16 点前付款当天发货。", "在的，上海 2-3 天可以送到哦。"],
      confidence: 0.88,
      decision_source: "AI:knowledge",
      updated_at: minutesAgo(2),
    }),
    conversation({
      id: "conv-2",
      store_id: "store-jd",
      customer_name: "王先生",
      customer_ref: "jd-buyer-2210",
      product_title: "布艺三人沙发",
      preview: "沙发腿断了一根，我要退款，不行就投诉",
      mode: "HUMAN",
      unread: 1,
      review_pending: true,
      confidence: 0.41,
      decision_source: "QUALITY_BLOCKED:risk_keyword",
      updated_at: minutesAgo(9),
    }),
    conversation({
      id: "conv-3",
      store_id: "store-mt",
      customer_name: "社区用户 8831",
      customer_ref: "mt-8831",
      product_title: "有机小番茄 500g",
      preview: "好的谢谢",
      mode: "AUTO",
      unread: 0,
      decision_source: "RULE:thanks",
      updated_at: minutesAgo(47),
    }),
  ];
  const messages = [
    message("m-1", "conv-1", "customer", "你好，在吗？", 12),
    message("m-2", "conv-1", "assistant", "在的，您好，请问有什么可以帮您？", 11),
    message("m-3", "conv-1", "customer", "请问这款椅子今天下单什么时候能到上海？", 2),
    message("m-4", "conv-1", "assistant", "您好，上海地区一般下单后 2-3 天送达，今天 16 点前付款当天发货。", 2, "draft", "ai"),
    message("m-5", "conv-2", "customer", "<b>沙发腿断了一根</b>，我要退款，不行就投诉", 9),
    message("m-6", "conv-3", "customer", "番茄今天能送到吗", 50),
    message("m-7", "conv-3", "assistant", "可以的，下午 6 点前送达。", 49),
    message("m-8", "conv-3", "customer", "好的谢谢", 47),
  ];
  const platformAccounts = [
    accountRow({ id: "acc-jd", store_id: "store-jd", platform: "京东咚咚", account_label: "家居旗舰店主账号" }),
    accountRow({
      id: "acc-mt",
      store_id: "store-mt",
      platform: "美团",
      account_label: "生鲜店主账号",
      login_status: "LOGGED_OUT",
      verification_state: "UNVERIFIED",
      adapter_state: "NOT_CONFIGURED",
    }),
  ];
  return {
    stats: {
      active_stores: 1,
      total_stores: 2,
      pending_drafts: 1,
      human_conversations: 1,
      today_auto_replies: 36,
      adapter_alerts: 1,
      engaged_store_count: 2,
      auto_approved_orders: 4,
      total_consulting_customers: 58,
      manual_required_customers: 3,
    },
    stores,
    conversations,
    messages,
    rules: [],
    knowledge: [],
    learning_candidates: [],
    replacements: [],
    audit: [],
    settings: seededSettings(),
    token_usage: {},
    platform_accounts: platformAccounts,
    workflow_tasks: [],
    products: [],
    inventory: [],
    erp_connections: [],
  };
}

export function seededOperations(): OperationsSnapshot {
  const snapshot = seededSnapshot();
  const [jd, mt] = snapshot.platform_accounts;
  return {
    accounts: [accountView(jd, "京东家居旗舰店", "消息与发送通道正常"), accountView(mt, "美团社区生鲜店", "需要扫码登录")],
    approval_channels: [],
    approvals: [],
    approval_policies: [],
    listing_drafts: [],
    erp: {},
    inventory: [],
  };
}
