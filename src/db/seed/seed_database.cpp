/*
 * Fills and repairs the database at start-up. The settings row is ensured first; then a file with
 * neither business rows nor a seed marker gets its version markers, and any other file goes
 * through repair steps that can be repeated. Part of that repair gives every REAL store a primary
 * account of its own, creating an unverified one if needed. Steps commit separately, so a failure
 * keeps what earlier steps finished and the next start carries on from there.
 */
#include "db/seed/seed_database.h"

#include "db/row_readers.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/time_text.h"
#include "db/seed/approval_policies.h"
#include "db/seed/default_prompt_texts.h"
#include "db/read_only_pass.h"
#include "db/seed/demo_cleanup.h"
#include "db/write_scope.h"

namespace lumora::db {
namespace {

// 1 when any business table holds a row. Rows the schema steps write
// themselves (meta markers, runtime_state, personas) do not count.
constexpr std::string_view kHoldsDataSql = R"sql(
SELECT (
  EXISTS (SELECT 1 FROM stores LIMIT 1)
  OR EXISTS (SELECT 1 FROM conversations LIMIT 1)
  OR EXISTS (SELECT 1 FROM messages LIMIT 1)
  OR EXISTS (SELECT 1 FROM rules LIMIT 1)
  OR EXISTS (SELECT 1 FROM knowledge LIMIT 1)
  OR EXISTS (SELECT 1 FROM replacements LIMIT 1)
  OR EXISTS (SELECT 1 FROM platform_accounts LIMIT 1)
  OR EXISTS (SELECT 1 FROM workflow_tasks LIMIT 1)
  OR EXISTS (SELECT 1 FROM products LIMIT 1)
  OR EXISTS (SELECT 1 FROM listing_drafts LIMIT 1)
  OR EXISTS (SELECT 1 FROM inventory LIMIT 1)
  OR EXISTS (SELECT 1 FROM erp_connections LIMIT 1)
  OR EXISTS (SELECT 1 FROM approval_policies LIMIT 1)
)
)sql";

// The columns named here get their first values; every other column takes
// its schema default (gateway off, the default media service and models,
// alerts on, provider untested).
constexpr std::string_view kInsertSettingsSql = R"sql(
INSERT OR IGNORE INTO settings (
  id, default_mode, confidence_threshold, reply_delay_ms, max_auto_replies,
  quiet_hours_enabled, quiet_hours_start, quiet_hours_end,
  ai_provider, ai_base_url, ai_model, redact_logs, risk_keywords,
  auto_reply_threshold, draft_threshold, system_prompt, fallback_reply, max_context_items
) VALUES (
  1, 'draft', 0.82, 1200, 3,
  0, '23:00', '08:00',
  'rules', 'http://127.0.0.1:11434/v1', 'qwen2.5:7b', 1, '退款,投诉,改地址,发票,赔偿,药品剂量,诊断',
  0.82, 0.35, ?1, ?2, 3
)
)sql";

constexpr std::string_view kReadSeedVersionSql = "SELECT value FROM meta WHERE key = 'seed_version'";

// Plain inserts, because a new file should hold none of these keys; an existing one makes the run
// fail and roll back. The demo marker makes cleanup_demo_data return at once on later starts.
constexpr std::string_view kInsertNewDatabaseMarkersSql[] = {
    "INSERT INTO meta (key, value) VALUES ('seed_version', '4')",
    "INSERT INTO meta (key, value) VALUES ('business_seed_version', '3')",
    "INSERT INTO meta (key, value) VALUES ('demo_cleanup_version', '1')",
};

// Older versions knew an adapter state that no longer exists.
constexpr std::string_view kRenameUnconfiguredAdaptersSql =
    "UPDATE platform_accounts SET adapter_state = 'NOT_INSTALLED' "
    "WHERE adapter_state = 'NOT_CONFIGURED'";

// Must test the same condition as kRenameUnconfiguredAdaptersSql, since it decides whether that
// update runs.
constexpr std::string_view kUnconfiguredAdaptersSql =
    "SELECT EXISTS (SELECT 1 FROM platform_accounts WHERE adapter_state = 'NOT_CONFIGURED')";

