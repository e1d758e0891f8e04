// The execution side's record of a platform account: one `account_profiles`
// row per account, with its session folder text and its login and health
// states.
//
// Thread-safety: runs on the caller's connection (inside the caller's
// transaction when it holds one), one thread at a time.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::stores {

struct AccountProfileRow {
  std::string id;
  std::string platform;
  std::string store_id;
  std::string account_id;
  std::string account_name;
  std::string session_profile;
  std::string session_ref;
  std::optional<std::string> last_verified_at;
  std::string login_state;
  std::string health_state;
  std::string created_at;
  std::string updated_at;
};

// Inserts the row; a row with the same id gets every column but id and
// created_at overwritten. Fails with the database text.
Status upsert_account_profile(db::DbConnection& connection, const AccountProfileRow& row);

}  // namespace lumora::stores
