// Looking into the JD merchant client's pages without sending anything:
// which sessions it holds and who is signed in, opening a session, reading
// a page's messages, counting the seller's copies of a text, and resolving
// and activating a buyer's direct session. Each is one or two page scripts
// run through evaluate_jd_page; page conditions (no store, no session API)
// come back as answers, connector failures as their error texts.
//
// Blocking, stateless; any thread may call, also several at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"
#include "desktop/jd_page_records.h"
#include "jd_client/jd_devtools_endpoint.h"

namespace lumora::jd_client {

// The chat page's probe when it is ready, else the reception page's; fails
// with both pages' reasons when neither is ready.
Result<desktop::JdSessionProbe> probe_jd_sessions(const JdDevToolsEndpoint& endpoint = JdDevToolsEndpoint::from_config());

// Clicks the chat page's row of the session; false when the page has none.
Result<bool> click_jd_session(std::string_view session_id,
                              const JdDevToolsEndpoint& endpoint = JdDevToolsEndpoint::from_config());

// The messages of the page whose address contains `fragment`.
Result<desktop::JdMessageProbe> read_jd_messages(std::string_view fragment,
                                        const JdDevToolsEndpoint& endpoint = JdDevToolsEndpoint::from_config());

// How many of the read's messages are the seller's and read as
// `reply_text`. Both sides are compared with white-space runs collapsed and
// trimmed, as the page shows them, so a multi-line reply is found. Each
// message id counts once: a message the page lists twice (a client that
// reloads its recent messages lists them again, under the same ids) is one.
std::uint64_t count_outbound_copies(const desktop::JdMessageProbe& read, std::string_view reply_text);

// Whether two spellings of a buyer's name are one buyer as the pages show
// names: white-space runs as one blank and none at either end (a read's
// "currentCustomerRef" is so written, the session list's pin is as the
// client keeps it), ASCII letters in either case.
bool jd_same_customer(std::string_view a, std::string_view b);

// The same of a fresh read of the page whose address contains `fragment`;
// a failed read counts 0.
std::uint64_t count_jd_outbound_texts(std::string_view fragment, std::string_view reply_text,
                                      const JdDevToolsEndpoint& endpoint = JdDevToolsEndpoint::from_config());

// Resolves the buyer's (pin `customer_ref`) direct session in the chat page
// and, when the page confirms it, makes it the active one. Returns the
// resolution's answer as it stands when that is not ready, else the
// activation's answer.
Result<json::Value> open_jd_direct_session(std::string_view customer_ref,
                                           const JdDevToolsEndpoint& endpoint = JdDevToolsEndpoint::from_config());

}  // namespace lumora::jd_client
