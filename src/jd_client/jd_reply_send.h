// Sending one reply into a JD buyer's session through the seller's JD
// merchant client, and finding out from the page's transcript whether it
// went out. A session id beginning with "reception:" goes through the
// reception page's native send function for the buyer named after the
// prefix; any other id through the chat page (open the session, write the
// editor, click the send button).
//
// A reply counts as sent only when the page shows one more seller message
// with its text than before the send (texts compared with white-space runs
// collapsed, each message id counted once), so an earlier identical reply
// confirms nothing, not even when the page lists it again.
//
// Nothing is ever sent twice. Once the send was handed to the page, every
// later end of the operation, a lost connection or a failed read included,
// is an outcome "clicked, not confirmed": the reply may have reached the
// buyer. An error text comes back only when nothing was handed to the
// page, and never after `before_send` ran. A native send that answered
// false or threw is "not clicked" (tried again later) unless the buyer's
// transcript then shows the reply, which makes it sent, or the watch for
// it ends early (the page turned to another buyer, or could not be read),
// which leaves it "clicked, not confirmed".
//
// Blocking (fixed pauses between the page steps, taken through `pause`);
// no state of its own; any thread may call.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "common/pause.h"
#include "common/result.h"
#include "conversations/page_send.h"
#include "jd_client/jd_devtools_endpoint.h"

namespace lumora::jd_client {

// The prefix of the reception page's session ids, exactly as written.
inline constexpr std::string_view kJdReceptionSessionPrefix = "reception:";


// Sends `reply` into the session `session_id`. The result's receipt is the
// detail of what happened ("reason", "before"/"after" counts, the page
// scripts' answers), `clicked` that the send was handed to the page,
// `verified` that it was read back. `before_send`, when set, runs once right
// before the send is handed to the page; when it fails nothing is sent and
// its error is returned.
Result<conversations::PageSendResult> send_jd_reply(
    std::string_view session_id, std::string_view reply, const std::function<Status()>& before_send = {},
    const JdDevToolsEndpoint& endpoint = JdDevToolsEndpoint::from_config(),
    const Pause& pause = sleep_pause);

// True when the bridge's error text says the script never reached the page
// (the endpoint, its target list or the page connection failed first).
bool jd_failure_before_page(std::string_view error);

}  // namespace lumora::jd_client
