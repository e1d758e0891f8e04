// The two status writes that the login-window and login-check commands make
// on an account row outside the liveness update: the status message alone
// (a failed attempt to open a login surface), and the status message with
// the heartbeat (a surface was opened, hidden, closed or checked).
//
// Thread-safety: runs on the caller's connection and thread; one statement
// each, no transaction of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::stores {

// Sets status_message and updated_at; an unknown id changes nothing. On a
// database failure returns its text.
Status write_account_status_message(db::DbConnection& connection, std::string_view account_id,
                                    std::string_view message, std::string_view now);

// Sets status_message, and last_heartbeat and updated_at both to `now`; an
// unknown id changes nothing. On a database failure returns its text.
Status write_account_status_heartbeat(db::DbConnection& connection, std::string_view account_id,
                                      std::string_view message, std::string_view now);

// The part of the account's stored status message that reports a login page
// the window could not load ("平台登录页…" to the end), when it holds one:
// closing the window or finding it closed keeps that reason in view, since
// nothing has been observed since that says otherwise.
Result<std::optional<std::string>> stored_page_load_failure(db::DbConnection& connection,
                                                            std::string_view account_id);

}  // namespace lumora::stores
