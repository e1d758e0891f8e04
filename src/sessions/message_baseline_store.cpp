/*
 * Derives the keys for sequence baselines and page messages, and reads, writes and looks up the
 * rows under them. A caller builds a key first and passes it on: dom_sequence_key for reading or
 * saving a baseline, platform_message_key for message_is_stored. Nothing is kept between calls;
 * all state is in the database behind the caller's connection.
 */
#include "sessions/message_baseline_store.h"

#include "common/hashing.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "db/row_readers.h"

namespace lumora::sessions {
namespace {

constexpr std::string_view kReadBaselineSql = "SELECT value FROM meta WHERE key = ?1";
// ON CONFLICT(key) needs a unique index or primary key on meta.key; without one SQLite rejects the
// statement.
constexpr std::string_view kSaveBaselineSql =
    "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr std::string_view kMessageStoredSql = "SELECT 1 FROM messages WHERE idempotency_key = ?1 LIMIT 1";

db::DbResult<std::optional<std::string>> optional_text_column0(const db::Row& row) {
  return row.column_optional_text(0);
}

}  // namespace

std::string dom_sequence_key(std::string_view account_id, std::string_view external_conversation_id) {
  // Stored rows are found only by this exact text, so a changed prefix or field order orphans
  // existing baselines.
  return std::string(kDomSequenceKeyPrefix) + fnv1a64_fields_hex({account_id, external_conversation_id});
}

std::string platform_message_key(std::string_view account_id, std::string_view external_conversation_id,
                                 std::string_view identity) {
  return std::string(kPlatformMessageKeyPrefix) +
         fnv1a64_fields_hex({account_id, external_conversation_id, identity});
}

std::vector<std::string> stored_baseline_sequence(std::string_view stored) {
  std::vector<std::string> sequence;
  auto parsed = json::from_text<json::Value>(stored);
  if (!parsed) return sequence;
  const json::Value* items = parsed->find("sequence");
  if (items == nullptr || !items->is_array()) return sequence;
  for (const json::Value& item : items->as_array()) {
    // Other elements are dropped without leaving a gap: ["a", 1, "b"] gives a, b.
    if (item.is_string()) sequence.push_back(item.as_string());
  }
  return sequence;
}

Result<std::optional<std::vector<std::string>>> read_sequence_baseline(db::DbConnection& connection,
                                                                       std::string_view key) {
  auto stored = LUMORA_TRY(db::query_optional_row(connection, kReadBaselineSql, {db::SqlValue(key)},
                                                  optional_text_column0));
  // The outer optional is empty without a row, the inner one for NULL. Unparsable text passes this
  // check and gives an empty sequence, not nullopt.
  if (!stored || !*stored) return std::nullopt;
  return stored_baseline_sequence(**stored);
}

Status save_sequence_baseline(db::DbConnection& connection, std::string_view key,
                              std::string_view external_conversation_id, std::span<const std::string> sequence) {
  // The new value replaces the old one whole, so `sequence` must be complete; nothing is merged.
  const DomSequenceBaseline baseline{.external_conversation_id = std::string(external_conversation_id),
                                     .sequence = {sequence.begin(), sequence.end()},
                                     .updated_at = now_text(),
                                     .version = 1};
  auto saved = db::execute_sql(connection, kSaveBaselineSql, {db::SqlValue(key), json::to_text(baseline)});
  if (!saved) return fail(db::db_error_text(saved.error()));
  return {};
}

Result<bool> message_is_stored(db::DbConnection& connection, std::string_view message_key) {
  auto found = LUMORA_TRY(db::query_optional_row(connection, kMessageStoredSql, {db::SqlValue(message_key)},
                                                 db::int_column0));
  return found.has_value();
}

}  // namespace lumora::sessions
