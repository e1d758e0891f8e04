// The first data of a database and the repairs that run at every start: the
// single settings row, the seed markers in `meta`, and, for a file that
// already holds data, the one-time demo clean-up, the binding of every real
// store to an account of its own, and the default approval policies.
//
// A file is new exactly once: at its first start, before any business row
// exists. From then on "seed_version" exists and every start takes the
// existing-database path, which is written so that repeating it changes
// nothing. Runs during start-up on the set-up's connection, before anything
// else uses the file; shares the connection's single-thread rule.
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

inline constexpr std::string_view kSeedVersionKey = "seed_version";
inline constexpr std::string_view kBusinessSeedVersionKey = "business_seed_version";
inline constexpr std::string_view kDemoCleanupVersionKey = "demo_cleanup_version";

// Inserts the settings row when it is missing (an existing row is never
// changed). On a new database (no business row and no "seed_version") writes
// "seed_version" "4", "business_seed_version" "3" and "demo_cleanup_version"
// "1" in one transaction; otherwise moves "NOT_CONFIGURED" adapter states to
// "NOT_INSTALLED", runs cleanup_demo_data and reconcile_real_integrations and
// sets both seed versions. Either way ends with seed_approval_policies, whose
// result is the result. Returns the first failure's text unchanged.
Status seed_database(DbConnection& connection);

// In one transaction, gives every store whose integration_kind is "REAL" a
// primary account that belongs to it: a store whose primary account is
// missing or belongs to another store is bound to its own account with the
// smallest id (one is created, "account-unverified-" + store id, when it has
// none), stopped and set "BLOCKED" until that account is verified again. A
// store with a valid primary account is left alone. Returns SQLite's error
// text on failure (deterministic_account_error's when the account cannot be
// created), with nothing changed.
Status reconcile_real_integrations(DbConnection& connection);

// "failed to create deterministic unverified account: " and the error's text.
std::string deterministic_account_error(const DbError& error);

}  // namespace lumora::db
