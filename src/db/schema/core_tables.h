// Schema texts of the customer-service core: meta, settings, stores,
// platform_accounts, conversations, messages, rules, knowledge, replacements
// and the append-only audit_events, with their indexes and triggers.
//
// Constant texts only; the base batch puts them in their creation order.
// Safe to read from any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumora::db {

// Base address of the default media (vision and image) service; the column
// default of settings.media_base_url.
inline constexpr std::string_view kDefaultMediaBaseUrl = "https://api.siliconflow.cn/v1";

// meta, stores, conversations, messages, rules, knowledge, replacements and
// platform_accounts, in this order.
extern const std::string_view kCustomerServiceTables;

// The single-row settings table; its media_base_url default is
// kDefaultMediaBaseUrl.
std::string settings_table_sql();

// The column definition that adds settings.media_base_url to older files.
std::string media_base_url_column_definition();

extern const std::string_view kAuditEventsTable;

// idx_conversations_activity, idx_messages_conversation, idx_rules_priority,
// idx_audit_created, idx_audit_action_entity_created (the platform sessions
// count an account's recent events of one action), idx_platform_accounts_store,
// in this order.
extern const std::string_view kCoreIndexes;

// audit_events_no_update and audit_events_no_delete.
extern const std::string_view kAuditEventsTriggers;

// The unique partial index over (platform_account_id, external_conversation_id)
// of conversations; created last, after the columns exist on older files.
extern const std::string_view kConversationPlatformExternalIndex;

}  // namespace lumora::db
