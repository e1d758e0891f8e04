// The read side of the model centre's storage: the three queries of the view
// and the mapping of their rows.
#include <algorithm>
#include <string>
#include <vector>

#include "ai_gateway/api_address.h"
#include "ai_model_center/model_center_store.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/row_list.h"
#include "db/row_readers.h"
#include "db/transaction_writes.h"

namespace lumora::ai_model_center {
namespace {

// A call record belongs to a provider when its provider text names the
// profile's display name, protocol or id (ASCII case ignored: SQLite's LOWER
// folds ASCII only) and it was made once the profile existed: a relay added
// again under a deleted one's name starts with none of the deleted one's
// calls. The two times are compared as instants (records carry an offset
// text, profiles a "Z" text); a time that cannot be read keeps the record.
// A record that names the profile it went through (provider_profile_id)
// belongs to that profile only, and one of the settings' own text model (the
// empty text) to none: a relay nobody called does not take the settings'
// "openai_compatible" calls as its own. Records written before the column
// existed name none and are matched by their provider text.
// The two kinds are read apart, each as its own range of
// idx_ai_model_calls_profile (the profile's id, or NULL), newest last. Read
// together, every profile of the same protocol would read every call of that
// protocol (the gateway writes the protocol's text as provider), once for
// each count and newest call.
#define LUMORA_CALLS_OF_PROVIDER_TEXT                                                              \
  "(LOWER(c.provider) = LOWER(p.display_name) OR LOWER(c.provider) = LOWER(p.protocol) "          \
  "OR LOWER(c.provider) = LOWER(p.id)) "                                                           \
  "AND COALESCE(julianday(c.created_at) >= julianday(p.created_at), 1)"
#define LUMORA_NAMED_CALLS "FROM ai_model_call_records c WHERE c.provider_profile_id = p.id AND " LUMORA_CALLS_OF_PROVIDER_TEXT
#define LUMORA_UNNAMED_CALLS                                                                       \
  "FROM ai_model_call_records c WHERE c.provider_profile_id IS NULL AND " LUMORA_CALLS_OF_PROVIDER_TEXT
// A record is today's when its local calendar date is ?1.
#define LUMORA_TODAY " AND date(c.created_at, 'localtime') = ?1"
// The last call counts only calls made since the provider's key, address or
// protocol last changed (calls_counted_from; none on a profile never changed
// since, or written before the column existed), each from when its key and
// address were read.
#define LUMORA_SINCE_CHANGE                                                                        \
  " AND COALESCE(julianday(COALESCE(c.settings_read_at, c.created_at)) >= "                        \
  "julianday(p.calls_counted_from), 1)"
#define LUMORA_NEWEST_FIRST " ORDER BY c.created_at DESC, c.rowid DESC LIMIT 1"

// A count and a token sum over both kinds of a profile's records (CALLS is
// LUMORA_PROVIDER or LUMORA_MODEL, FILTER what else a record must meet).
#define LUMORA_COUNT(CALLS, FILTER)                                                                \
  "((SELECT COUNT(*) " LUMORA_NAMED_CALLS CALLS FILTER ") + "                                      \
  "(SELECT COUNT(*) " LUMORA_UNNAMED_CALLS CALLS FILTER "))"
#define LUMORA_TOKENS(CALLS, FILTER)                                                               \
  "((SELECT COALESCE(SUM(c.total_tokens), 0) " LUMORA_NAMED_CALLS CALLS FILTER ") + "              \
  "(SELECT COALESCE(SUM(c.total_tokens), 0) " LUMORA_UNNAMED_CALLS CALLS FILTER "))"
// A column of the newest record of either kind: each kind's newest, then the
// newer of the two (the same order as one read over all of them).
#define LUMORA_NEWEST(COLUMN, CALLS, FILTER)                                                       \
  "(SELECT v FROM (SELECT * FROM (SELECT c." COLUMN " AS v, c.created_at AS t, c.rowid AS r "      \
  LUMORA_NAMED_CALLS CALLS FILTER LUMORA_SINCE_CHANGE LUMORA_NEWEST_FIRST ") UNION ALL "           \
  "SELECT * FROM (SELECT c." COLUMN ", c.created_at, c.rowid "                                     \
  LUMORA_UNNAMED_CALLS CALLS FILTER LUMORA_SINCE_CHANGE LUMORA_NEWEST_FIRST ")) "                  \
  "ORDER BY t DESC, r DESC LIMIT 1)"

// A call that tells whether the provider serves: it succeeded, or its key
// was refused. Calls that failed on the way (no answer in time, the network,
// the service's own errors) tell nothing about that.
#define LUMORA_VERDICT " AND (c.status = 'success' OR c.error_kind = 'key_invalid')"
#define LUMORA_PROVIDER ""
// A call record belongs to a model when, besides its provider, its model
// text equals the profile's model id exactly.
#define LUMORA_MODEL " AND c.model = m.model_id"

constexpr std::string_view kProvidersSql =
    "SELECT p.id, p.display_name, p.protocol, p.base_url, p.description, p.built_in, p.enabled, "
    "COUNT(m.id), " LUMORA_COUNT(LUMORA_PROVIDER, LUMORA_TODAY) ", "
    LUMORA_TOKENS(LUMORA_PROVIDER, LUMORA_TODAY) ", "
    LUMORA_NEWEST("created_at", LUMORA_PROVIDER, "") ", "
    LUMORA_NEWEST("status", LUMORA_PROVIDER, "") ", "
    LUMORA_NEWEST("error_kind", LUMORA_PROVIDER, "") ", "
    "p.created_at, p.updated_at, "
    LUMORA_NEWEST("status", LUMORA_PROVIDER, LUMORA_VERDICT) " "
    "FROM ai_provider_profiles p LEFT JOIN ai_model_profiles m ON m.provider_id = p.id "
    "GROUP BY p.id ORDER BY p.built_in DESC, p.display_name COLLATE NOCASE";

constexpr std::string_view kModelsSql =
    "SELECT m.id, m.provider_id, p.display_name, p.protocol, p.base_url, m.model_id, m.display_name, "
    "m.description, m.capabilities_json, m.enabled, m.health_state, COALESCE(k.configured, 0), "
    "m.last_test_at, m.last_error_kind, m.last_error_message, m.created_at, m.updated_at, "
    LUMORA_COUNT(LUMORA_MODEL, LUMORA_TODAY) ", "
    LUMORA_TOKENS(LUMORA_MODEL, LUMORA_TODAY) ", "
    LUMORA_NEWEST("created_at", LUMORA_MODEL, "") ", "
    LUMORA_NEWEST("status", LUMORA_MODEL, "") ", "
    LUMORA_NEWEST("error_kind", LUMORA_MODEL, "") " "
    "FROM ai_model_profiles m JOIN ai_provider_profiles p ON p.id = m.provider_id "
    "LEFT JOIN ai_model_credentials k ON k.model_profile_id = m.id "
    "ORDER BY m.updated_at DESC, m.display_name COLLATE NOCASE";

#undef LUMORA_MODEL
#undef LUMORA_PROVIDER
#undef LUMORA_VERDICT
#undef LUMORA_NEWEST
#undef LUMORA_TOKENS
#undef LUMORA_COUNT
#undef LUMORA_NEWEST_FIRST
#undef LUMORA_SINCE_CHANGE
#undef LUMORA_TODAY
#undef LUMORA_UNNAMED_CALLS
#undef LUMORA_NAMED_CALLS
#undef LUMORA_CALLS_OF_PROVIDER_TEXT

constexpr std::string_view kRecentCallsSql =
    "SELECT id, request_id, provider, model, operation, status, error_kind, prompt_tokens, "
    "completion_tokens, total_tokens, elapsed_ms, created_at FROM ai_model_call_records "
    "ORDER BY created_at DESC LIMIT ?1";

constexpr std::string_view kFindModelEndpointSql =
    "SELECT m.id, m.provider_id, p.protocol, p.base_url, m.model_id FROM ai_model_profiles m "
    "JOIN ai_provider_profiles p ON p.id = m.provider_id WHERE m.id = ?1";

// The provider protocol that needs no key on the local router address:
// "openai_compatible" in any ASCII letter case.
bool is_openai_compatible_protocol(std::string_view protocol) {
  return protocol.size() == 17 && ascii_lower(protocol) == "openai_compatible";
}

db::DbResult<AiProviderProfileView> read_provider_profile_row(const db::Row& row, const KeyEntryNames& key_names) {
  AiProviderProfileView provider;
  provider.id = LUMORA_TRY(row.column_text(0));
  provider.display_name = LUMORA_TRY(row.column_text(1));
  provider.protocol = LUMORA_TRY(row.column_text(2));
  provider.base_url = LUMORA_TRY(row.column_text(3));
  const std::string stored_description = LUMORA_TRY(row.column_text(4));
  provider.built_in = LUMORA_TRY(row.column_int(5)) != 0;
  provider.enabled = LUMORA_TRY(row.column_int(6)) != 0;
  ProviderProfileMetadata metadata = parse_provider_description(stored_description);
  provider.description = std::move(metadata.description);
  provider.recommended_config_url = std::move(metadata.recommended_config_url);
  // A seller's own profile without metadata counts as a relay; a built-in
  // profile is its vendor's own service unless its metadata says otherwise.
  const bool has_metadata = stored_description.starts_with(kProviderMetadataPrefix);
  provider.provider_kind = provider.built_in || has_metadata ? metadata.provider_kind : AiProviderKind::kRelay;
  provider.key_configured = key_names.contains(provider_key_entry(provider.id));
  provider.model_count = LUMORA_TRY(row.column_int(7));
  provider.calls_today = LUMORA_TRY(row.column_int(8));
  provider.tokens_today = LUMORA_TRY(row.column_int(9));
  provider.last_call_at = LUMORA_TRY(row.column_optional_text(10));
  provider.last_call_status = LUMORA_TRY(row.column_optional_text(11));
  provider.last_error_kind = LUMORA_TRY(row.column_optional_text(12));
  provider.created_at = LUMORA_TRY(row.column_text(13));
  provider.updated_at = LUMORA_TRY(row.column_text(14));
  provider.last_verdict_status = LUMORA_TRY(row.column_optional_text(15));
  return provider;
}

db::DbResult<AiModelProfileView> read_model_profile_row(const db::Row& row, const KeyEntryNames& key_names) {
  AiModelProfileView model;
  model.id = LUMORA_TRY(row.column_text(0));
  model.provider_id = LUMORA_TRY(row.column_text(1));
  model.provider_name = LUMORA_TRY(row.column_text(2));
  const std::string protocol = LUMORA_TRY(row.column_text(3));
  const std::string base_url = LUMORA_TRY(row.column_text(4));
  model.model_id = LUMORA_TRY(row.column_text(5));
  model.display_name = LUMORA_TRY(row.column_text(6));
  model.description = LUMORA_TRY(row.column_text(7));
  ModelProfileMetadata metadata = read_model_metadata(LUMORA_TRY(row.column_text(8)));
  model.model_type = metadata.model_type;
  model.capabilities = std::move(metadata.capabilities);
  model.call_scopes = std::move(metadata.call_scopes);
  model.enabled = LUMORA_TRY(row.column_int(9)) != 0;
  const std::string stored_health = LUMORA_TRY(row.column_text(10));
  const bool credential_configured = LUMORA_TRY(row.column_int(11)) != 0;

  const bool key_not_needed =
      is_openai_compatible_protocol(protocol) && ai_gateway::is_local_router_address(base_url);
  const bool own_key = credential_configured && key_names.contains(model_key_entry(model.id));
  const bool provider_key = key_names.contains(provider_key_entry(model.provider_id));
  model.key_configured = key_not_needed || own_key || provider_key;
  if (!model.key_configured) {
    model.health_state = AiModelHealthState::kNotConfigured;
  } else {
    model.health_state =
        json::enum_from_text<AiModelHealthState>(stored_health).value_or(AiModelHealthState::kUnavailable);
  }

  model.last_test_at = LUMORA_TRY(row.column_optional_text(12));
  model.last_error_kind = LUMORA_TRY(row.column_optional_text(13));
  model.last_error_message = LUMORA_TRY(row.column_optional_text(14));
  model.created_at = LUMORA_TRY(row.column_text(15));
  model.updated_at = LUMORA_TRY(row.column_text(16));
  model.calls_today = LUMORA_TRY(row.column_int(17));
  model.tokens_today = LUMORA_TRY(row.column_int(18));
  model.last_call_at = LUMORA_TRY(row.column_optional_text(19));
  model.last_call_status = LUMORA_TRY(row.column_optional_text(20));
  model.last_call_error_kind = LUMORA_TRY(row.column_optional_text(21));
  return model;
}

db::DbResult<AiModelCallRecordView> read_call_record_row(const db::Row& row) {
  AiModelCallRecordView call;
  call.id = LUMORA_TRY(row.column_text(0));
  call.request_id = LUMORA_TRY(row.column_text(1));
  call.provider = LUMORA_TRY(row.column_text(2));
  call.model = LUMORA_TRY(row.column_text(3));
  call.operation = LUMORA_TRY(row.column_text(4));
  call.status = LUMORA_TRY(row.column_text(5));
  call.error_kind = LUMORA_TRY(row.column_optional_text(6));
  call.prompt_tokens = LUMORA_TRY(row.column_int(7));
  call.completion_tokens = LUMORA_TRY(row.column_int(8));
  call.total_tokens = LUMORA_TRY(row.column_int(9));
  call.elapsed_ms = LUMORA_TRY(row.column_int(10));
  call.created_at = LUMORA_TRY(row.column_text(11));
  return call;
}

db::DbResult<ModelEndpoint> read_model_endpoint_row(const db::Row& row) {
  ModelEndpoint endpoint;
  endpoint.model_profile_id = LUMORA_TRY(row.column_text(0));
  endpoint.provider_id = LUMORA_TRY(row.column_text(1));
  endpoint.protocol = LUMORA_TRY(row.column_text(2));
  endpoint.base_url = LUMORA_TRY(row.column_text(3));
  endpoint.model_id = LUMORA_TRY(row.column_text(4));
  return endpoint;
}

// The type an older plain capability list implies.
AiModelType model_type_of(const std::vector<AiModelCapability>& capabilities) {
  const auto has = [&](AiModelCapability wanted) {
    return std::find(capabilities.begin(), capabilities.end(), wanted) != capabilities.end();
  };
  if (has(AiModelCapability::kImageGeneration)) return AiModelType::kImageGeneration;
  if (has(AiModelCapability::kVision)) return AiModelType::kVision;
  if (has(AiModelCapability::kEmbedding)) return AiModelType::kEmbedding;
  if (has(AiModelCapability::kText)) return AiModelType::kText;
  return AiModelType::kGeneral;
}

}  // namespace

ModelProfileMetadata read_model_metadata(std::string_view capabilities_json) {
  if (auto metadata = read_model_profile_metadata(capabilities_json)) {
    metadata->schema_version = kModelMetadataSchemaVersion;
    return std::move(*metadata);
  }
  ModelProfileMetadata metadata;
  auto capabilities = json::from_text<std::vector<AiModelCapability>>(capabilities_json);
  if (capabilities) metadata.capabilities = std::move(*capabilities);
  metadata.model_type = model_type_of(metadata.capabilities);
  return metadata;
}

Result<AiModelCenterView> query_model_center(db::DbConnection& connection, const ModelKeysReading& reading) {
  AiModelCenterView view = LUMORA_TRY(query_model_center(connection, key_entry_names(reading.keys)));
  view.key_file_notice = reading.notice();
  return view;
}

Result<db::Transaction> begin_change(db::DbConnection& connection) {
  return db::begin_immediate(connection);
}

Status commit_change(db::Transaction& change) {
  auto committed = change.commit();
  if (!committed) return fail(db::db_error_text(committed.error()));
  return {};
}

Result<AiModelCenterView> query_model_center(db::DbConnection& connection, const KeyEntryNames& key_names) {
  const std::string today = today_local_date();
  AiModelCenterView view;
  view.providers = LUMORA_TRY(db::query_rows(connection, kProvidersSql, {db::SqlValue(today)},
                                             [&](const db::Row& row) { return read_provider_profile_row(row, key_names); }));
  view.models = LUMORA_TRY(db::query_rows(connection, kModelsSql, {db::SqlValue(today)},
                                          [&](const db::Row& row) { return read_model_profile_row(row, key_names); }));
  view.recent_calls = LUMORA_TRY(db::query_rows(connection, kRecentCallsSql,
                                                {db::SqlValue(static_cast<std::int64_t>(kRecentCallLimit))},
                                                read_call_record_row));
  return view;
}

Result<std::optional<ModelEndpoint>> find_model_endpoint(db::DbConnection& connection,
                                                         std::string_view model_profile_id) {
  return db::query_optional_row(connection, kFindModelEndpointSql, {db::SqlValue(model_profile_id)},
                                read_model_endpoint_row);
}

}  // namespace lumora::ai_model_center
