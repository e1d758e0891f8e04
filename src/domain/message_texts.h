// The stored texts of a message's direction, status and source and of a
// store's reply mode, exactly as the messages and stores tables hold them
// and the page readers write them. Constants only.
#pragma once

#include <string_view>

namespace lumora {

// A message's direction.
inline constexpr std::string_view kInboundDirection = "INBOUND";    // the buyer's
inline constexpr std::string_view kOutboundDirection = "OUTBOUND";  // the seller's

// An outgoing message that reached the platform, and one the seller wrote.
inline constexpr std::string_view kSentStatus = "SENT";
inline constexpr std::string_view kManualSource = "MANUAL";

// A store's reply mode: replies go out by themselves, go out once a like
// reply of the seller's went before, or wait as drafts the seller sends.
inline constexpr std::string_view kAutoReplyMode = "auto";
inline constexpr std::string_view kSemiAutoReplyMode = "semi_auto";
inline constexpr std::string_view kDraftReplyMode = "draft";

}  // namespace lumora
