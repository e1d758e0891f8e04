// The login checks of the platforms that log in through the seller's own
// desktop client: Qianniu (only whether the workbench runs; never
// confirmed) and JD (the client's own identity over its local channel,
// else its window titles against the account label and store name).
//
// Thread-safety: callable from any worker thread; reads through the
// caller's connection and takes no lock.
#pragma once

#include <string_view>

#include "db/connection.h"
#include "desktop/desktop_clients.h"
#include "stores/login_observation.h"

namespace lumora::stores {

LoginObservation check_qianniu_login(desktop::DesktopClients& clients);

// Never fails: database reads that fail count as nothing stored.
LoginObservation check_jd_login(desktop::DesktopClients& clients, db::DbConnection& connection,
                                std::string_view account_id, std::string_view account_label,
                                std::string_view store_id, std::string_view store_name);

}  // namespace lumora::stores
