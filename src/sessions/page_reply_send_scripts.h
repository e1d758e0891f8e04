// The page scripts that send one reply in a session window: select the
// conversation, fill the reply box, trigger the send, and look for the
// receipt, or take a reply that did not go out of the box again. Each is
// one synchronous expression whose value is an object; all of them share
// page_reply_send_page.js, which is given the platform hosts and the page
// reader, so the open conversation is named as the reader
// names it (see page_reply_send.h for what the answers mean).
//
// Thread-safety: pure functions; call from any thread.
#pragma once

#include <string>

#include "common/json/value.h"

namespace lumora::sessions {

// `arguments` is an object: "conversation", "customer", "reply".
std::string reply_select_script(const json::Value& arguments);
// "conversation", "customer", "reply", "composers" (a list of selectors).
std::string reply_fill_script(const json::Value& arguments);
// "reply", "composers": empties the box while it holds exactly the reply.
std::string reply_clear_script(const json::Value& arguments);
// "conversation", "reply", "composers", "sendButtons", "labelPattern".
std::string reply_send_script(const json::Value& arguments);
// "conversation", "reply", "outboundBefore", "exactBefore".
std::string reply_receipt_script(const json::Value& arguments);

}  // namespace lumora::sessions
