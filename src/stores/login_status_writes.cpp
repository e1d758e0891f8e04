/*
 * Keeps the status line of an account row: two updates, with and without the heartbeat, and one
 * read that recovers an earlier page-load failure from the stored message. Both updates go through
 * one helper that binds their parameters and turns a database error into text.
 */
#include "stores/login_status_writes.h"

#include "db/row_readers.h"

namespace lumora::stores {
namespace {

constexpr std::string_view kStatusMessageSql =
    "UPDATE platform_accounts SET status_message = ?1, updated_at = ?2 WHERE id = ?3";
// A null message is read as an empty text, so a missing result means only that the account has no
// row.
constexpr std::string_view kStatusSql = "SELECT coalesce(status_message, '') FROM platform_accounts WHERE id = ?1";
// How every page-load failure message begins.
constexpr std::string_view kPageLoadFailureHead = "平台登录页";
// Uses ?2 twice, which gives heartbeat and update time the same value.
constexpr std::string_view kStatusHeartbeatSql =
    "UPDATE platform_accounts SET status_message = ?1, last_heartbeat = ?2, updated_at = ?2 WHERE id = ?3";

// Binds message, time and id as ?1 to ?3; a statement passed here must number its parameters in
// that order.
Status run_update(db::DbConnection& connection, std::string_view sql, std::string_view account_id,
                  std::string_view message, std::string_view now) {
  auto changed = db::execute_sql(connection, sql, {db::SqlValue(message), db::SqlValue(now), db::SqlValue(account_id)});
  if (!changed) return fail(db::db_error_text(changed.error()));
  return {};
}

}  // namespace

Status write_account_status_message(db::DbConnection& connection, std::string_view account_id,
                                    std::string_view message, std::string_view now) {
  return run_update(connection, kStatusMessageSql, account_id, message, now);
}

Status write_account_status_heartbeat(db::DbConnection& connection, std::string_view account_id,
                                      std::string_view message, std::string_view now) {
  return run_update(connection, kStatusHeartbeatSql, account_id, message, now);
}

Result<std::optional<std::string>> stored_page_load_failure(db::DbConnection& connection,
                                                            std::string_view account_id) {
  const std::optional<std::string> stored =
      LUMORA_TRY(db::query_optional_row(connection, kStatusSql, {db::SqlValue(account_id)}, db::text_column0));
  if (!stored) return std::optional<std::string>();
  // Looks for the opening words anywhere in the message and drops what precedes them.
  const std::size_t at = stored->find(kPageLoadFailureHead);
  if (at == std::string::npos) return std::optional<std::string>();
  return std::optional<std::string>(stored->substr(at));
}

}  // namespace lumora::stores
