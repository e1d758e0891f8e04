/*
 * Reads single rows of platform_accounts and stores by id, so that callers can check facts before
 * they act. Each lookup pairs a fixed SELECT with a reader that takes its columns by position, so
 * the column list and the reader have to change together. All lookups but find_account_store go
 * through query_optional_row, which keeps a missing row apart from a failed read. They share
 * nothing but the caller's connection and need no order among themselves.
 */
#include "stores/account_lookups.h"

#include "db/row_readers.h"

namespace lumora::stores {
namespace {

// The one-column text statements are read with db::text_column0, so the wanted value has to stay
// the first column.
constexpr std::string_view kFindAccountPlatformSql = "SELECT platform FROM platform_accounts WHERE id = ?1";
constexpr std::string_view kFindStorePlatformSql = "SELECT platform FROM stores WHERE id = ?1";
constexpr std::string_view kFindVerifiedFingerprintSql =
    "SELECT verified_account_fingerprint FROM platform_accounts WHERE id = ?1";
constexpr std::string_view kFindAccountStoreIdSql = "SELECT store_id FROM platform_accounts WHERE id = ?1";
// The line breaks inside the literals also separate the SQL words; without them "store_id," and
// "FROM" would run into their neighbours.
constexpr std::string_view kAccountCheckContextSql =
    "SELECT pa.login_status, pa.platform, pa.account_label, pa.store_id,\n"
    "s.name, pa.manual_login_marked_at\n"
    "FROM platform_accounts pa\n"
    "JOIN stores s ON s.id = pa.store_id\n"
    "WHERE pa.id = ?1";
// Filtering on enabled in the statement makes a disabled account and an unknown id look the same
// to the caller: both give an empty optional.
constexpr std::string_view kEnabledLoginTargetSql =
    "SELECT platform, profile_id, profile_path, account_label FROM platform_accounts "
    "WHERE id = ?1 AND enabled = 1";
// The inner join drops an account whose store row is gone, so that case also reads as no row.
constexpr std::string_view kAccountLoginContextSql =
    "SELECT pa.platform, pa.account_label, pa.store_id, s.name\n"
    "FROM platform_accounts pa\n"
    "JOIN stores s ON s.id = pa.store_id\n"
    "WHERE pa.id = ?1";
// store_id comes along with the profile so that a caller can compare the owning store without a
// second read.
constexpr std::string_view kExistingAccountProfileSql =
    "SELECT profile_id, profile_path, profile_name, store_id FROM platform_accounts WHERE id = ?1";
constexpr std::string_view kAccountStoreSql =
    "SELECT pa.store_id, s.name\n"
    "FROM platform_accounts pa JOIN stores s ON s.id = pa.store_id\n"
    "WHERE pa.id = ?1";
constexpr std::string_view kStoreStartFactsSql =
    "SELECT platform, integration_kind, primary_account_id FROM stores WHERE id = ?1";
// Matching store_id too means a primary_account_id that points at another store's account finds
// nothing, instead of lending that account's state to this store.
constexpr std::string_view kPrimaryAccountStartFactsSql =
    "SELECT platform, enabled, verification_state, adapter_state, login_status FROM platform_accounts "
    "WHERE id = ?1 AND store_id = ?2";
// The comparison is done in SQL, so the row carries a flag and not the state's text.
constexpr std::string_view kPermissionBlockedSql =
    "SELECT adapter_state = 'BLOCKED_PERMISSION' FROM platform_accounts WHERE id = ?1";

using db::query_optional_row;

// Only the manual login mark is read as optional, which keeps a NULL mark apart from an empty
// text.
db::DbResult<AccountCheckContext> read_check_context(const db::Row& row) {
  AccountCheckContext context;
  context.login_status = LUMORA_TRY(row.column_text(0));
  context.platform = LUMORA_TRY(row.column_text(1));
  context.account_label = LUMORA_TRY(row.column_text(2));
  context.store_id = LUMORA_TRY(row.column_text(3));
  context.store_name = LUMORA_TRY(row.column_text(4));
  context.manual_login_marked_at = LUMORA_TRY(row.column_optional_text(5));
  return context;
}

db::DbResult<AccountLoginTarget> read_login_target(const db::Row& row) {
  AccountLoginTarget target;
  target.platform = LUMORA_TRY(row.column_text(0));
  target.profile_id = LUMORA_TRY(row.column_text(1));
  target.profile_path = LUMORA_TRY(row.column_text(2));
  target.account_label = LUMORA_TRY(row.column_text(3));
  return target;
}

db::DbResult<AccountLoginContext> read_login_context(const db::Row& row) {
  AccountLoginContext context;
  context.platform = LUMORA_TRY(row.column_text(0));
  context.account_label = LUMORA_TRY(row.column_text(1));
  context.store_id = LUMORA_TRY(row.column_text(2));
  context.store_name = LUMORA_TRY(row.column_text(3));
  return context;
}

db::DbResult<ExistingAccountProfile> read_existing_profile(const db::Row& row) {
  ExistingAccountProfile profile;
  profile.profile_id = LUMORA_TRY(row.column_text(0));
  profile.profile_path = LUMORA_TRY(row.column_text(1));
  profile.profile_name = LUMORA_TRY(row.column_text(2));
  profile.store_id = LUMORA_TRY(row.column_text(3));
  return profile;
}

db::DbResult<AccountStore> read_account_store(const db::Row& row) {
  AccountStore store;
  store.store_id = LUMORA_TRY(row.column_text(0));
  store.store_name = LUMORA_TRY(row.column_text(1));
  return store;
}

// A store without a primary account has NULL here; the optional carries that on, so the caller can
// tell it before it looks the account up.
db::DbResult<StoreStartRow> read_store_start(const db::Row& row) {
  StoreStartRow store;
  store.platform = LUMORA_TRY(row.column_text(0));
  store.integration_kind = LUMORA_TRY(row.column_text(1));
  store.primary_account_id = LUMORA_TRY(row.column_optional_text(2));
  return store;
}

// The indexes follow the SELECT, where adapter_state (3) comes before login_status (4); the struct
// declares these two the other way round. Both are texts, so a mix-up would compile unnoticed.
db::DbResult<PrimaryAccountStartRow> read_primary_account_start(const db::Row& row) {
  PrimaryAccountStartRow account;
  account.platform = LUMORA_TRY(row.column_text(0));
  // The flag is stored as an integer: 1 becomes true, 0 becomes false.
  account.enabled = LUMORA_TRY(row.column_int(1)) != 0;
  account.verification_state = LUMORA_TRY(row.column_text(2));
  account.adapter_state = LUMORA_TRY(row.column_text(3));
  account.login_status = LUMORA_TRY(row.column_text(4));
  return account;
}

}  // namespace

Result<std::optional<std::string>> find_account_platform(db::DbConnection& connection,
                                                         std::string_view account_id) {
  return query_optional_row(connection, kFindAccountPlatformSql, {account_id}, db::text_column0);
}

Result<std::optional<std::string>> find_store_platform(db::DbConnection& connection, std::string_view store_id) {
  return query_optional_row(connection, kFindStorePlatformSql, {store_id}, db::text_column0);
}

// An empty answer has several sources: a failed read, an unknown account, or a stored empty text,
// which apply_account_liveness writes on a hard login failure. Callers can't tell them apart, so
// empty can only mean that no fingerprint is known.
std::string find_verified_account_fingerprint(db::DbConnection& connection, std::string_view account_id) {
  auto fingerprint =
      query_optional_row(connection, kFindVerifiedFingerprintSql, {account_id}, db::text_column0);
  if (!fingerprint || !*fingerprint) return std::string();
  // The first star opens the result and the second the optional; both were checked above.
  return std::move(**fingerprint);
}

Result<std::optional<std::string>> find_account_store_id(db::DbConnection& connection,
                                                         std::string_view account_id) {
  return query_optional_row(connection, kFindAccountStoreIdSql, {account_id}, db::text_column0);
}

Result<std::optional<AccountCheckContext>> load_account_check_context(db::DbConnection& connection,
                                                                      std::string_view account_id) {
  return query_optional_row(connection, kAccountCheckContextSql, {account_id}, read_check_context);
}

Result<std::optional<AccountLoginTarget>> find_enabled_account_login_target(db::DbConnection& connection,
                                                                            std::string_view account_id) {
  return query_optional_row(connection, kEnabledLoginTargetSql, {account_id}, read_login_target);
}

Result<std::optional<AccountLoginContext>> load_account_login_context(db::DbConnection& connection,
                                                                      std::string_view account_id) {
  return query_optional_row(connection, kAccountLoginContextSql, {account_id}, read_login_context);
}

Result<std::optional<ExistingAccountProfile>> find_existing_account_profile(db::DbConnection& connection,
                                                                            std::string_view account_id) {
  return query_optional_row(connection, kExistingAccountProfileSql, {account_id}, read_existing_profile);
}

// Here a missing row is a failure, and because of the join that includes an account whose store
// row is gone. The database error is turned into its text, since this function's result carries no
// database error type.
Result<AccountStore> find_account_store(db::DbConnection& connection, std::string_view account_id) {
  auto store = db::query_single_row(connection, kAccountStoreSql, {account_id}, read_account_store);
  if (!store) return fail(db::db_error_text(store.error()));
  return std::move(*store);
}

Result<std::optional<StoreStartRow>> load_store_start_facts(db::DbConnection& connection,
                                                            std::string_view store_id) {
  return query_optional_row(connection, kStoreStartFactsSql, {store_id}, read_store_start);
}

// Takes the account id as plain text, so a caller holding the optional id from
// load_store_start_facts has to deal with an empty one first.
Result<std::optional<PrimaryAccountStartRow>> load_primary_account_start_facts(
    db::DbConnection& connection, std::string_view primary_account_id, std::string_view store_id) {
  return query_optional_row(connection, kPrimaryAccountStartFactsSql, {primary_account_id, store_id},
                            read_primary_account_start);
}

// Reads the row anew on each call. apply_account_liveness relies on that: it asks once before its
// account update and again after it, to choose the store statement from the state as then stored.
Result<bool> is_account_permission_blocked(db::DbConnection& connection, std::string_view account_id) {
  auto blocked =
      LUMORA_TRY(query_optional_row(connection, kPermissionBlockedSql, {account_id}, db::flag_column0));
  // An empty optional is an unknown account, which counts as not blocked; a failed read has
  // already returned its error above.
  return blocked.value_or(false);
}

}  // namespace lumora::stores
