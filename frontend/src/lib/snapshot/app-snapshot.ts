// The two snapshots the shell hands its views (the application snapshot and
// the operations snapshot) and the customer-service records in them, typed as
// the back end writes them: snake_case members in the back end's order, absent
// optional values as null. Members that no view reads yet are left as
// `unknown`; the records other views own have their own files beside this one.
import type { ApprovalChannel, ApprovalItem, ApprovalPolicy } from "./approvals";
import type { AuditEntry, KnowledgeEntry, LearningCandidate, ProductRecord } from "./knowledge";

/** The ten dashboard counts of the application snapshot. */
export interface DashboardStats {
  active_stores: number;
  total_stores: number;
  pending_drafts: number;
  human_conversations: number;
  today_auto_replies: number;
  adapter_alerts: number;
  engaged_store_count: number;
  auto_approved_orders: number;
  total_consulting_customers: number;
  manual_required_customers: number;
}

/** A store's runtime state as the back end reports it. */
export type StoreRuntimeState =
  | "STOPPED"
  | "STARTING"
  | "RUNNING_DEMO"
  | "RUNNING_READ_ONLY"
  | "RUNNING_DRAFT"
  | "RUNNING_SEND"
  | "BLOCKED"
  | "ERROR";

/** A store's reply mode. */
export type ReplyMode = "auto" | "semi_auto" | "draft";

/** One store as the application snapshot lists it. */
export interface StoreSummary {
  id: string;
  name: string;
  /** Display name such as "京东咚咚" or "美团". */
  platform: string;
  account_label: string;
  /** "REAL" or "DEMO". */
  integration_kind: string;
  /** One of `StoreRuntimeState`; kept open so an unknown state still renders. */
  runtime_state: StoreRuntimeState | (string & {});
  primary_account_id: string | null;
  runtime_updated_at: string | null;
  can_start: boolean;
  start_block_reason: string | null;
  status: string;
  mode: ReplyMode | (string & {});
  profile_path: string;
  last_heartbeat: string;
  health_message: string;
}

export type PlatformLoginStatus = "LOGGED_OUT" | "QR_REQUIRED" | "LOGGING_IN" | "LOGGED_IN" | "EXPIRED" | "ERROR";

/** One stored platform account row (the application snapshot's `platform_accounts`). */
export interface PlatformAccount {
  id: string;
  store_id: string;
  platform: string;
  account_label: string;
  account_ref: string;
  profile_id: string;
  profile_name: string;
  profile_path: string;
  login_status: PlatformLoginStatus;
  status_message: string;
  last_login_at: string | null;
  last_heartbeat: string | null;
  reconnect_attempts: number;
  auto_reconnect: boolean;
  adapter_stage: string;
  manual_login_marked_at: string | null;
  verification_state: string;
  verified_at: string | null;
  verified_account_fingerprint: string | null;
  verified_store_fingerprint: string | null;
  adapter_state: string;
  adapter_version: string | null;
  capabilities: unknown;
  enabled: boolean;
  created_at: string;
  updated_at: string;
}

/** Verification states of an account ("FAILED" only comes from the browser demo). */
export type VerificationState = "UNVERIFIED" | "VERIFYING" | "VERIFIED" | "EXPIRED" | "FAILED";

/** Adapter states of an account ("ERROR" only comes from the browser demo). */
export type AdapterState =
  | "NOT_INSTALLED"
  | "NOT_CONFIGURED"
  | "READ_ONLY_READY"
  | "DRAFT_READY"
  | "SEND_READY"
  | "BLOCKED_PERMISSION"
  | "ERROR";

/** One enabled account as the operations snapshot shows it. */
export interface PlatformAccountView {
  id: string;
  store_id: string;
  platform: string;
  display_name: string;
  account_ref: string;
  store_label: string;
  profile_name: string;
  profile_path: string;
  login_status: string;
  health_status: string;
  health_message: string;
  last_checked_at: string;
  last_login_at: string | null;
  reconnect_attempts: number;
  auto_reconnect: boolean;
  session_scope: string;
  adapter_stage: string;
  manual_login_marked_at: string | null;
  verification_state: VerificationState | (string & {});
  adapter_state: AdapterState | (string & {});
  can_start: boolean;
  start_block_reason: string | null;
}

export type ConversationMode = "AUTO" | "SEMI_AUTO" | "DRAFT_WAIT" | "HUMAN" | "PAUSED" | "ERROR";

/** One conversation with its pending draft and latest decision, newest activity first. */
export interface ConversationSummary {
  id: string;
  store_id: string;
  customer_name: string;
  /** Begins with "LOCAL-" for a local test conversation. */
  customer_ref: string;
  product_title: string;
  preview: string;
  mode: ConversationMode;
  unread: number;
  /** Mode HUMAN and not yet handled or reviewed. */
  review_pending: boolean;
  draft: string;
  /** May be missing in records that the browser demo keeps. */
  draft_options?: string[];
  confidence: number | null;
  /** Begins with the deciding source: "AI:", "RULE:", "FALLBACK", "QUALITY_BLOCKED"… */
  decision_source: string;
  /** RFC 3339. */
  updated_at: string;
  /**
   * Bound to a platform conversation, where a sent reply reaches the buyer;
   * missing in records that the browser demo keeps (never bound).
   */
  platform_bound?: boolean;
}

/** One message of a conversation, oldest first. */
export interface ConversationMessage {
  id: string;
  conversation_id: string;
  external_id: string;
  /** "customer" (buyer), "agent" (a person) or another role such as "assistant" (the AI). */
  role: string;
  text: string;
  /** Lower case: "received", "draft", "queued_platform", "sent", "send_unconfirmed", "superseded", "failed", "cancelled". */
  status: string;
  source: string;
  confidence: number | null;
  created_at: string;
}

/** The settings as the application snapshot shows them. */
export interface SnapshotSettings {
  default_mode: string;
  confidence_threshold: number;
  reply_delay_ms: number;
  max_auto_replies: number;
  quiet_hours_enabled: boolean;
  quiet_hours_start: string;
  quiet_hours_end: string;
  ai_provider: string;
  ai_base_url: string;
  ai_model: string;
  gateway_enabled: boolean;
  ai_mode: string;
  has_api_key: boolean;
  media_base_url: string;
  vision_model: string;
  image_model: string;
  has_media_api_key: boolean;
  redact_logs: boolean;
  risk_keywords: string;
  sensitive_alert_enabled: boolean;
  sensitive_alert_keywords: string;
  system_prompt: string;
  fallback_reply: string;
}

/** The whole customer-service state, replaced after every change. */
export interface AppSnapshot {
  stats: DashboardStats;
  stores: StoreSummary[];
  conversations: ConversationSummary[];
  messages: ConversationMessage[];
  rules: unknown[];
  knowledge: KnowledgeEntry[];
  learning_candidates: LearningCandidate[];
  replacements: unknown[];
  audit: AuditEntry[];
  settings: SnapshotSettings;
  token_usage: unknown;
  platform_accounts: PlatformAccount[];
  workflow_tasks: unknown[];
  products: ProductRecord[];
  inventory: unknown[];
  erp_connections: unknown[];
}

/** The operations snapshot: accounts, approval channels, items and policies, and what later views fill in. */
export interface OperationsSnapshot {
  accounts: PlatformAccountView[];
  approval_channels: ApprovalChannel[];
  approvals: ApprovalItem[];
  approval_policies: ApprovalPolicy[];
  listing_drafts: unknown[];
  erp: unknown;
  inventory: unknown[];
}
