// Sending the queued replies of JD conversations through the seller's JD
// merchant client, once per round that handled the conversation, and
// writing every outcome into the message, the conversation, the account
// and the audit log.
//
// A queued reply is sent only while it is young: one created more than
// kJdReplyMaxAgeSeconds before the check (or whose creation time cannot be
// read as a time) is cancelled and its conversation handed to a person.
// A reply is never sent twice: the attempt is recorded right before the
// send is handed to the client (the message becomes "SEND_UNCONFIRMED"
// with a "platform.reply_send_started" event); from then on only the
// client's "confirmed" ("SENT") or "nothing sent" (back to
// "QUEUED_PLATFORM") lifts it, and any other end leaves it unconfirmed
// with the conversation handed to a person. A confirmed reply whose "SENT"
// write fails has the write retried, now and in the next dispatch of its
// conversation, never the send.
//
// Thread-safety: the caller's connection's one-thread rule (the JD watch
// cycle's thread); the send blocks that thread. Times come from
// lumora::clock(), so tests fix them.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "conversations/page_send.h"
#include "db/connection.h"
#include "sessions/reply_queue.h"

namespace lumora::jd_client {

// The longest a queued reply may wait for its send, in whole seconds.
inline constexpr int kJdReplyMaxAgeSeconds = 120;

inline constexpr std::string_view kJdReplyUnverifiableAgeSource =
    "京东历史回复已取消：无法核验生成时间，需人工确认当前会话";
inline constexpr std::string_view kJdReplyTooOldSource =
    "京东历史回复已取消：等待平台发送已超过 120 秒，需人工确认当前会话";
inline constexpr std::string_view kJdReplyUnconfirmedSource = "京东已点击发送但未回读到平台消息，禁止自动重试";

// The conversation's reply to send (its newest queued one; older queued
// ones become "SUPERSEDED"), or none: nothing queued, or the reply was
// older than the limit at `check_time` (a timestamp text) or its creation
// time is no time, and was cancelled: the message "CANCELLED", the
// conversation to a person ("HUMAN" / "HUMAN_HANDLING") and
// "platform.reply_expired_cancelled" written. A database failure comes back
// as its text; steps already done stay done.
Result<std::optional<sessions::QueuedPlatformReply>> cancel_stale_jd_reply(db::DbConnection& connection,
                                                                           std::string_view conversation_id,
                                                                           std::string_view check_time);

// The send into the client: the session id, the reply, and the hook to run
// right before the send is handed to the client (see send_jd_reply).
using JdReplySender = std::function<Result<conversations::PageSendResult>(
    std::string_view session_id, std::string_view reply, const std::function<Status()>& before_send)>;

// send_jd_reply through the configured endpoint.
Result<conversations::PageSendResult> send_through_jd_client(std::string_view session_id, std::string_view reply,
                                                             const std::function<Status()>& before_send);

// Sends the conversation's queued reply into the client's session
// `external_conversation_id` and records the outcome. Sends nothing when the
// stale check fails or cancels, or while the reply's back-off after failed
// dispatches lasts. Failures of its own writes are passed over.
void dispatch_jd_reply(db::DbConnection& connection, std::string_view account_id, std::string_view conversation_id,
                       std::string_view external_conversation_id, const JdReplySender& send = send_through_jd_client);

}  // namespace lumora::jd_client
