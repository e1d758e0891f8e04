// The records the product library, the training page, the business records
// and the settings page read: members of the application snapshot and the
// other records the shell hands those views, typed as the back end writes
// them (snake_case members, absent optional values as null).

/** One product of a store (the application snapshot's `products`). */
export interface ProductRecord {
  id: string;
  store_id: string;
  platform_product_id: string;
  sku?: string;
  title: string;
  category: string;
  enabled: boolean;
  [field: string]: unknown;
}

/** What `upsert_product` takes for a product typed in by the seller. */
export type UpsertProductInput = {
  store_id: string;
  platform_product_id: string;
  sku: string;
  title: string;
  category: string;
  price: number;
  currency: string;
  source: string;
  enabled: boolean;
};

export type KnowledgeKind = "FREEFORM" | "PRODUCT" | "COACHING" | "PRINCIPLE";

/** One knowledge entry that steers replies (the snapshot's `knowledge`). */
export interface KnowledgeEntry {
  id: string;
  store_id: string;
  store_ids: string[];
  applies_to_all_stores: boolean;
  knowledge_type: KnowledgeKind | (string & {});
  product_id: string | null;
  product_title: string | null;
  title: string;
  category: string;
  question: string;
  answer: string;
  guidance: string;
  incorrect_reply: string | null;
  keywords: string;
  source_message_id: string | null;
  approved: boolean;
  updated_at: string;
}

/** A question the AI was unsure about (the snapshot's `learning_candidates`). */
export interface LearningCandidate {
  id: string;
  store_id: string;
  question: string;
  ai_reply: string;
  reason: string;
  occurrence_count: number;
  last_seen_at: string;
  customer_name: string;
}

/** One audit entry (the snapshot's `audit`). */
export interface AuditEntry {
  id: string;
  created_at: string;
  summary: string;
  event_type: string;
  store_name: string;
  conversation_name: string;
  source: string | null;
  decision: string;
  confidence: number | null;
}

export type ProductKnowledgeItemType =
  | "feature"
  | "usage"
  | "specification"
  | "selling_point"
  | "faq"
  | "warning"
  | "audience"
  | "customer_reply"
  | "image_suggestion";

/** One structured fact of a product knowledge sheet. */
export interface ProductKnowledgeItem {
  id: string;
  knowledge_id: string;
  item_type: ProductKnowledgeItemType | (string & {});
  content: string;
  confidence: number;
  source: string;
}

/** A product knowledge sheet as `get_product_knowledge` lists it. */
export interface ProductKnowledgeRecord {
  id: string;
  product_id: string | null;
  name: string;
  category: string;
  raw_content: string;
  knowledge_version: number;
  /** "needs_review" or "confirmed"; anything else counts as not confirmed. */
  status: string;
  human_confirmed: boolean;
  updated_at: string;
  items: ProductKnowledgeItem[];
}

/**
 * What `analyze_product_knowledge` takes (`id` absent for a new sheet), with
 * the version of the sheet analysed again: one analysed or confirmed since is
 * refused, not replaced.
 */
export type ProductKnowledgeInput = {
  id?: string;
  product_id: string;
  name: string;
  category: string;
  raw_content: string;
  knowledge_version?: number;
};

/**
 * What `save_product_knowledge` takes, with the version the items were read
 * from: a sheet analysed or confirmed again since is refused, not overwritten.
 */
export type ProductKnowledgeSaveInput = {
  id: string;
  items: { id: string; item_type: string; content: string }[];
  knowledge_version?: number;
};

/** The runtime supervisor's figures (`get_runtime_supervisor`). */
export interface RuntimeSupervisorStatus {
  system_status: string;
  last_heartbeat: string;
  execution: { worker_status: string; executor_status: string; active_locks: number; execution_log_count: number };
  outbox_counts: { pending: number; executing: number; failed: number };
  receipt_counts: { confirmed: number; unknown: number; failed: number };
  task_counts: { total: number; running: number; failed: number };
  warnings: { task_id: string; created_at: string; message: string }[];
  /** The background services that reported: "degraded" with why, or "running" again. */
  services?: { name: string; status: string; last_error: string | null; updated_at: string }[];
}

/** The start-with-session status (`get_startup_status`, `set_startup_enabled`). */
export interface StartupStatus {
  supported: boolean;
  enabled: boolean;
  message: string;
}

export interface CustomerAiAcceptanceRound {
  turn: number;
  customerMessage: string;
  reply: string | null;
  modelAttempted: boolean;
  modelSucceeded: boolean;
  knowledgeIds: string[];
  safetyBlocked: boolean;
  qualityIssueCodes: string[];
  failureReason: string | null;
}

/** The report of `run_customer_ai_acceptance`. */
export interface CustomerAiAcceptanceReport {
  status: "COMPLETED" | "FAILED" | "BLOCKED" | (string & {});
  rounds: CustomerAiAcceptanceRound[];
  modelCallCount: number;
  modelSuccessCount: number;
  confirmedKnowledgeCount: number;
  safetyBlockCount: number;
  failureReason: string | null;
  /** The model the run replayed against, as its service names it. */
  model?: string;
}
