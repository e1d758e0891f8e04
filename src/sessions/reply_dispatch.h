// The reply step of the background session cycle: after the cycle read an
// account's page and handed its new buyer messages to the intake, the
// newest queued reply of the page's current conversation goes out through
// the page, and the outcome is written into the message, the conversation,
// the platform account and the audit log.
//
// A reply is never sent twice. The attempt is recorded when the sender is
// about to trigger the send (the message becomes "SEND_UNCONFIRMED" with a
// "platform.reply_send_started" event, in one transaction); from then on
// only the page's answer "confirmed" ("SENT") or "not clicked" (back to
// "QUEUED_PLATFORM") lifts it. Any other end of the attempt, a sender's
// error after the send was triggered or a process that stopped mid-send,
// leaves the reply "SEND_UNCONFIRMED" and hands the conversation to a
// person; a stopped attempt is found and handed over by the next dispatch
// in that conversation. A failing "SENT" write is retried, the send never.
//
// Thread-safety: runs on the cycle's thread with the cycle's connection,
// outside any transaction (the attempt record opens its own); the delay and
// the send block that thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "conversations/page_send.h"
#include "db/connection.h"
#include "sessions/reply_queue.h"

namespace lumora::sessions {

// The decision source of a conversation whose reply may have reached the
// buyer without a receipt.
inline constexpr std::string_view kUnconfirmedDecisionSource = "平台已点击发送但未取得回执，禁止自动重试";

// The error of an attempt that ended without an answer of the page (the
// process stopped while the send ran).
inline constexpr std::string_view kInterruptedSendText = "发送过程中断，无法确认回复是否已送达";

// The most the owner's reply delay waits before a dispatch.
inline constexpr std::chrono::milliseconds kMaxReplyDelay{5000};

// Where the cycle's reply goes: the account and its platform, the local
// conversation, and the page's conversation id and buyer.
struct ReplyDispatchTarget {
  std::string account_id;
  std::string platform;
  std::string conversation_id;
  std::string external_conversation_id;
  std::string customer_ref;
};

// Waits the reply delay; the cycle sleeps on its own thread.
using ReplyDelayWait = std::function<void(std::chrono::milliseconds)>;
void sleep_reply_delay(std::chrono::milliseconds delay);

// The owner's reply delay clamped to 0..5000 ms; 0 when the settings cannot
// be read.
std::chrono::milliseconds read_reply_delay(db::DbConnection& connection);

// Records that the reply's send is about to be triggered: the message
// becomes "SEND_UNCONFIRMED" and "platform.reply_send_started" is written,
// in one transaction, so the event never names a reply that is still
// queued. Fails, changing nothing, when the reply is no longer queued.
Status record_send_attempt(db::DbConnection& connection, const ReplyDispatchTarget& target,
                           const QueuedPlatformReply& reply);

// Hands over the conversation's attempts that stopped mid-send: each reply
// that is "SEND_UNCONFIRMED" after a "platform.reply_send_started" event
// and has neither "platform.reply_verified" nor "platform.reply_unconfirmed"
// ends as an unconfirmed send (conversation to a person) with
// kInterruptedSendText. Failures are passed over (the next dispatch tries
// again).
void hand_over_interrupted_sends(db::DbConnection& connection, const ReplyDispatchTarget& target);

// The reply step for one conversation, run by the cycle only when the
// store runs, the page is real-time ready with a conversation id, and the
// sequence check succeeded without a first sight or a re-baseline. Every
// outcome goes to the database and the audit log; failures of its own
// writes are passed over.
void dispatch_queued_reply(db::DbConnection& connection, conversations::PageReplySender& sender,
                           const ReplyDispatchTarget& target, const ReplyDelayWait& wait = sleep_reply_delay);

}  // namespace lumora::sessions
