/*
 * Holds the SQL texts for the operations tables, the AI model centre's tables and the indexes of
 * both; nothing here runs them. Within a text, a table follows those of the same text it refers
 * to, as products comes before listing_drafts and inventory. The indexes stand apart because
 * SQLite can create one only after its table exists, so each table text runs before its index
 * text. Every statement says IF NOT EXISTS, so a repeat changes nothing, and a column added to a
 * text here does not reach a file that already has the table.
 */
#include "db/schema/operations_tables.h"

namespace lumora::db {

// With foreign keys enforced, deleting a store removes its products, drafts and approval channels,
// and the products take their inventory along; workflow tasks stay with store_id NULL. A second
// task with the same idempotency_key is refused, but any number may have none, since SQLite treats
// NULLs as distinct. The stock checks refuse a write that goes below zero: taking 5 from an
// on_hand of 3 fails instead of storing -2. Defaults lean towards a person deciding: a task waits
// as PENDING_APPROVAL at HIGH risk, a policy's action is 'human', and auto_publish and
// auto_approve_enabled are 0.
const std::string_view kOperationsTables = R"sql(
CREATE TABLE IF NOT EXISTS workflow_tasks (
  id TEXT PRIMARY KEY,
  task_type TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'PENDING_APPROVAL',
  risk_level TEXT NOT NULL DEFAULT 'HIGH',
  store_id TEXT REFERENCES stores(id) ON DELETE SET NULL,
  conversation_id TEXT REFERENCES conversations(id) ON DELETE SET NULL,
  account_id TEXT REFERENCES platform_accounts(id) ON DELETE SET NULL,
  idempotency_key TEXT UNIQUE,
  payload_json TEXT NOT NULL DEFAULT '{}',
  result_json TEXT NOT NULL DEFAULT '{}',
  error_message TEXT,
  requested_by TEXT NOT NULL DEFAULT 'operator',
  approved_by TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  approved_at TEXT,
  executed_at TEXT
);

CREATE TABLE IF NOT EXISTS products (
  id TEXT PRIMARY KEY,
  store_id TEXT NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
  platform_product_id TEXT NOT NULL,
  sku TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT '',
  price REAL NOT NULL DEFAULT 0,
  currency TEXT NOT NULL DEFAULT 'CNY',
  desired_listing_status TEXT NOT NULL DEFAULT 'UNKNOWN',
  platform_actual_status TEXT NOT NULL DEFAULT 'UNKNOWN',
  sync_status TEXT NOT NULL DEFAULT 'LOCAL_ONLY',
  source TEXT NOT NULL DEFAULT 'MANUAL',
  auto_publish INTEGER NOT NULL DEFAULT 0 CHECK (auto_publish IN (0, 1)),
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(store_id, platform_product_id)
);

CREATE TABLE IF NOT EXISTS listing_drafts (
  id TEXT PRIMARY KEY,
  store_id TEXT NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
  product_id TEXT REFERENCES products(id) ON DELETE SET NULL,
  source_kind TEXT NOT NULL DEFAULT 'FORM',
  source_product_name TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT '',
  target_audience TEXT NOT NULL DEFAULT '',
  tone TEXT NOT NULL DEFAULT '',
  raw_input_json TEXT NOT NULL DEFAULT '{}',
  title TEXT NOT NULL DEFAULT '',
  selling_points_json TEXT NOT NULL DEFAULT '[]',
  detail_description TEXT NOT NULL DEFAULT '',
  variants_json TEXT NOT NULL DEFAULT '[]',
  manufacturers_json TEXT NOT NULL DEFAULT '[]',
  image_plan_json TEXT NOT NULL DEFAULT '[]',
  generation_mode TEXT NOT NULL DEFAULT 'LOCAL_RULES',
  status TEXT NOT NULL DEFAULT 'DRAFT',
  review_required INTEGER NOT NULL DEFAULT 0 CHECK (review_required IN (0, 1)),
  review_reasons_json TEXT NOT NULL DEFAULT '[]',
  reviewer TEXT,
  review_note TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS listing_recognition_cache (
  cache_key TEXT PRIMARY KEY,
  source_sha256 TEXT NOT NULL,
  vision_model TEXT NOT NULL,
  prompt_version TEXT NOT NULL,
  recognition_json TEXT NOT NULL,
  identity_discovery_json TEXT NOT NULL DEFAULT 'null',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS inventory (
  id TEXT PRIMARY KEY,
  product_id TEXT NOT NULL REFERENCES products(id) ON DELETE CASCADE,
  warehouse_code TEXT NOT NULL DEFAULT 'DEFAULT',
  on_hand INTEGER NOT NULL DEFAULT 0 CHECK (on_hand >= 0),
  reserved INTEGER NOT NULL DEFAULT 0 CHECK (reserved >= 0),
  safety_stock INTEGER NOT NULL DEFAULT 0 CHECK (safety_stock >= 0),
  updated_at TEXT NOT NULL,
  UNIQUE(product_id, warehouse_code)
);

CREATE TABLE IF NOT EXISTS erp_connections (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  provider TEXT NOT NULL DEFAULT 'LOCAL',
  base_url TEXT NOT NULL DEFAULT '',
  tenant TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'DISCONNECTED',
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
  config_json TEXT NOT NULL DEFAULT '{}',
  last_test_at TEXT,
  last_sync_at TEXT,
  last_error TEXT,
  sync_cursor TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS approval_policies (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
  priority INTEGER NOT NULL DEFAULT 0,
  action TEXT NOT NULL DEFAULT 'human' CHECK (action IN ('auto_approve', 'auto_reject', 'human')),
  task_types_json TEXT NOT NULL DEFAULT '[]',
  conditions_json TEXT NOT NULL DEFAULT '{}',
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS platform_approval_channels (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES platform_accounts(id) ON DELETE CASCADE,
  store_id TEXT NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
  platform TEXT NOT NULL,
  channel_kind TEXT NOT NULL DEFAULT 'prescription_review',
  display_name TEXT NOT NULL,
  target_url TEXT NOT NULL,
  monitor_enabled INTEGER NOT NULL DEFAULT 1 CHECK (monitor_enabled IN (0, 1)),
  auto_approve_enabled INTEGER NOT NULL DEFAULT 0 CHECK (auto_approve_enabled IN (0, 1)),
  connection_state TEXT NOT NULL DEFAULT 'WAITING',
  status_message TEXT NOT NULL DEFAULT '等待建立独立审批会话',
  pending_count INTEGER NOT NULL DEFAULT 0,
  last_checked_at TEXT,
  last_success_at TEXT,
  last_error TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(account_id, channel_kind)
);
)sql";

// RESTRICT and CASCADE set the order of deletion: a provider with two model profiles cannot be
// deleted until both are gone, while deleting a profile takes its credential row with it. The same
// model_id may appear under two providers but only once under each, and no two profiles share a
// credential_ref. Call records name provider and model as plain text without a foreign key, so the
// history outlives the profiles. idx_ai_model_calls_profile, created by ensure_lookup_indexes,
// needs a provider_profile_id column this text does not have, so that column must be added first.
const std::string_view kAiModelCentreTables = R"sql(
CREATE TABLE IF NOT EXISTS ai_provider_profiles (
  id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  protocol TEXT NOT NULL,
  base_url TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  built_in INTEGER NOT NULL DEFAULT 0 CHECK (built_in IN (0, 1)),
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS ai_model_profiles (
  id TEXT PRIMARY KEY,
  provider_id TEXT NOT NULL REFERENCES ai_provider_profiles(id) ON DELETE RESTRICT,
  model_id TEXT NOT NULL,
  display_name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  capabilities_json TEXT NOT NULL DEFAULT '[]',
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
  health_state TEXT NOT NULL DEFAULT 'not_configured',
  last_test_at TEXT,
  last_error_kind TEXT,
  last_error_message TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(provider_id, model_id)
);

CREATE TABLE IF NOT EXISTS ai_model_credentials (
  model_profile_id TEXT PRIMARY KEY REFERENCES ai_model_profiles(id) ON DELETE CASCADE,
  credential_ref TEXT NOT NULL UNIQUE,
  configured INTEGER NOT NULL DEFAULT 0 CHECK (configured IN (0, 1)),
  last_test_at TEXT,
  last_test_state TEXT,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS ai_model_call_records (
  id TEXT PRIMARY KEY,
  request_id TEXT NOT NULL,
  provider TEXT NOT NULL,
  model TEXT NOT NULL,
  operation TEXT NOT NULL,
  status TEXT NOT NULL,
  error_kind TEXT,
  prompt_tokens INTEGER NOT NULL DEFAULT 0,
  completion_tokens INTEGER NOT NULL DEFAULT 0,
  total_tokens INTEGER NOT NULL DEFAULT 0,
  elapsed_ms INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
)sql";

// The first index serves the newest calls across all models. The second serves one provider, or
// one provider and model, with the newest calls first; a search by model alone cannot seek in it,
// because provider is its leading column.
const std::string_view kAiModelCentreIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_ai_model_calls_created ON ai_model_call_records(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_ai_model_calls_model ON ai_model_call_records(provider, model, created_at DESC);
)sql";

// The columns compared for equality come first and the sort columns after them, so SQLite can read
// the matching rows already in order. For enabled policies with priorities 5, 10 and 5,
// idx_approval_policies_order yields the 10 first, then the two 5s with the later updated_at
// ahead. Changing the column order or a direction can bring back a separate sort. The times are
// compared as text, so this order follows time only while writers keep to one format.
const std::string_view kOperationsIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_workflow_tasks_status ON workflow_tasks(status, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_products_store ON products(store_id, enabled);
CREATE INDEX IF NOT EXISTS idx_listing_drafts_status ON listing_drafts(status, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_listing_drafts_store ON listing_drafts(store_id, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_listing_recognition_cache_source ON listing_recognition_cache(source_sha256, vision_model, prompt_version);
CREATE INDEX IF NOT EXISTS idx_inventory_product ON inventory(product_id, warehouse_code);
CREATE INDEX IF NOT EXISTS idx_erp_status ON erp_connections(status, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_approval_policies_order ON approval_policies(enabled, priority DESC, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_platform_approval_channels_monitor ON platform_approval_channels(monitor_enabled, updated_at DESC);
)sql";

}  // namespace lumora::db
