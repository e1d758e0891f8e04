// The reply step of the background session cycle: after the cycle read an
// account's page and handed its new buyer messages to the intake, the
// newest queued reply of the page's current conversation goes out through
// the page on the one reply road (reply_attempt.h), and the outcome is
// written into the message, the conversation, the platform account and the
// audit log.
//
// Thread-safety: runs on the cycle's thread with the cycle's connection,
// outside any transaction; the delay and the send block that thread.
#pragma once

#include "conversations/page_send.h"
#include "conversations/reply_attempt.h"
#include "db/connection.h"

namespace lumora::sessions {

// The reply step for one conversation, run by the cycle only when the
// store runs, the page is real-time ready with a conversation id, and the
// sequence check succeeded without a first sight or a re-baseline.
void dispatch_queued_reply(db::DbConnection& connection, conversations::PageReplySender& sender,
                           const conversations::ReplyDispatchTarget& target, const Pause& wait = sleep_pause);

}  // namespace lumora::sessions
