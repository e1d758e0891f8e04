/*
 * Runs a synchronisation as a sequence of status updates on the connection row, and edits one flag
 * inside its stored config. Each operation takes the write lock first, reads what it depends on,
 * writes, adds an audit event and commits last, so an early return on an error drops the whole
 * sequence. Whether a connection is local decides between marking products as synced and recording
 * a refusal.
 */
#include "operations/erp_sync.h"

#include <optional>
#include <string>

#include "common/json/json.h"
#include "common/json/text_reader.h"
#include "common/json/value.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/row_readers.h"
#include "db/transaction_writes.h"
#include "operations/erp_connection.h"
#include "operations/erp_connection_status.h"

namespace lumora::operations {
namespace {

// Clearing last_error matters for a local run: kLocalSyncedSql leaves that column alone, so an old
// error would otherwise stay beside the CONNECTED status and be displayed.
constexpr std::string_view kMarkSyncingSql =
    "UPDATE erp_connections SET status = 'SYNCING', last_error = NULL, updated_at = ?1 WHERE id = ?2";
constexpr std::string_view kMarkProductsSyncedSql =
    "UPDATE products SET sync_status = 'SYNCED', updated_at = ?1 WHERE enabled = 1";
// One time text fills three columns; the cursor is simply the time of the run.
constexpr std::string_view kLocalSyncedSql =
    "UPDATE erp_connections SET status = 'CONNECTED', last_sync_at = ?1, sync_cursor = ?1, updated_at = ?1 "
    "WHERE id = ?2";
constexpr std::string_view kRemoteRefusedSql =
    "UPDATE erp_connections SET status = 'ERROR', last_error = ?1, updated_at = ?2 WHERE id = ?3";
constexpr std::string_view kReadConfigSql = "SELECT config_json FROM erp_connections WHERE id = ?1";
constexpr std::string_view kWriteConfigSql =
    "UPDATE erp_connections SET config_json = ?1, updated_at = ?2 WHERE id = ?3";

constexpr std::string_view kEntityType = "erp_connection";

// The stored config as an object; text that does not parse, or any other
// JSON value, counts as the empty object.
json::Value config_object(std::string_view config_json) {
  auto parsed = json::parse(config_json);
  if (parsed && parsed->is_object()) return std::move(*parsed);
  return json::Value::object();
}

Result<std::string> current_connection_or_fail(db::DbConnection& connection) {
  auto current = LUMORA_TRY(current_erp_connection_id(connection));
  if (!current) return fail(std::string(kNoErpConnectionText));
  return std::move(*current);
}

}  // namespace

// The row is looked up after the write lock is taken, so no other writer can disable or edit the
// connection between this check and the updates.
Status run_erp_sync(db::DbConnection& connection, std::string_view connection_id) {
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  const auto target = LUMORA_TRY(read_erp_endpoint(connection, connection_id, ErpRowFilter::kEnabledOnly));
  if (!target) return fail("ERP 连接 " + std::string(connection_id) + " 不存在或未启用");
  const std::string now = now_text();

  // Both branches below replace SYNCING before the commit, so this run never commits that status.
  LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kMarkSyncingSql, {now, connection_id})));
  if (erp_connection_is_local(target->provider, target->base_url, target->config)) {
    LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kMarkProductsSyncedSql, {now})));
    LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kLocalSyncedSql, {now, connection_id})));
    LUMORA_TRY(db::write_audit_event(connection, "erp.synced", kEntityType, connection_id,
                                     json::Value::object({{"mode", "LOCAL_FIXTURE"},
                                                          {"remoteQuantitiesChanged", false}})));
  } else {
    // No adapter reads a remote ERP: the refusal is the recorded outcome.
    LUMORA_TRY(db::with_error_text(
        db::execute_sql(connection, kRemoteRefusedSql, {kRemoteSyncRefusedText, now, connection_id})));
    LUMORA_TRY(db::write_audit_event(connection, "erp.sync_skipped", kEntityType, connection_id,
                                     json::Value::object({{"reason", "ADAPTER_NOT_CONFIGURED"},
                                                          {"remoteQuantitiesChanged", false}})));
  }
  // Also reached after a remote refusal, which therefore returns success: a caller learns of it
  // from the row's status and last_error. Returning a failure instead would roll back that very
  // record.
  return db::with_error_text(transaction.commit());
}

// The id is read before run_erp_sync begins its own transaction, since transactions do not nest.
// If the connection is disabled in between, the run fails with its not-enabled text.
Status sync_current_erp_connection(db::DbConnection& connection) {
  const std::string current = LUMORA_TRY(current_connection_or_fail(connection));
  return run_erp_sync(connection, current);
}

// Reading, changing and writing the config under one write lock keeps a concurrent edit of another
// key from being overwritten with an older copy.
Status set_current_erp_auto_listing(db::DbConnection& connection, bool enabled) {
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  const std::string current = LUMORA_TRY(current_connection_or_fail(connection));
  const auto stored = LUMORA_TRY(db::query_optional_row(connection, kReadConfigSql, {current}, db::text_column0));
  // A stored "[1]" is replaced by an object with just the flag, while {"a":1} keeps its "a" beside
  // it.
  json::Value config = config_object(stored.value_or("{}"));
  config.as_object()["auto_listing_enabled"] = json::Value(enabled);

  LUMORA_TRY(db::with_error_text(
      db::execute_sql(connection, kWriteConfigSql, {json::to_text(config), now_text(), current})));
  LUMORA_TRY(db::write_audit_event(connection, "erp.auto_listing_changed", kEntityType, current,
                                   json::Value::object({{"enabled", enabled}})));
  return db::with_error_text(transaction.commit());
}

}  // namespace lumora::operations