// Each upsert with the check that its value is not stored yet.
constexpr std::pair<std::string_view, std::string_view> kUpsertSeedVersionsSql[] = {
    {"SELECT NOT EXISTS (SELECT 1 FROM meta WHERE key = 'seed_version' AND value IS '4')",
     "INSERT INTO meta (key, value) VALUES ('seed_version', '4') "
     "ON CONFLICT(key) DO UPDATE SET value = excluded.value"},
    {"SELECT NOT EXISTS (SELECT 1 FROM meta WHERE key = 'business_seed_version' AND value IS '3')",
     "INSERT INTO meta (key, value) VALUES ('business_seed_version', '3') "
     "ON CONFLICT(key) DO UPDATE SET value = excluded.value"},
};

// Includes demo stores that the clean-up has just turned into REAL ones.
constexpr std::string_view kRealStoresSql =
    "SELECT id, platform FROM stores WHERE integration_kind = 'REAL' ORDER BY id";

// Both join conditions matter: a store whose primary_account_id names an account of another store
// counts 0 and gets repaired.
constexpr std::string_view kValidPrimaryAccountSql =
    "SELECT COUNT(*) FROM stores s JOIN platform_accounts a "
    "ON a.id = s.primary_account_id AND a.store_id = s.id WHERE s.id = ?1";

constexpr std::string_view kFirstOwnAccountSql =
    "SELECT id FROM platform_accounts WHERE store_id = ?1 ORDER BY id LIMIT 1";

// ?4 serves as both profile id and profile name, and ?5 as heartbeat, creation and update time.
constexpr std::string_view kInsertUnverifiedAccountSql = R"sql(
INSERT INTO platform_accounts (
  id, store_id, platform, account_label, account_ref, profile_id, profile_name, profile_path,
  login_status, status_message, last_heartbeat, auto_reconnect, adapter_stage, enabled,
  created_at, updated_at
) VALUES (
  ?1, ?2, ?3, 'Unverified account', '', ?4, ?4, '',
  'LOGGED_OUT', 'Awaiting verification', ?5, 1, 'mock', 1,
  ?5, ?5
)
)sql";

// The account is bound but not trusted yet: the store stays stopped until
// its account has been verified again.
constexpr std::string_view kBindAndBlockStoreSql =
    "UPDATE stores SET running = 0, runtime_state = 'BLOCKED', primary_account_id = ?2, "
    "runtime_updated_at = ?3, updated_at = ?3, "
    "health_message = '主账号绑定已修复，需重新核验后启动' WHERE id = ?1";

// Drops the value and keeps the outcome, so that database results of any type can pass through
// LUMORA_TRY in functions that return the common error text.
template <class T>
Status checked(const DbResult<T>& result) {
  if (!result) return fail(db_error_text(result.error()));
  return {};
}

// Whether meta holds "seed_version"; its value is not looked at.
Result<bool> has_seed_version(DbConnection& connection) {
  // The reader returns true without touching the column, so whatever the stored value is, the row
  // counts as found.
  auto found = LUMORA_TRY(
      query_optional_row(connection, kReadSeedVersionSql, {}, [](const Row&) -> DbResult<bool> { return true; }));
  return found.has_value();
}

// The markers go in together or not at all.
Status seed_new_database(DbConnection& connection) {
  auto scope = LUMORA_TRY(WriteScope::begin(connection, "new_database_markers"));
  for (std::string_view sql : kInsertNewDatabaseMarkersSql) {
    LUMORA_TRY(checked(execute_sql_unbound(connection, sql)));
  }
  LUMORA_TRY(scope.commit());
  // Runs after the commit. If it fails, the markers are already stored, so the next start takes
  // the repair path, which seeds the policies again.
  return seed_approval_policies(connection);
}

// Every start of a file that holds data repeats these steps; each finds its
// work done the second time.
Status repair_existing_database(DbConnection& connection) {
  LUMORA_TRY(checked(execute_when(connection, kUnconfiguredAdaptersSql, kRenameUnconfiguredAdaptersSql)));
  // Must run before the reconciliation. A demo account can move only to a real store without
  // accounts, and reconciling first would give such a store an unverified account and so rule it
  // out as a target.
  LUMORA_TRY(cleanup_demo_data(connection));
  LUMORA_TRY(reconcile_real_integrations(connection));
  // Reached only when the repairs above succeeded, so a failed start does not raise the stored
  // versions.
  for (const auto& [check, sql] : kUpsertSeedVersionsSql) {
    LUMORA_TRY(checked(execute_when(connection, check, sql)));
  }
  return seed_approval_policies(connection);
}

struct RealStore {
  std::string id;
  std::string platform;
};

