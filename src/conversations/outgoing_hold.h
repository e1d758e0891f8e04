// What the intake compares a planned reply with before it may go out
// unseen, and what it records when the reply is held instead: the prompts
// the reply was written under, the fixed texts it may carry, the links of
// the store's platform, and the "message.outgoing_held" event.
//
// Plain values; safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "pipeline/outgoing_check.h"

namespace lumora::conversations {

inline constexpr std::string_view kOutgoingHeldAction = "message.outgoing_held";

class OutgoingReplyCheck {
 public:
  // role_prompt: the system prompt the planner wrote for this message
  // (empty when nothing was planned); fallback_reply: the store's own
  // fallback text; platform: the store's platform as typed.
  OutgoingReplyCheck(std::string role_prompt, std::string_view fallback_reply, std::string_view platform);

  // The first finding in the reply, or none when it may go out.
  std::optional<pipeline::OutgoingHold> check(std::string_view reply) const;

 private:
  std::vector<std::string> prompt_texts_;
  std::vector<std::string> allowed_texts_;
  std::span<const std::string_view> platform_domains_;
};

// {"conversationId", "kind", "messageId", "reason"} of the held reply.
json::Value outgoing_held_detail(const pipeline::OutgoingHold& hold, std::string_view message_id,
                                 std::string_view conversation_id);

}  // namespace lumora::conversations
