// The one road of an automatic reply from its queue to the buyer, shared by
// the platform pages and the JD merchant client: queue → re-check → mark
// the attempt → type → click → confirm → outcome, with the back-off after
// failed dispatches and the hand-over of anything that may have reached the
// buyer unconfirmed. What differs between the roads is the sender and a few
// fixed words (ReplyChannel); the guards live here once.
//
// The seller's hand wins. Before the sender is called, and again inside the
// transaction that marks the attempt, the reply is re-checked: a stopped (or
// removed) store, a paused conversation, a mode, reply-mode or manual reply
// of the seller that came after the run that planned the reply started each
// withdraw it ("WITHDRAWN") instead of sending it. A reply older than the age limit
// (reply_max_age_seconds, one limit for every road) is cancelled and its
// conversation handed to a person.
//
// A reply is never sent twice. The attempt is recorded when the sender is
// about to trigger the send (the message becomes "SEND_UNCONFIRMED" with a
// "platform.reply_send_started" event, in one transaction); from then on
// only the page's answer "confirmed" ("SENT") or "not clicked" (back to
// "QUEUED_PLATFORM") lifts it. Any other end of the attempt, a sender's
// error after the send was triggered or a process that stopped mid-send,
// leaves the reply "SEND_UNCONFIRMED" and hands the conversation to a
// person; a stopped attempt is handed over by the next attempt in that
// conversation. Each outcome (message, conversation, account, event) is one
// transaction, retried a few times when it fails, never the send.
//
// Thread-safety: runs on the caller's thread with the caller's connection,
// outside any transaction (its writes open their own); the delay and the
// send block that thread. Times come from lumora::clock().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/pause.h"
#include "common/result.h"
#include "conversations/page_send.h"
#include "conversations/reply_queue.h"
#include "db/connection.h"

