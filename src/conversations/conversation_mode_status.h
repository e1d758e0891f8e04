// The conversation status that goes with a mode the seller sets.
//
// Pure; safe on any thread.
#pragma once

#include <string_view>

#include "domain/enumerations.h"

namespace lumora::conversations {

// The conversation status written with a mode: "READY" (AUTO),
// "WAITING_REVIEW" (SEMI_AUTO, DRAFT_WAIT), "HUMAN_HANDLING", "PAUSED",
// "ERROR".
std::string_view conversation_status_for_mode(ConversationMode mode);

}  // namespace lumora::conversations
