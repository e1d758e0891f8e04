// The one place where a login observation becomes stored state: the
// account's login, verification and adapter columns, then the runtime state
// of the real stores whose primary account it is.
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
Status apply_account_liveness(db::DbConnection& connection, std::string_view account_id, std::string_view now,
                              const LoginObservation& observation);

}  // namespace lumora::stores