// Reads the whole list into memory, so the stores can be updated afterwards without stepping
// through a query on the same table.
Result<std::vector<RealStore>> load_real_stores(DbConnection& connection) {
  auto statement = prepare_statement(connection, kRealStoresSql);
  LUMORA_TRY(checked(statement));
  std::vector<RealStore> stores;
  while (true) {
    auto stepped = statement->step();
    LUMORA_TRY(checked(stepped));
    if (!*stepped) break;
    auto id = statement->column_text(0);
    LUMORA_TRY(checked(id));
    auto platform = statement->column_text(1);
    LUMORA_TRY(checked(platform));
    stores.push_back({std::move(*id), std::move(*platform)});
  }
  return stores;
}

Result<bool> has_valid_primary_account(DbConnection& connection, const std::string& store_id) {
  auto count = query_single_row(connection, kValidPrimaryAccountSql, {SqlValue(store_id)}, int_column0);
  LUMORA_TRY(checked(count));
  // A store without a primary account, with one that no longer exists, or with one from another
  // store gives 0.
  return *count > 0;
}

// The store's own account with the smallest id, or none.
Result<std::optional<std::string>> first_own_account(DbConnection& connection,
                                                     const std::string& store_id) {
  return query_optional_row(connection, kFirstOwnAccountSql, {SqlValue(store_id)}, text_column0);
}

Result<std::string> insert_unverified_account(DbConnection& connection, const RealStore& store,
                                              const std::string& now) {
  // Built from the store id, so the same store gets the same ids each time: store '17' gives
  // 'account-unverified-17' and 'profile-unverified-17'.
  std::string account_id = "account-unverified-" + store.id;
  const std::string profile_id = "profile-unverified-" + store.id;
  auto inserted = execute_sql(connection, kInsertUnverifiedAccountSql,
                              {account_id, store.id, store.platform, profile_id, now});
  if (!inserted) return fail(deterministic_account_error(inserted.error()));
  return account_id;
}

// Tries the mildest repair first: a valid binding is left alone, then an account the store already
// has is bound, and only a store with none gets a new one.
Status reconcile_store(DbConnection& connection, const RealStore& store, const std::string& now) {
  // Returns without an update, so a healthy store keeps its running state across starts.
  if (LUMORA_TRY(has_valid_primary_account(connection, store.id))) return {};
  std::optional<std::string> account_id = LUMORA_TRY(first_own_account(connection, store.id));
  if (!account_id) account_id = LUMORA_TRY(insert_unverified_account(connection, store, now));
  // Blocks the store even when an existing account was bound, because that account was not its
  // confirmed primary until now.
  return checked(execute_sql(connection, kBindAndBlockStoreSql, {store.id, *account_id, now}));
}

}  // namespace

Status seed_database(DbConnection& connection) {
  const std::int64_t holds_data = LUMORA_TRY(query_count(connection, kHoldsDataSql));
  // The same two values are bound to the check and to the insert. The check names ?2 so that it
  // accepts both parameters; as the reply is bound as text, that half is false and the missing row
  // alone decides.
  LUMORA_TRY(checked(execute_when(connection, "SELECT NOT EXISTS (SELECT 1 FROM settings WHERE id = 1) OR ?2 IS NULL",
                                  kInsertSettingsSql, {kDefaultSystemPrompt, kDefaultFallbackReply})));
  const bool seeded_before = LUMORA_TRY(has_seed_version(connection));
  // Both conditions are needed. A file the user has emptied holds no business rows but still has
  // its seed version, so it is repaired, not treated as new; a file with data but no marker is
  // repaired as well.
  if (holds_data == 0 && !seeded_before) return seed_new_database(connection);
  return repair_existing_database(connection);
}

// The prefix tells a failure to create the account apart from the other database errors of the
// reconciliation.
std::string deterministic_account_error(const DbError& error) {
  return "failed to create deterministic unverified account: " + db_error_text(error);
}

// Opens its own write scope, so one failing store undoes the repairs of the stores before it.
Status reconcile_real_integrations(DbConnection& connection) {
  auto scope = LUMORA_TRY(WriteScope::begin(connection, "real_integrations"));
  const std::vector<RealStore> stores = LUMORA_TRY(load_real_stores(connection));
  // Taken once, so all stores repaired in a run carry the same time.
  const std::string now = now_text();
  for (const RealStore& store : stores) {
    LUMORA_TRY(reconcile_store(connection, store, now));
  }
  return scope.commit();
}

}  // namespace lumora::db
