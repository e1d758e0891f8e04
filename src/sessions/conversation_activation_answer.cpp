/*
 * Turns loosely typed script answers into strict facts about the open conversation. The check made
 * for a reply builds on the extraction, which rejects an answer reporting a changed page, so
 * missing or mistyped data leads to a refusal.
 */
#include "sessions/conversation_activation_answer.h"

#include "common/json/member.h"
#include "common/text.h"

namespace lumora::sessions {
namespace {

std::string trimmed_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (member == nullptr) return {};
  return std::string(trim(member->string_if().value_or("")));
}

}  // namespace

bool activation_changed_page(const json::Value& answer) { return json::true_member(answer, "changed"); }

bool reconnect_clicked(const json::Value& answer) { return json::true_member(answer, "clicked"); }

std::optional<OpenConversation> open_conversation_of(const json::Value& activation) {
  // A script that did not run leaves null, which is not an object and ends here before any lookup.
  if (!activation.is_object() || activation_changed_page(activation)) return std::nullopt;
  const json::Value* open = activation.find("openConversation");
  if (open == nullptr || !open->is_object()) return std::nullopt;
  OpenConversation conversation{
      .conversation_id = trimmed_member(*open, "conversationId"),
      .customer_name = trimmed_member(*open, "customerName"),
      .customer_ref = trimmed_member(*open, "customerRef"),
      .realtime_ready = json::true_member(*open, "realtimeReady"),
  };
  // Tested after trimming, so an id made of spaces alone also counts as no conversation.
  if (conversation.conversation_id.empty()) return std::nullopt;
  return conversation;
}

bool target_conversation_open(const json::Value& activation, std::string_view external_conversation_id) {
  const std::string_view target = trim(external_conversation_id);
  const std::optional<OpenConversation> open = open_conversation_of(activation);
  // A target of ` 42 ` matches an open `42`, yet the result stays false while `realtimeReady` is
  // missing or not true.
  return !target.empty() && open && open->realtime_ready && open->conversation_id == target;
}

}  // namespace lumora::sessions
