#include "conversations/conversation_mode_status.h"

namespace lumora::conversations {

std::string_view conversation_status_for_mode(ConversationMode mode) {
  switch (mode) {
    case ConversationMode::kAuto:
      return "READY";
    case ConversationMode::kSemiAuto:
    case ConversationMode::kDraftWait:
      return "WAITING_REVIEW";
    case ConversationMode::kHuman:
      return "HUMAN_HANDLING";
    case ConversationMode::kPaused:
      return "PAUSED";
    case ConversationMode::kError:
      return "ERROR";
  }
  return "READY";
}

}  // namespace lumora::conversations
