/*
 * Saves an account's profile row through one upsert statement, so the caller need not know whether
 * the row exists, and turns a database error into a failed Status.
 */
#include "stores/account_profile_row.h"

namespace lumora::stores {
namespace {

// Only a clash on id turns into an update; created_at is left out of the SET list, so a row first
// saved at T1 and saved again with T2 keeps T1.
constexpr std::string_view kUpsertAccountProfileSql =
    "INSERT INTO account_profiles (id, platform, store_id, account_id, account_name, session_profile, "
    "session_ref, last_verified_at, login_state, health_state, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
    "ON CONFLICT(id) DO UPDATE SET platform = excluded.platform, store_id = excluded.store_id, "
    "account_id = excluded.account_id, account_name = excluded.account_name, "
    "session_profile = excluded.session_profile, session_ref = excluded.session_ref, "
    "last_verified_at = excluded.last_verified_at, login_state = excluded.login_state, "
    "health_state = excluded.health_state, updated_at = excluded.updated_at";

}  // namespace

Status upsert_account_profile(db::DbConnection& connection, const AccountProfileRow& row) {
  // Values bind by position, so this list must keep the order of ?1 to ?12; nearly all are
  // strings, and a swapped pair would still compile.
  auto written = db::execute_sql(connection, kUpsertAccountProfileSql,
                                 {row.id, row.platform, row.store_id, row.account_id, row.account_name,
                                  row.session_profile, row.session_ref, row.last_verified_at, row.login_state,
                                  row.health_state, row.created_at, row.updated_at});
  if (!written) return fail(db::db_error_text(written.error()));
  return {};
}

}  // namespace lumora::stores
