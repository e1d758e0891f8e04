/*
 * Holds the SQL text of the core tables, their indexes and the audit triggers. base_batch_sql
 * joins most of it into one batch, while the unique conversation index stays separate because rows
 * already stored can make it fail. The settings table is put together at run time, since one
 * column default comes from a constant. Every statement uses IF NOT EXISTS, so editing a table
 * here does not alter one that exists: a new column also needs an entry in base_column_additions,
 * with the same default, or new and older files will differ.
 */
#include "db/schema/core_tables.h"

#include <fmt/format.h>

namespace lumora::db {

// With foreign keys enforced on the connection, deleting a store removes its conversations, their
// messages and its platform accounts. stores.primary_account_id and
// conversations.platform_account_id have no REFERENCES clause, so they can still name an account
// that is gone. SQLite allows NULL in a TEXT primary key, which is why the message triggers test
// the id for NULL. The UNIQUE idempotency_key likewise accepts any number of NULLs, so only
// messages that carry a key are kept from repeating.
const std::string_view kCustomerServiceTables = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS stores (
  id TEXT PRIMARY KEY,
  platform TEXT NOT NULL,
  name TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  account_label TEXT NOT NULL DEFAULT '',
  reply_mode TEXT NOT NULL DEFAULT 'draft',
  profile_path TEXT NOT NULL DEFAULT '',
  last_heartbeat TEXT NOT NULL DEFAULT '',
  health_message TEXT NOT NULL DEFAULT '等待启动',
  running INTEGER NOT NULL DEFAULT 0 CHECK (running IN (0, 1)),
  integration_kind TEXT NOT NULL DEFAULT 'REAL',
  runtime_state TEXT NOT NULL DEFAULT 'STOPPED',
  primary_account_id TEXT,
  runtime_updated_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS conversations (
  id TEXT PRIMARY KEY,
  store_id TEXT NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
  customer_name TEXT NOT NULL,
  customer_ref TEXT NOT NULL DEFAULT '',
  product_title TEXT NOT NULL DEFAULT '未关联商品',
  mode TEXT NOT NULL DEFAULT 'AUTO',
  status TEXT NOT NULL DEFAULT 'WAITING',
  last_message TEXT NOT NULL DEFAULT '',
  draft TEXT NOT NULL DEFAULT '',
  confidence REAL,
  decision_source TEXT NOT NULL DEFAULT '等待决策',
  last_activity TEXT NOT NULL,
  unread_count INTEGER NOT NULL DEFAULT 0,
  platform_account_id TEXT,
  external_conversation_id TEXT,
  platform_context_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  direction TEXT NOT NULL,
  sender TEXT NOT NULL,
  text TEXT NOT NULL,
  status TEXT NOT NULL,
  source TEXT NOT NULL,
  confidence REAL,
  idempotency_key TEXT UNIQUE,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS rules (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  match_type TEXT NOT NULL,
  pattern TEXT NOT NULL,
  response TEXT NOT NULL,
  priority INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
  auto_send INTEGER NOT NULL DEFAULT 0 CHECK (auto_send IN (0, 1)),
  applies_to_all_stores INTEGER NOT NULL DEFAULT 1 CHECK (applies_to_all_stores IN (0, 1)),
  store_ids_json TEXT NOT NULL DEFAULT '[]',
  hit_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS knowledge (
  id TEXT PRIMARY KEY,
  store_id TEXT NOT NULL DEFAULT '',
  knowledge_type TEXT NOT NULL DEFAULT 'FREEFORM',
  product_id TEXT NOT NULL DEFAULT '',
  product_title TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT '通用',
  question TEXT NOT NULL DEFAULT '',
  answer TEXT NOT NULL,
  guidance TEXT NOT NULL DEFAULT '',
  source_message_id TEXT NOT NULL DEFAULT '',
  incorrect_reply TEXT NOT NULL DEFAULT '',
  keywords_json TEXT NOT NULL DEFAULT '[]',
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
  approved INTEGER NOT NULL DEFAULT 1 CHECK (approved IN (0, 1)),
  applies_to_all_stores INTEGER NOT NULL DEFAULT 0 CHECK (applies_to_all_stores IN (0, 1)),
  store_ids_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS replacements (
  id TEXT PRIMARY KEY,
  source TEXT NOT NULL,
  target TEXT NOT NULL,
  scope TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS platform_accounts (
  id TEXT PRIMARY KEY,
  store_id TEXT NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
  platform TEXT NOT NULL,
  account_label TEXT NOT NULL,
  account_ref TEXT NOT NULL DEFAULT '',
  profile_id TEXT NOT NULL UNIQUE,
  profile_name TEXT NOT NULL DEFAULT '',
  profile_path TEXT NOT NULL DEFAULT '',
  login_status TEXT NOT NULL DEFAULT 'LOGGED_OUT',
  status_message TEXT NOT NULL DEFAULT '',
  last_login_at TEXT,
  last_heartbeat TEXT,
  reconnect_attempts INTEGER NOT NULL DEFAULT 0,
  auto_reconnect INTEGER NOT NULL DEFAULT 1 CHECK (auto_reconnect IN (0, 1)),
  adapter_stage TEXT NOT NULL DEFAULT 'mock',
  manual_login_marked_at TEXT,
  verification_state TEXT NOT NULL DEFAULT 'UNVERIFIED',
  verified_at TEXT,
  verified_account_fingerprint TEXT NOT NULL DEFAULT '',
  verified_store_fingerprint TEXT NOT NULL DEFAULT '',
  adapter_state TEXT NOT NULL DEFAULT 'NOT_INSTALLED',
  adapter_version TEXT NOT NULL DEFAULT '',
  capabilities_json TEXT NOT NULL DEFAULT '[]',
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql";

// The two halves around the media service address, which is a deployment
// setting kept in kDefaultMediaBaseUrl.
namespace {

// CHECK (id = 1) on the primary key limits the table to a single row. The text stops right after a
// comma, ready for the media address column.
constexpr std::string_view kSettingsTableHead = R"sql(
CREATE TABLE IF NOT EXISTS settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  default_mode TEXT NOT NULL DEFAULT 'draft',
  confidence_threshold REAL NOT NULL DEFAULT 0.82,
  reply_delay_ms INTEGER NOT NULL DEFAULT 1200,
  max_auto_replies INTEGER NOT NULL DEFAULT 3,
  quiet_hours_enabled INTEGER NOT NULL DEFAULT 0,
  quiet_hours_start TEXT NOT NULL DEFAULT '23:00',
  quiet_hours_end TEXT NOT NULL DEFAULT '08:00',
  ai_provider TEXT NOT NULL DEFAULT 'rules',
  ai_base_url TEXT NOT NULL DEFAULT 'http://127.0.0.1:11434/v1',
  ai_model TEXT NOT NULL DEFAULT 'qwen2.5:7b',
  gateway_enabled INTEGER NOT NULL DEFAULT 0 CHECK (gateway_enabled IN (0, 1)),
  )sql";

// Starts with the comma that ends the media address column. system_prompt and fallback_reply have
// no default, so whoever inserts the settings row must supply both.
constexpr std::string_view kSettingsTableTail = R"sql(,
  vision_model TEXT NOT NULL DEFAULT 'Qwen/Qwen3-VL-30B-A3B-Instruct',
  image_model TEXT NOT NULL DEFAULT 'Kwai-Kolors/Kolors',
  redact_logs INTEGER NOT NULL DEFAULT 1,
  risk_keywords TEXT NOT NULL DEFAULT '退款,投诉,改地址,发票,赔偿,药品剂量,诊断',
  sensitive_alert_enabled INTEGER NOT NULL DEFAULT 1,
  sensitive_alert_keywords TEXT NOT NULL DEFAULT '人工,退款',
  auto_reply_threshold REAL NOT NULL DEFAULT 0.82,
  draft_threshold REAL NOT NULL DEFAULT 0.35,
  system_prompt TEXT NOT NULL,
  fallback_reply TEXT NOT NULL,
  max_context_items INTEGER NOT NULL DEFAULT 3,
  last_provider_status TEXT NOT NULL DEFAULT '未测试',
  last_provider_test_at TEXT,
  audit_repeat_window_minutes INTEGER NOT NULL DEFAULT 10
);
)sql";

}  // namespace

// Used both by the CREATE TABLE text and by the column addition for older files, so the two get
// the same default.
std::string media_base_url_column_definition() {
  // The address is our own constant: no quote can occur in it.
  return fmt::format("media_base_url TEXT NOT NULL DEFAULT '{}'", kDefaultMediaBaseUrl);
}

// The pieces are passed as arguments and not as the format string, so fmt does not interpret
// braces inside them. The result reads "gateway_enabled …, media_base_url …, vision_model …" only
// while the commas at the two seams stay in place.
std::string settings_table_sql() {
  return fmt::format("{}{}{}", kSettingsTableHead, media_base_url_column_definition(),
                     kSettingsTableTail);
}

// AUTOINCREMENT keeps SQLite from giving a used id to a later event. entity_id has no foreign key,
// so an event outlives the entity it names.
const std::string_view kAuditEventsTable = R"sql(
CREATE TABLE IF NOT EXISTS audit_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  action TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  detail_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);
)sql";

// Equality columns come before the sorted one: for a fixed action and entity_id, the rows lie in
// created_at order and need no sort. The indexed columns are all absent from
// base_column_additions; creating an index on a column that an older table still lacks would fail
// the batch.
const std::string_view kCoreIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_conversations_activity ON conversations(last_activity DESC);
CREATE INDEX IF NOT EXISTS idx_messages_conversation ON messages(conversation_id, created_at ASC);
CREATE INDEX IF NOT EXISTS idx_rules_priority ON rules(enabled, priority DESC);
CREATE INDEX IF NOT EXISTS idx_audit_created ON audit_events(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_audit_action_entity_created ON audit_events(action, entity_id, created_at);
CREATE INDEX IF NOT EXISTS idx_platform_accounts_store ON platform_accounts(store_id, enabled);
)sql";

// ABORT undoes the statement that fired the trigger but leaves the surrounding transaction open,
// so the writer still has to handle the error. A migration that must update or delete events has
// to drop these triggers first.
const std::string_view kAuditEventsTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS audit_events_no_update
BEFORE UPDATE ON audit_events
BEGIN
  SELECT RAISE(ABORT, 'audit_events is append-only');
END;

CREATE TRIGGER IF NOT EXISTS audit_events_no_delete
BEFORE DELETE ON audit_events
BEGIN
  SELECT RAISE(ABORT, 'audit_events is append-only');
END;
)sql";

// Rows with NULL in either column stay out of the index: two conversations with (A, NULL) may
// coexist, while a second (A, 7) is refused. Both columns can come from base_column_additions, so
// those must have run first. An upsert that names these columns as its conflict target must repeat
// the WHERE condition for SQLite to match this index.
const std::string_view kConversationPlatformExternalIndex = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS idx_conversations_platform_external
ON conversations(platform_account_id, external_conversation_id)
WHERE platform_account_id IS NOT NULL AND external_conversation_id IS NOT NULL;
)sql";

}  // namespace lumora::db
