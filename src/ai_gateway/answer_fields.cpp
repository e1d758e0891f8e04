#include "ai_gateway/answer_fields.h"

#include "common/json/member.h"

namespace lumora::ai_gateway {

std::optional<std::string> provider_error_message(const json::Value& answer, bool top_level_fallback) {
  if (const json::Value* error = answer.find("error")) {
    if (auto message = json::string_member(*error, "message")) return message;
  }
  if (top_level_fallback) return json::string_member(answer, "message");
  return std::nullopt;
}

const json::Value* first_choice(const json::Value& answer) {
  const json::Value* choices = answer.find("choices");
  if (choices == nullptr || !choices->is_array() || choices->as_array().empty()) return nullptr;
  return &choices->as_array().front();
}

}  // namespace lumora::ai_gateway
