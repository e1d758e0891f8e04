// Whether the page in an account's login window failed to load: the
// browser's own error page (no network, connection refused, a name that
// does not resolve…) or a server error answer (HTTP 5xx). Such a page is
// neither a login screen nor a back office, so the verification reports it
// as what it is, with what the seller can do, instead of waiting on it as a
// login page (or, for a server's error text without login controls, taking
// it for a back office).
//
// The check is one read-only script, answered as
//   {"errorPage": bool, "errorCode": "ERR_…" or "", "httpStatus": number}
// where the error page's address is the browser's own ("chrome-error:")
// while the window's address still names the page it could not load.
//
// Constants and pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"
#include "shell/window_shell.h"

namespace lumora::stores {

struct PageLoadFailure {
  std::string error_code;  // the browser's code ("ERR_CONNECTION_REFUSED"); empty for a server error
  int http_status = 0;     // the answer's status for a server error; 0 for the browser's error page
};

const std::string& page_load_check();

// The failure the script's answer reports; none for a page that loaded, an
// answer of another shape, or a script that failed or timed out.
std::optional<PageLoadFailure> read_page_load_failure(const Result<json::Value>& answer);

// Runs the check in the window (at most 2 s); none when the page loaded or
// the script gave no answer.
std::optional<PageLoadFailure> check_page_load(shell::WindowShell& shell, std::string_view label);

// Whether the window's page runs a script at all (a trivial one, at most
// 2 s). One whose renderer crashed or hangs answers none, and no step on it
// (show, centre, load a page, read it) comes back: only a window built
// again shows a page.
bool page_answers(shell::WindowShell& shell, std::string_view label);

// The seller's status text: what happened and what to do.
std::string page_load_failure_message(const PageLoadFailure& failure);

// The same for an approval window's back-office page, which the watch
// opens again by itself on its next turn.
std::string approval_page_load_failure_message(const PageLoadFailure& failure);

}  // namespace lumora::stores
