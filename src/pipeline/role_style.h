// Role style: bends a finished reply to the seller's role profile with fixed,
// predictable edits: the form of address, a sales nudge, a variation for a
// reply that would repeat the store's last words, a cut after a number of
// sentences and an optional emoji.
//
// Pure functions; safe on any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "pipeline/customer_intent.h"
#include "pipeline/reply_records.h"
#include "pipeline/role_profile.h"

namespace lumora::pipeline {

inline constexpr std::string_view kSalesNudge = " 您告诉我具体规格，我帮您继续确认。";
inline constexpr std::string_view kRepeatVariation = " 我可以继续帮您核对当前问题。";
inline constexpr std::string_view kGentleEmoji = "🙂";

// Returns the reply trimmed, prefixed with the profile's form of address
// (unless it is "您", empty or already begins the reply), with the sales nudge
// for a pre-sale question under the "sales" style when the reply mentions
// neither "规格" nor "下单", with the repeat variation when the reply equals
// one of the last three outbound replies, then shaped by
// apply_reply_length_and_emoji.
std::string apply_role_style(std::string_view reply, CustomerIntent intent, const StoreCustomerProfile& profile,
                             std::span<const ConversationTurn> recent_turns);

// Returns the text cut right after its N-th sentence terminator (N = 4 for
// "detailed", 3 for "balanced", else 2), trimmed, with "🙂" appended under
// the "gentle" emoji policy unless an emoji-like character is already there.
std::string apply_reply_length_and_emoji(std::string_view text, const StoreCustomerProfile& profile);

}  // namespace lumora::pipeline
