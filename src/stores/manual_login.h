// The operator's manual-login mark: the login was finished by hand in the
// official page or client, so the account goes back to the start of
// verification (unless it is fully ready, which keeps its proven states).
//
// Thread-safety: runs on the caller's connection and thread.
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::stores {

// Fails with "账号档案 <id> 不存在" when no row changed.
Status mark_manual_login(db::DbConnection& connection, std::string_view account_id, std::string_view now);

}  // namespace lumora::stores
