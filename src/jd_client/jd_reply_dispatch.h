// Sending the queued replies of JD conversations through the seller's JD
// merchant client, once per round that handled the conversation, on the one
// reply road (sessions/reply_attempt.h): the age limit, the seller's
// overrule, the attempt record before the send, the confirmation and the
// hand-over of an unconfirmed send are the same as for the platform pages.
//
// Thread-safety: the caller's connection's one-thread rule (the JD watch
// cycle's thread); the send blocks that thread. Times come from
// lumora::clock(), so tests fix them.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.h"
#include "conversations/page_send.h"
#include "conversations/reply_attempt.h"
#include "db/connection.h"

namespace lumora::jd_client {

// The send into the client: the session id, the reply, and the hook to run
// right before the send is handed to the client (see send_jd_reply).
using JdReplySender = std::function<Result<conversations::PageSendResult>(
    std::string_view session_id, std::string_view reply, const std::function<Status()>& before_send)>;

// send_jd_reply through the configured endpoint.
Result<conversations::PageSendResult> send_through_jd_client(std::string_view session_id, std::string_view reply,
                                                             const std::function<Status()>& before_send);

// Sends the conversation's queued reply into the client's session
// `external_conversation_id` and records the outcome.
void dispatch_jd_reply(db::DbConnection& connection, std::string_view account_id, std::string_view conversation_id,
                       std::string_view external_conversation_id, const JdReplySender& send = send_through_jd_client);

}  // namespace lumora::jd_client
