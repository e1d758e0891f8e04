// Withdrawing automatic replies that wait for a platform once the seller has
// overruled them: the seller paused the conversation or took it over,
// answered it by hand, stopped the store or switched its reply mode away
// from automatic. A withdrawn reply ("WITHDRAWN") is never sent; the message
// pane shows it as withdrawn and a "platform.reply_withdrawn" event per
// reply names why.
//
// Only replies the system queued are withdrawn ("QUEUED_PLATFORM", not
// written by hand). A reply whose send already started ("SEND_UNCONFIRMED")
// may have reached the buyer and is left as it is: the attempt mark and its
// own re-check run in one transaction (conversations/reply_attempt.h), so
// once a withdrawal committed no attempt can start for that reply.
//
// A reply still being planned when the seller overruled is overruled too:
// read_seller_overrule tells, for the start of the run that planned it,
// whether the seller has acted since (the intake's commit and the reply
// step both ask).
//
// Each call writes inside the caller's transaction: the seller's change and
// the withdrawal commit together or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::conversations {

inline constexpr std::string_view kReplyWithdrawn = "WITHDRAWN";
inline constexpr std::string_view kReplyWithdrawnAction = "platform.reply_withdrawn";
// Written (entity: the conversation) when the seller's reply to a platform
// conversation starts on its way to the page: from then on it overrules
// like a reply written by hand, while it waits for the window too.
inline constexpr std::string_view kManualSendRequestedAction = "message.manual_send_requested";
// Written (entity: the conversation; detail "messageId" as in the request)
// when that reply did not reach the page's send after all, also by the
// next start for a request its program left before the trigger: the
// request no longer overrules anything, since the seller's reply never
// went out.
inline constexpr std::string_view kManualSendFailedAction = "message.manual_send_failed";

// Closes the seller's reply `message_id` of the conversation as failed with
// `error` (a kManualSendFailedAction event). Should the write fail, the
// request keeps overruling: the side on which nothing goes out twice.
void record_manual_send_failed(db::DbConnection& connection, std::string_view conversation_id,
                               std::string_view account_id, std::string_view message_id, std::string_view error);

// Why replies were withdrawn; each has a code and a Chinese text written
// into the event ("reason", "reasonText").
enum class WithdrawalReason : std::uint8_t {
  kConversationPaused,    // "CONVERSATION_PAUSED"
  kConversationTakenOver, // "CONVERSATION_MODE_CHANGED": another mode than automatic
  kManualReply,           // "MANUAL_REPLY"
  kStoreStopped,          // "STORE_STOPPED"
  kReplyModeChanged,      // "REPLY_MODE_CHANGED": away from automatic
};
std::string_view withdrawal_reason_code(WithdrawalReason reason);
std::string_view withdrawal_reason_text(WithdrawalReason reason);

// The withdrawal reason of a reply whose conversation the seller set to
// `mode`, or none for "AUTO" (a conversation that answers itself keeps its
// replies).
std::optional<WithdrawalReason> withdrawal_for_mode(std::string_view mode);

// Why an automatic reply of the conversation, planned by a run that started
// at `since` (a timestamp text), may not go out: none when it may. Counted
// are the store's and the conversation's current state whenever it was set
// (a stopped or removed store, a paused conversation) and every overrule of
// the seller from `since` on, also one the seller has taken back since: the
// store stopped, the conversation paused or set to another mode than
// automatic, a reply written by hand (or on its way to the page), the
// store's reply mode switched away
// from automatic. A change to automatic overrules nothing. Read on the
// caller's connection (under the write lock where the answer decides a
// write).
Result<std::optional<WithdrawalReason>> read_seller_overrule(db::DbConnection& connection,
                                                             std::string_view conversation_id,
                                                             std::string_view store_id, std::string_view since);

// Withdraws the conversation's queued automatic replies; the number withdrawn.
Result<std::int64_t> withdraw_conversation_replies(db::DbConnection& connection, std::string_view conversation_id,
                                                   WithdrawalReason reason);

// Withdraws the queued automatic replies of every conversation of the store.
Result<std::int64_t> withdraw_store_replies(db::DbConnection& connection, std::string_view store_id,
                                            WithdrawalReason reason);

// Withdraws one reply found forbidden right before its send; the reason is
// given as its code and text (sessions/reply_attempt.h). True when the reply
// was still queued and is now withdrawn.
Result<bool> withdraw_reply(db::DbConnection& connection, std::string_view message_id, std::string_view reason_code,
                            std::string_view reason_text);

}  // namespace lumora::conversations
