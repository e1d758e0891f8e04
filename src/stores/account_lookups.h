// Single-row lookups on `platform_accounts` and `stores` that the login
// window, account and store-start functions run before they act.
//
// Each binds its values as text, reads only the first row and writes
// nothing. "No row" is an outcome of its own (an empty optional), never a
// database error: what it means is the caller's decision. Every other
// failure is the database text. Runs on the caller's connection (inside the
// caller's transaction when it has one), one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::stores {

// What the reconnect and health-check commands need of an account.
struct AccountCheckContext {
  std::string login_status;  // as stored, not decoded
  std::string platform;
  std::string account_label;
  std::string store_id;
  std::string store_name;
  std::optional<std::string> manual_login_marked_at;
};

// What opening an enabled account's login needs.
struct AccountLoginTarget {
  std::string platform;
  std::string profile_id;
  std::string profile_path;
  std::string account_label;
};

// The account and store whose finished manual login is recorded.
struct AccountLoginContext {
  std::string platform;
  std::string account_label;
  std::string store_id;
  std::string store_name;
};

// The stored profile an account update starts from.
struct ExistingAccountProfile {
  std::string profile_id;
  std::string profile_path;
  std::string profile_name;
  std::string store_id;
};

struct AccountStore {
  std::string store_id;
  std::string store_name;
};

// The store columns the start check reads.
struct StoreStartRow {
  std::string platform;
  std::string integration_kind;
  std::optional<std::string> primary_account_id;
};

// The primary account columns the start check reads.
struct PrimaryAccountStartRow {
  std::string platform;
  bool enabled = false;
  std::string verification_state;
  std::string login_status;
  std::string adapter_state;
};

Result<std::optional<std::string>> find_account_platform(db::DbConnection& connection,
                                                         std::string_view account_id);
Result<std::optional<std::string>> find_store_platform(db::DbConnection& connection, std::string_view store_id);
// The fingerprint of the last verified identity; the empty text when the
// account is missing or the read fails in any way.
std::string find_verified_account_fingerprint(db::DbConnection& connection, std::string_view account_id);
Result<std::optional<std::string>> find_account_store_id(db::DbConnection& connection,
                                                         std::string_view account_id);
// Joined with the account's store: an account whose store row is missing
// gives no row.
Result<std::optional<AccountCheckContext>> load_account_check_context(db::DbConnection& connection,
                                                                      std::string_view account_id);
// A disabled account gives no row.
Result<std::optional<AccountLoginTarget>> find_enabled_account_login_target(db::DbConnection& connection,
                                                                            std::string_view account_id);
Result<std::optional<AccountLoginContext>> load_account_login_context(db::DbConnection& connection,
                                                                      std::string_view account_id);
Result<std::optional<ExistingAccountProfile>> find_existing_account_profile(db::DbConnection& connection,
                                                                            std::string_view account_id);
// No row is the database layer's own no-rows error text here.
Result<AccountStore> find_account_store(db::DbConnection& connection, std::string_view account_id);
Result<std::optional<StoreStartRow>> load_store_start_facts(db::DbConnection& connection,
                                                            std::string_view store_id);
// Only the account of that id that belongs to that store.
Result<std::optional<PrimaryAccountStartRow>> load_primary_account_start_facts(
    db::DbConnection& connection, std::string_view primary_account_id, std::string_view store_id);
// Whether the account's adapter state is exactly "BLOCKED_PERMISSION";
// false for a missing account.
Result<bool> is_account_permission_blocked(db::DbConnection& connection, std::string_view account_id);

}  // namespace lumora::stores
