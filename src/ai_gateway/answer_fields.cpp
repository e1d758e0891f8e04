#include "ai_gateway/answer_fields.h"

namespace lumora::ai_gateway {

namespace {

std::optional<std::string> string_member(const json::Value* object, std::string_view member) {
  if (object == nullptr) return std::nullopt;
  const json::Value* value = object->find(member);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

}  // namespace

std::optional<std::string> provider_error_message(const json::Value& answer, bool top_level_fallback) {
  if (auto message = string_member(answer.find("error"), "message")) return message;
  if (top_level_fallback) return string_member(&answer, "message");
  return std::nullopt;
}

const json::Value* first_choice(const json::Value& answer) {
  const json::Value* choices = answer.find("choices");
  if (choices == nullptr || !choices->is_array() || choices->as_array().empty()) return nullptr;
  return &choices->as_array().front();
}

}  // namespace lumora::ai_gateway
