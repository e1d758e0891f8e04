// The fallback rules of the message-sequence check: when the page shares no
// contiguous run of identities with its baseline, these pick the buyer
// messages that are still new. Each asks the database whether a message is
// already stored under its page-message key, so a rule never hands on a
// message the intake has taken before.
//
// Each returns the chosen messages in page order, or the database's text of
// the first failing lookup. Runs on the caller's connection and shares its
// one-thread rule.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/result.h"
#include "conversations/page_reading.h"
#include "db/connection.h"

namespace lumora::conversations {

// The identities of a baseline, for membership tests; views into the
// baseline's own texts, which must outlive the set.
using BaselineIdentities = std::unordered_set<std::string_view>;

// The identity `message` would have without a platform message id: the field
// hash of its direction, its text and its occurrence in decimal digits.
std::string text_identity(const DomMessage& message);
// The same with `occurrence` in place of the message's own.
std::string text_identity(const DomMessage& message, std::uint64_t occurrence);

// The INBOUND messages that carry a platform message id, whose text identity
// the baseline does not hold and that are not stored: the page began to show
// platform ids for bubbles the baseline knows by their text.
Result<std::vector<DomMessage>> select_reidentified_inbound_messages(db::DbConnection& connection,
                                                                     std::string_view account_id,
                                                                     std::string_view external_conversation_id,
                                                                     std::span<const DomMessage> messages,
                                                                     const BaselineIdentities& baseline);

// The INBOUND messages whose identity the baseline does not hold and that are
// not stored.
Result<std::vector<DomMessage>> select_inbound_outside_baseline(db::DbConnection& connection,
                                                                std::string_view account_id,
                                                                std::string_view external_conversation_id,
                                                                std::span<const DomMessage> messages,
                                                                const BaselineIdentities& baseline);

// The INBOUND messages that are not stored.
Result<std::vector<DomMessage>> select_unstored_inbound_messages(db::DbConnection& connection,
                                                                 std::string_view account_id,
                                                                 std::string_view external_conversation_id,
                                                                 std::span<const DomMessage> messages);

// Whether an INBOUND message is not stored, stopping at the first.
Result<bool> has_unstored_inbound(db::DbConnection& connection, std::string_view account_id,
                                  std::string_view external_conversation_id, std::span<const DomMessage> messages);

// The INBOUND messages after the last OUTBOUND one that are not stored; none
// when no OUTBOUND message is given.
Result<std::vector<DomMessage>> select_new_inbound_messages(db::DbConnection& connection,
                                                            std::string_view account_id,
                                                            std::string_view external_conversation_id,
                                                            std::span<const DomMessage> messages);

// The baseline's identities up to and including the last one stored as a
// buyer message: the stretch of the conversation the intake has been
// through. A bubble of that stretch was seen before a message the program
// took in, so it is not waiting for an answer, whatever the page shows
// after it (a list drawn only in part, a reload without the seller's
// replies). Empty when no identity of the baseline is stored.
Result<BaselineIdentities> baseline_taken_through(db::DbConnection& connection, std::string_view account_id,
                                                  std::string_view external_conversation_id,
                                                  std::span<const std::string> baseline);

// The position after the last OUTBOUND message; none when there is none.
std::optional<std::size_t> after_last_outbound(std::span<const DomMessage> messages);

}  // namespace lumora::conversations
