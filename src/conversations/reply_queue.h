// The queue of replies waiting to go out through a platform page: choosing
// the one reply of a conversation to send, and the back-off after failed
// dispatches. Both serve the page reply step and any other platform route
// that sends queued replies.
//
// Thread-safety: the caller's connection's one-thread rule; no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "conversations/session_cycle_rows.h"
#include "db/connection.h"

namespace lumora::conversations {

// The reply chosen for dispatch: its message id and text as stored.
using QueuedPlatformReply = QueuedReply;

// Keeps the conversation's newest "QUEUED_PLATFORM" reply (by created_at,
// then insertion order), sets every other queued reply of it to
// "SUPERSEDED" and, when that changed a row, writes
// "platform.reply_queue_coalesced". None when nothing is queued. No
// transaction: on a failure of the superseding or of its audit row returns
// the failure's text (rows already superseded stay so; the next call keeps
// the same reply and changes nothing).
Result<std::optional<QueuedPlatformReply>> coalesce_queued_replies(db::DbConnection& connection,
                                                                   std::string_view conversation_id);

// The back-off after `failures` failed dispatches of one reply: 15 s after
// one, doubling up to 240 s from the fifth on; zero for none.
std::chrono::milliseconds reply_dispatch_backoff_window(std::int64_t failures);

// True while the reply's dispatch must wait: its newest
// "platform.reply_dispatch_failed" event lies less than the back-off window
// before now (a time in the future counts as within while it lies less than
// the window ahead; one further ahead was timed by a clock since set back and
// holds nothing). False when the
// events cannot be read, there are none, or the newest time is not an
// RFC 3339 time.
bool reply_dispatch_backoff_active(db::DbConnection& connection, std::string_view message_id);

}  // namespace lumora::conversations
