#include "stores/login_status_writes.h"

namespace lumora::stores {
namespace {

constexpr std::string_view kStatusMessageSql =
    "UPDATE platform_accounts SET status_message = ?1, updated_at = ?2 WHERE id = ?3";
constexpr std::string_view kStatusHeartbeatSql =
    "UPDATE platform_accounts SET status_message = ?1, last_heartbeat = ?2, updated_at = ?2 WHERE id = ?3";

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

}  // namespace lumora::stores
