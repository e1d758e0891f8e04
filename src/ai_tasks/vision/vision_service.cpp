/*
 * Turns a VisionService into the parts of one chat request. A task tests the model name first,
 * then builds the body, then wraps it in a call. The body carries the model name while the call
 * carries the address and key, so both must be built from the same service.
 */
#include "ai_tasks/vision/vision_service.h"

#include "common/text.h"

namespace lumora::ai_tasks {

bool vision_model_missing(const VisionService& service) { return is_blank(service.model); }

ChatCall vision_chat_call(const VisionService& service, json::Value body, std::string_view label,
                          bool check_balance) {
  ChatCall call;
  call.client = ModelClientKind::kMedia;
  call.base_url = service.base_url;
  call.api_key = service.api_key;
  call.pinned_host = service.pinned_host;
  call.bearer = BearerRule::kAlways;
  call.body = std::move(body);
  call.texts = answer_texts(label, TaskFamily::kVision, check_balance);
  return call;
}

json::Value vision_request_body(const VisionService& service, std::string_view system_prompt, json::Array parts,
                                std::int64_t max_tokens) {
  json::Array messages;
  messages.push_back(text_message("system", system_prompt));
  // The parts keep the order they were given in, which prompts that speak of a first and second
  // image depend on.
  messages.push_back(parts_message("user", std::move(parts)));
  return chat_request_body(service.model, std::move(messages), json::Value(0), max_tokens);
}

}  // namespace lumora::ai_tasks
