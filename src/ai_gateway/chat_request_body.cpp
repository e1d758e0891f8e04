/*
 * Builds a chat-completion body from the inside out: parts go into a message, messages into an
 * array, and the array into the whole body. Nothing is validated here, so blank roles or odd
 * limits go out as given.
 */
#include "ai_gateway/chat_request_body.h"

#include <utility>

#include "common/base64.h"

namespace lumora::ai_gateway {

json::Value text_message(std::string_view role, std::string_view content) {
  return json::Value::object({{"role", role}, {"content", content}});
}

json::Value parts_message(std::string_view role, json::Array parts) {
  return json::Value::object({{"role", role}, {"content", json::Value(std::move(parts))}});
}

json::Value text_part(std::string_view text) {
  return json::Value::object({{"type", "text"}, {"text", text}});
}

json::Value image_part(std::string_view url, std::string_view detail) {
  return json::Value::object(
      {{"type", "image_url"}, {"image_url", json::Value::object({{"url", url}, {"detail", detail}})}});
}

json::Value chat_request_body(std::string_view model, json::Array messages, json::Value temperature,
                              std::int64_t max_tokens) {
  json::Object body;
  body.emplace("model", json::Value(model));
  body.emplace("messages", json::Value(std::move(messages)));
  body.emplace("temperature", std::move(temperature));
  // std::int64_t is a different built-in type from platform to platform; the cast settles on one
  // for the JSON constructor.
  body.emplace("max_tokens", json::Value(static_cast<long long>(max_tokens)));
  body.emplace("stream", json::Value(false));
  return json::Value(std::move(body));
}

// data_url("image/png", "abc") gives "data:image/png;base64,YWJj", which image_part can take as
// its url.
std::string data_url(std::string_view mime_type, std::string_view bytes) {
  std::string url = "data:";
  url += mime_type;
  url += ";base64,";
  url += base64_encode(bytes);
  return url;
}

}  // namespace lumora::ai_gateway
