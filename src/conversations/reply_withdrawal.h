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
// own re-check run in one transaction (sessions/reply_attempt.h), so once a
// withdrawal committed no attempt can start for that reply.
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
