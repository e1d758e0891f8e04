// Small snapshot builders for the customer-service unit tests: every field filled
// with a quiet default, each builder taking the fields a test cares about.
import type {
  AppSnapshot,
  ConversationMessage,
  ConversationSummary,
  DashboardStats,
  OperationsSnapshot,
  PlatformAccountView,
  SnapshotSettings,
  StoreSummary,
} from "../../lib/snapshot/app-snapshot";

export function testStore(overrides: Partial<StoreSummary> = {}): StoreSummary {
  return {
    id: "s1",
    name: "京东旗舰店",
    platform: "京东咚咚",
    account_label: "主账号",
    integration_kind: "REAL",
    runtime_state: "STOPPED",
    primary_account_id: null,
    runtime_updated_at: null,
    can_start: true,
    start_block_reason: null,
    status: "",
    mode: "auto",
    profile_path: "",
    last_heartbeat: "",
    health_message: "",
    ...overrides,
  };
}

export function testAccount(overrides: Partial<PlatformAccountView> = {}): PlatformAccountView {
  return {
    id: "a1",
    store_id: "s1",
    platform: "京东咚咚",
    display_name: "主账号",
    account_ref: "",
    store_label: "",
    profile_name: "",
    profile_path: "",
    login_status: "logged_in",
    health_status: "",
    health_message: "",
    last_checked_at: "",
    last_login_at: null,
    reconnect_attempts: 0,
    auto_reconnect: true,
    session_scope: "",
    adapter_stage: "",
    manual_login_marked_at: null,
    verification_state: "VERIFIED",
    adapter_state: "SEND_READY",
    can_start: true,
    start_block_reason: null,
    ...overrides,
  };
}

export function testConversation(overrides: Partial<ConversationSummary> = {}): ConversationSummary {
  return {
    id: "c1",
    store_id: "s1",
    customer_name: "林女士",
    customer_ref: "buyer-1",
    product_title: "实木餐椅",
    preview: "什么时候发货",
    mode: "AUTO",
    unread: 0,
    review_pending: false,
    draft: "",
    draft_options: [],
    confidence: null,
    decision_source: "",
    updated_at: "2026-05-03T08:00:00Z",
    platform_bound: true,
    ...overrides,
  };
}

export function testMessage(overrides: Partial<ConversationMessage> = {}): ConversationMessage {
  return {
    id: "m1",
    conversation_id: "c1",
    external_id: "",
    role: "customer",
    text: "在吗",
    status: "received",
    source: "platform",
    confidence: null,
    created_at: "2026-05-03T08:00:00Z",
    ...overrides,
  };
}

export function testStats(overrides: Partial<DashboardStats> = {}): DashboardStats {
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
    ...overrides,
  };
}

export interface TestSnapshotParts {
  stores?: StoreSummary[];
  conversations?: ConversationSummary[];
  messages?: ConversationMessage[];
  stats?: Partial<DashboardStats>;
  settings?: Partial<SnapshotSettings>;
}

export function testSnapshot(parts: TestSnapshotParts = {}): AppSnapshot {
  return {
    stats: testStats(parts.stats),
    stores: parts.stores ?? [],
    conversations: parts.conversations ?? [],
    messages: parts.messages ?? [],
    settings: { sensitive_alert_enabled: false, sensitive_alert_keywords: "", ...parts.settings } as SnapshotSettings,
  } as AppSnapshot;
}

export function testOperations(accounts: PlatformAccountView[] = []): OperationsSnapshot {
  return { accounts } as OperationsSnapshot;
}
