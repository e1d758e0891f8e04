// The one place where a login observation becomes stored state: the
// account's login, verification and adapter columns, then the runtime state
// of the real stores whose primary account it is. A row is written, with its
// times (heartbeat, verification, update), only when one of its values
// changes, so an observation that finds the account as it was writes
// nothing.
//
// Thread-safety: runs on the caller's connection and thread; no transaction
// of its own (the account update stays when the store update fails).
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"
#include "stores/login_observation.h"

namespace lumora::stores {

// `now` is the caller's time text. An unknown account id is no error.
// `workbench_confirmed`: the session cycle's last work pass confirmed the
// account's workbench page; a verified observation then keeps the adapter
// columns and status message that confirmation wrote and leaves the store
// to it.
Status apply_account_liveness(db::DbConnection& connection, std::string_view account_id, std::string_view now,
                              const LoginObservation& observation, bool workbench_confirmed = false);

}  // namespace lumora::stores
