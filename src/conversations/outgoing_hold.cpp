#include "conversations/outgoing_hold.h"

#include <utility>

#include "ai_tasks/customer_reply_prompt.h"
#include "domain/platform_link_domains.h"
#include "pipeline/reply_candidate.h"

namespace lumora::conversations {

OutgoingReplyCheck::OutgoingReplyCheck(std::string role_prompt, std::string_view fallback_reply,
                                       std::string_view platform)
    : platform_domains_(domain::platform_link_domains(platform)) {
  // The model also reads the fixed rule sentences after the store's
  // knowledge; the knowledge itself is there to be quoted.
  prompt_texts_.push_back(std::move(role_prompt));
  prompt_texts_.emplace_back(ai_tasks::kCustomerReplyRulesBeforeFallback);
  prompt_texts_.emplace_back(ai_tasks::kCustomerReplyRulesAfterFallback);
  allowed_texts_.emplace_back(fallback_reply);
  allowed_texts_.emplace_back(pipeline::kContactRefusalReply);
}

std::optional<pipeline::OutgoingHold> OutgoingReplyCheck::check(std::string_view reply) const {
  return pipeline::check_outgoing_reply(reply, pipeline::OutgoingCheckMaterial{.prompt_texts = prompt_texts_,
                                                                               .allowed_texts = allowed_texts_,
                                                                               .platform_domains = platform_domains_});
}

json::Value outgoing_held_detail(const pipeline::OutgoingHold& hold, std::string_view message_id,
                                 std::string_view conversation_id) {
  return json::Value::object({{"conversationId", json::Value(conversation_id)},
                              {"kind", json::Value(hold.code())},
                              {"messageId", json::Value(message_id)},
                              {"reason", json::Value(hold.reason())}});
}

}  // namespace lumora::conversations
