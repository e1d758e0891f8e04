#include "db/schema/base_batch.h"

#include <array>

#include <fmt/format.h>

#include "db/schema/core_tables.h"
#include "db/schema/operations_tables.h"

namespace lumora::db {

std::string base_batch_sql() {
  return fmt::format("{}{}{}{}{}{}{}{}{}", kCustomerServiceTables, kOperationsTables,
                     settings_table_sql(), kAuditEventsTable, kAiModelCentreTables,
                     kAiModelCentreIndexes, kCoreIndexes, kOperationsIndexes,
                     kAuditEventsTriggers);
}

std::span<const ColumnAddition> base_column_additions() {
  // Built once: the media address entry views this string for the life of
  // the process.
  static const std::string media_base_url = media_base_url_column_definition();
  static const std::array<ColumnAddition, 69> additions = {{
      {"stores", "account_label", "account_label TEXT NOT NULL DEFAULT ''"},
      {"platform_accounts", "account_ref", "account_ref TEXT NOT NULL DEFAULT ''"},
      {"platform_accounts", "profile_name", "profile_name TEXT NOT NULL DEFAULT ''"},
      {"approval_policies", "note", "note TEXT NOT NULL DEFAULT ''"},
      {"listing_drafts", "source_kind", "source_kind TEXT NOT NULL DEFAULT 'FORM'"},
      {"stores", "reply_mode", "reply_mode TEXT NOT NULL DEFAULT 'draft'"},
      {"stores", "profile_path", "profile_path TEXT NOT NULL DEFAULT ''"},
      {"stores", "last_heartbeat", "last_heartbeat TEXT NOT NULL DEFAULT ''"},
      {"stores", "health_message", "health_message TEXT NOT NULL DEFAULT '等待启动'"},
      {"conversations", "customer_ref", "customer_ref TEXT NOT NULL DEFAULT ''"},
      {"conversations", "product_title", "product_title TEXT NOT NULL DEFAULT '未关联商品'"},
      {"conversations", "draft", "draft TEXT NOT NULL DEFAULT ''"},
      {"conversations", "confidence", "confidence REAL"},
      {"conversations", "platform_account_id", "platform_account_id TEXT"},
      {"conversations", "external_conversation_id", "external_conversation_id TEXT"},
      {"conversations", "platform_context_json", "platform_context_json TEXT NOT NULL DEFAULT '{}'"},
      {"conversations", "decision_source", "decision_source TEXT NOT NULL DEFAULT '等待决策'"},
      {"rules", "auto_send", "auto_send INTEGER NOT NULL DEFAULT 0"},
      {"rules", "hit_count", "hit_count INTEGER NOT NULL DEFAULT 0"},
      {"rules", "applies_to_all_stores", "applies_to_all_stores INTEGER NOT NULL DEFAULT 1"},
      {"rules", "store_ids_json", "store_ids_json TEXT NOT NULL DEFAULT '[]'"},
      {"knowledge", "category", "category TEXT NOT NULL DEFAULT '通用'"},
      {"knowledge", "approved", "approved INTEGER NOT NULL DEFAULT 1"},
      {"knowledge", "store_id", "store_id TEXT NOT NULL DEFAULT ''"},
      {"knowledge", "knowledge_type", "knowledge_type TEXT NOT NULL DEFAULT 'FREEFORM'"},
      {"knowledge", "product_id", "product_id TEXT NOT NULL DEFAULT ''"},
      {"knowledge", "product_title", "product_title TEXT NOT NULL DEFAULT ''"},
      {"knowledge", "guidance", "guidance TEXT NOT NULL DEFAULT ''"},
      {"knowledge", "source_message_id", "source_message_id TEXT NOT NULL DEFAULT ''"},
      {"knowledge", "incorrect_reply", "incorrect_reply TEXT NOT NULL DEFAULT ''"},
      {"knowledge", "applies_to_all_stores", "applies_to_all_stores INTEGER NOT NULL DEFAULT 0"},
      {"knowledge", "store_ids_json", "store_ids_json TEXT NOT NULL DEFAULT '[]'"},
      {"platform_accounts", "reconnect_attempts", "reconnect_attempts INTEGER NOT NULL DEFAULT 0"},
      {"products", "auto_publish", "auto_publish INTEGER NOT NULL DEFAULT 0"},
      {"platform_accounts", "auto_reconnect", "auto_reconnect INTEGER NOT NULL DEFAULT 1"},
      {"platform_accounts", "adapter_stage", "adapter_stage TEXT NOT NULL DEFAULT 'mock'"},
      {"stores", "integration_kind", "integration_kind TEXT NOT NULL DEFAULT 'REAL'"},
      {"stores", "runtime_state", "runtime_state TEXT NOT NULL DEFAULT 'STOPPED'"},
      {"stores", "primary_account_id", "primary_account_id TEXT"},
      {"stores", "runtime_updated_at", "runtime_updated_at TEXT"},
      {"platform_accounts", "manual_login_marked_at", "manual_login_marked_at TEXT"},
      {"platform_accounts", "verification_state", "verification_state TEXT NOT NULL DEFAULT 'UNVERIFIED'"},
      {"platform_accounts", "verified_at", "verified_at TEXT"},
      {"platform_accounts", "verified_account_fingerprint",
       "verified_account_fingerprint TEXT NOT NULL DEFAULT ''"},
      {"platform_accounts", "verified_store_fingerprint",
       "verified_store_fingerprint TEXT NOT NULL DEFAULT ''"},
      {"platform_accounts", "adapter_state", "adapter_state TEXT NOT NULL DEFAULT 'NOT_INSTALLED'"},
      {"platform_accounts", "adapter_version", "adapter_version TEXT NOT NULL DEFAULT ''"},
      {"platform_accounts", "capabilities_json", "capabilities_json TEXT NOT NULL DEFAULT '[]'"},
      {"settings", "default_mode", "default_mode TEXT NOT NULL DEFAULT 'draft'"},
      {"settings", "confidence_threshold", "confidence_threshold REAL NOT NULL DEFAULT 0.82"},
      {"settings", "reply_delay_ms", "reply_delay_ms INTEGER NOT NULL DEFAULT 1200"},
      {"settings", "max_auto_replies", "max_auto_replies INTEGER NOT NULL DEFAULT 3"},
      {"settings", "quiet_hours_enabled", "quiet_hours_enabled INTEGER NOT NULL DEFAULT 0"},
      {"settings", "quiet_hours_start", "quiet_hours_start TEXT NOT NULL DEFAULT '23:00'"},
      {"settings", "quiet_hours_end", "quiet_hours_end TEXT NOT NULL DEFAULT '08:00'"},
      {"settings", "gateway_enabled", "gateway_enabled INTEGER NOT NULL DEFAULT 0"},
      {"settings", "redact_logs", "redact_logs INTEGER NOT NULL DEFAULT 1"},
      {"settings", "risk_keywords",
       "risk_keywords TEXT NOT NULL DEFAULT '退款,投诉,改地址,发票,赔偿,药品剂量,诊断'"},
      {"settings", "sensitive_alert_enabled", "sensitive_alert_enabled INTEGER NOT NULL DEFAULT 1"},
      {"settings", "sensitive_alert_keywords",
       "sensitive_alert_keywords TEXT NOT NULL DEFAULT '人工,退款'"},
      {"settings", "media_base_url", media_base_url},
      {"settings", "vision_model", "vision_model TEXT NOT NULL DEFAULT 'Qwen/Qwen3-VL-30B-A3B-Instruct'"},
      {"settings", "image_model", "image_model TEXT NOT NULL DEFAULT 'Kwai-Kolors/Kolors'"},
      {"settings", "audit_repeat_window_minutes", "audit_repeat_window_minutes INTEGER NOT NULL DEFAULT 10"},
      // The start of the intake run that planned an automatic reply.
      {"messages", "run_started_at", "run_started_at TEXT"},
      // Since when a provider's calls show as its last call: set when the key
      // or endpoint they were made with changes.
      {"ai_provider_profiles", "calls_counted_from", "calls_counted_from TEXT"},
      // The same for the calls of the settings' own text model.
      {"settings", "ai_calls_counted_from", "ai_calls_counted_from TEXT"},
      // Which model-centre provider a call went through: its profile id, or
      // the empty text for the settings' own text model; NULL on calls
      // recorded before the column existed.
      {"ai_model_call_records", "provider_profile_id", "provider_profile_id TEXT"},
      // When the key and address a call was made with were read, if before
      // its created_at (a reply call that waited for its answer); NULL: at
      // created_at. A key or address saved between the two counts the
      // calls from the save on, and such a call is no call of the new ones.
      {"ai_model_call_records", "settings_read_at", "settings_read_at TEXT"},
  }};
  return additions;
}

}  // namespace lumora::db