namespace lumora::conversations {

// The error of an attempt that ended without an answer of the page (the
// process stopped while the send ran).
inline constexpr std::string_view kInterruptedSendText = "发送过程中断，无法确认回复是否已送达";
// The decision source of a conversation so handed over: the send may or
// may not have been triggered, so it claims no click.
inline constexpr std::string_view kInterruptedSendSource =
    "发送过程中断，无法确认回复是否已送达，禁止自动重试，请人工核对该会话";
// The error of a seller's reply whose program stopped while it waited for
// the page, before its send was triggered: nothing went out.
inline constexpr std::string_view kManualSendInterruptedText = "程序在人工回复发出前退出，回复未发送";

// The decision source of a conversation whose reply the page did not send
// but which could not be put back in the queue: it is held from automatic
// sending, and the words claim no click.
inline constexpr std::string_view kUnreturnedReplySource =
    "平台未点击发送，但回复未能放回发送队列，禁止自动重试，请人工核对该会话";

// How many times the records of a reply's outcome are written before they
// are given up (the send itself is never repeated): a write lock another
// writer holds past one busy wait, or a disk that has just filled, often
// lets the next try through.
inline constexpr int kReplyOutcomeWriteTries = 3;

// The most the owner's reply delay waits before a send.
inline constexpr std::chrono::milliseconds kMaxReplyDelay{5000};

// The age limit of a queued reply when no setting says otherwise.
inline constexpr std::int64_t kDefaultReplyMaxAgeSeconds = 120;

// The age limit of a queued reply in whole seconds: the service setting
// "replies.max_age_seconds", kDefaultReplyMaxAgeSeconds by default.
std::int64_t reply_max_age_seconds();

// What differs between the roads a reply can take.
struct ReplyChannel {
  // The "source" member of the attempt's events; empty: none is written.
  std::string_view source;
  // The decision source of a conversation whose reply may have reached the
  // buyer without a receipt.
  std::string_view unconfirmed_source;
  // Names the road in the texts of a cancelled old reply ("京东", "平台").
  std::string_view expired_source_prefix;
  // The account's adapter stage and capabilities once a reply was confirmed.
  std::string_view adapter_stage;
  std::string_view send_ready_capabilities;
  // The sending store's health text, shown again once a reply is
  // confirmed after a run of unconfirmed ones (conversations/send_health.h).
  std::string_view sending_health;
  // Whether the owner's reply delay is waited before the send.
  bool waits_reply_delay = false;
};

// The platform pages and the JD merchant client.
extern const ReplyChannel kPageReplyChannel;
extern const ReplyChannel kJdClientReplyChannel;

// The event written when a reply's send is about to be triggered, by the
// automatic replies' attempts and the seller's own alike; the hand-over of
// sends a stop interrupted reads it.
inline constexpr std::string_view kReplySendStartedAction = "platform.reply_send_started";

// Where the reply goes: the account and its platform, the local
// conversation, and the page's conversation id and buyer.
struct ReplyDispatchTarget {
  std::string account_id;
  std::string platform;
  std::string conversation_id;
  std::string external_conversation_id;
  std::string customer_ref;
};

// The send through the page or the client. The target's before_send must be
// called right before the send is triggered (see conversations/page_send.h).
using ReplySender =
    std::function<Result<conversations::PageSendResult>(const conversations::PageReplyTarget&, std::string_view)>;

// The owner's reply delay clamped to 0..5000 ms; 0 when the settings cannot
// be read.
std::chrono::milliseconds read_reply_delay(db::DbConnection& connection);

// "…历史回复已取消：等待平台发送已超过 N 秒，需人工确认当前会话" and
// "…历史回复已取消：无法核验生成时间，需人工确认当前会话" with the channel's prefix.
std::string reply_too_old_source(const ReplyChannel& channel, std::int64_t max_age_seconds);
std::string reply_unverifiable_age_source(const ReplyChannel& channel);

// Why the queued reply may not go out now: none when it may, else the
// reason's code and text. Read on the caller's connection (inside the
// attempt's transaction when it marks the attempt).
struct ReplyVeto {
  std::string code;
  std::string text;
};
Result<std::optional<ReplyVeto>> read_reply_veto(db::DbConnection& connection, std::string_view message_id);

// The conversation's reply to send (its newest queued one; older queued ones
// become "SUPERSEDED"), or none: nothing queued, or the reply was older than
// the limit at `check_time` (a timestamp text) or its creation time is no
// time, and was cancelled: the message "CANCELLED", the conversation to a
// person ("HUMAN" / "HUMAN_HANDLING") and "platform.reply_expired_cancelled"
// written, in one transaction. A database failure comes back as its text.
Result<std::optional<QueuedPlatformReply>> cancel_stale_reply(db::DbConnection& connection,
                                                              const ReplyChannel& channel,
                                                              std::string_view conversation_id,
                                                              std::string_view check_time);

// cancel_stale_reply for every conversation of the account that holds a
// queued reply, so that a reply whose conversation the page or client no
// longer shows is cancelled once too old rather than left "sending". Stops
// at the first database failure and returns its text.
Status cancel_stale_account_replies(db::DbConnection& connection, const ReplyChannel& channel,
                                    std::string_view account_id, std::string_view check_time);

// The same for every account of a running store, each with its own road's
// words (the JD merchant client's or the platform pages'), whether or not
// its page or client can be read now: a reply waiting on a lost login or a
// closed client does not read as being sent for good either. One
// account's failure does not keep the others from their turn.
void cancel_stale_replies_of_running_stores(db::DbConnection& connection, std::string_view check_time);

// Records that the reply's send is about to be triggered: after the re-check
// (read_reply_veto) the message becomes "SEND_UNCONFIRMED" and
// "platform.reply_send_started" is written, in one transaction. Fails,
// changing nothing, when the reply is no longer queued; a vetoed reply is
// withdrawn in that transaction and the call fails with the veto's text.
Status record_send_attempt(db::DbConnection& connection, const ReplyDispatchTarget& target,
                           const QueuedPlatformReply& reply);

// Hands over the conversation's attempts that ended without a written
// outcome: a reply the page confirmed whose "SENT" write was lost becomes
// "SENT"; one that stopped mid-send (a "platform.reply_send_started" event
// and neither "platform.reply_verified" nor "platform.reply_unconfirmed")
// ends as an unconfirmed send with kInterruptedSendText, its conversation
// handed over with kInterruptedSendSource. The seller's manual replies are
// not among them (their send may be under way on another thread; the
// start-up hand-over takes them). Failures are passed over (the next
// attempt tries again).
void hand_over_interrupted_sends(db::DbConnection& connection, const ReplyChannel& channel,
                                 const ReplyDispatchTarget& target);

// The same for every conversation, for the sends that started before
// `started_before`, the seller's manual replies among them: a program's
// start, when none of them can still be under way, so that one whose
// conversation the page never shows again is handed over too. A seller's
// reply requested before then that never reached its trigger (no message
// row, no "message.manual_send_failed") is closed by that event with
// kManualSendInterruptedText: it went nowhere and overrules nothing.
// False when the sends or the requests could not be read (a busy or
// failing database): the caller tries again later.
bool hand_over_sends_interrupted_before(db::DbConnection& connection, std::string_view started_before);

// One attempt for the conversation's queued reply. Every outcome goes to
// the database and the audit log; failures of its own writes are passed
// over.
void attempt_queued_reply(db::DbConnection& connection, const ReplyChannel& channel, const ReplyDispatchTarget& target,
                          const ReplySender& send, const Pause& wait = sleep_pause);

}  // namespace lumora::conversations
