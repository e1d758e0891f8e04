// Login verification: is the seller's login for one platform account live
// right now, and does it belong to this account and store? Looks at the
// account's login window, or the desktop client its platform uses, and
// answers one observation; writes nothing (apply_account_liveness does).
//
// Thread-safety: callable from any worker thread (never a shell thread),
// also for the same account at once; each caller passes its own connection.
#pragma once

#include <string_view>

#include "db/connection.h"
#include "desktop/login_surfaces.h"
#include "stores/login_observation.h"

namespace lumora::stores {

// What a closed login window is answered with. A login page that could not
// load, kept in the account's status message, is still the reason; unless
// the caller writes a new status message first (the manual login mark),
// which leaves no such reason behind.
enum class StoredLoadFailure { kShown, kReplacedByMark };

// Never fails: a missing window, a failing page script, an unreadable
// address or database read all become observations. An in-app account
// whose window label belongs to an account stored earlier is answered, not
// verified, with claim_session_window_label's refusal.
LoginObservation verify_platform_login(const desktop::LoginSurfaces& surfaces, db::DbConnection& connection,
                                       std::string_view account_id, std::string_view platform,
                                       std::string_view account_label, std::string_view store_id,
                                       std::string_view store_name,
                                       StoredLoadFailure stored_failure = StoredLoadFailure::kShown);

}  // namespace lumora::stores
