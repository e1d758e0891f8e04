// Whether a store may be switched on: a store bound to a real platform needs
// its primary account bound to it, enabled, on the store's platform,
// verified on this computer with its login still standing, and served by a ready local observer; any other
// store may always start. The store start command asks before it switches a
// store on; the operations view asks for every store it lists.
//
// The reasons a store may not start are named here once; every view that
// shows one takes its text from start_block_text.
//
// Reads only. Runs on the caller's connection, one thread at a time; the
// text table and adapter_state_ready are pure and safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::stores {

// Why a store may not start, in the order the check looks.
enum class StartBlock : std::uint8_t {
  kNoPrimaryAccount,
  kAccountNotBound,
  kAccountDisabled,
  kPlatformMismatch,
  kNotVerified,
  kPermissionBlocked,
  kObserverNotReady,
};

// The seller-facing text of a reason.
std::string_view start_block_text(StartBlock reason);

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

}  // namespace lumora::stores
