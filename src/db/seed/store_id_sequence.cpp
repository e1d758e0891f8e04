#include "db/seed/store_id_sequence.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "common/signed_number.h"
#include "db/read_only_pass.h"

namespace lumora::db {
namespace {

// A removed store whose rows are still being purged counts as in use: its
// number is taken until the last of them is gone, and the removal's audit
// event keeps it after that.
constexpr std::string_view kLargestNumericStoreIdSql =
    "SELECT COALESCE(MAX(CAST(id AS INTEGER)), 0) FROM "
    "(SELECT id FROM stores UNION ALL SELECT store_id FROM store_purges) "
    "WHERE id <> '' AND id NOT GLOB '*[^0-9]*'";

// Removing an account removes its whole store and leaves this event; the ids
// it names stay reserved.
constexpr std::string_view kLargestRemovedStoreIdSql =
    "SELECT COALESCE(MAX(CAST(entity_id AS INTEGER)), 0) FROM audit_events "
    "WHERE action = 'store.deleted_with_accounts' AND entity_type = 'store' "
    "AND entity_id <> '' AND entity_id NOT GLOB '*[^0-9]*'";

constexpr std::string_view kReadCounterSql =
    "SELECT value FROM meta WHERE key = 'store_id_sequence_v1'";

// Raises only: a concurrent or earlier writer that went further is kept.
constexpr std::string_view kRaiseCounterSql =
    "INSERT INTO meta (key, value) VALUES ('store_id_sequence_v1', ?1) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value "
    "WHERE CAST(meta.value AS INTEGER) < CAST(excluded.value AS INTEGER)";

// Whether the raise above would change the row: asked first, a read.
constexpr std::string_view kRaiseNeededSql =
    "SELECT NOT EXISTS (SELECT 1 FROM meta WHERE key = 'store_id_sequence_v1') "
    "OR EXISTS (SELECT 1 FROM meta WHERE key = 'store_id_sequence_v1' "
    "AND CAST(value AS INTEGER) < CAST(?1 AS INTEGER))";

constexpr std::string_view kWriteCounterSql =
    "INSERT INTO meta (key, value) VALUES ('store_id_sequence_v1', ?1) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// The stored counter; a row that is missing, NULL or not text reads as 0.
Result<std::int64_t> read_counter(DbConnection& connection) {
  auto stored = query_single_row(connection, kReadCounterSql, {},
                                 [](const Row& row) -> DbResult<std::optional<std::string>> {
                                   if (row.column_is_null(0)) return std::nullopt;
                                   auto text = row.column_text(0);
                                   if (!text) return std::nullopt;
                                   return std::optional<std::string>(std::move(*text));
                                 });
  if (!stored) {
    if (stored.error().is_no_rows()) return 0;
    return fail(db_error_text(stored.error()));
  }
  return parse_store_id_sequence(*stored);
}

Status write_counter(DbConnection& connection, std::string_view sql, std::int64_t value) {
  auto written = execute_sql(connection, sql, {SqlValue(std::to_string(value))});
  if (!written) return fail(db_error_text(written.error()));
  return {};
}

}  // namespace

std::int64_t parse_store_id_sequence(const std::optional<std::string>& stored) {
  if (!stored) return 0;
  return parse_signed(*stored).value_or(0);
}

Status sync_store_id_sequence(DbConnection& connection) {
  const std::int64_t in_use = LUMORA_TRY(query_count(connection, kLargestNumericStoreIdSql));
  const std::int64_t removed = LUMORA_TRY(query_count(connection, kLargestRemovedStoreIdSql));
  const std::int64_t stored = LUMORA_TRY(read_counter(connection));
  const SqlValue value[] = {std::to_string(std::max({in_use, removed, stored}))};
  LUMORA_TRY(with_error_text(execute_when(connection, kRaiseNeededSql, kRaiseCounterSql, value)));
  return {};
}

Result<std::string> next_store_id(DbConnection& connection) {
  const std::int64_t in_use = LUMORA_TRY(query_count(connection, kLargestNumericStoreIdSql));
  const std::int64_t stored = LUMORA_TRY(read_counter(connection));
  const std::int64_t last = std::max(in_use, stored);
  // SQLite saturates an over-long digit id at the largest integer; adding one
  // would wrap around to a number that is already taken.
  if (last == std::numeric_limits<std::int64_t>::max()) return fail("店铺编号已用尽");
  const std::int64_t next = last + 1;
  LUMORA_TRY(write_counter(connection, kWriteCounterSql, next));
  return fmt::format("{:03}", next);
}

}  // namespace lumora::db
