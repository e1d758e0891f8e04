// Whether a store may be switched on, as the operations view shows it next
// to each account: a store bound to a real platform needs its primary
// account bound to it, enabled, on the store's platform, verified on this
// computer and served by a ready local observer; any other store may always
// start.
//
// Reads only. Runs on the caller's connection, one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::operations {

// The outcome for an existing store: ready, or not ready with the reason of
// the first condition that failed.
struct StoreStartCheck {
  bool ready = true;
  std::optional<std::string> reason;
};

// True when the adapter state, trimmed of white space and with a-z
// upper-cased, is "SEND_READY", "DRAFT_READY" or "READ_ONLY_READY".
bool adapter_state_ready(std::string_view adapter_state);

// The start check of one store. Fails with "店铺 <id> 不存在" when the store
// row is missing, or with the database text; a failed condition is a
// not-ready outcome, never an error.
Result<StoreStartCheck> check_store_start_preconditions(db::DbConnection& connection, std::string_view store_id);

}  // namespace lumora::operations
