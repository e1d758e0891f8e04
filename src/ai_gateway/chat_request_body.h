// The JSON body of one chat-completion request to an OpenAI-compatible
// service: the text and vision message objects, their parts, the data URL
// of an image sent inline, and the whole body. Every AI task and the media
// provider test build their requests from these.
//
// Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/json.h"

namespace lumora::ai_gateway {

// A message object {"content": text, "role": role}.
json::Value text_message(std::string_view role, std::string_view content);
// A message object whose content is an array of parts (vision user message).
json::Value parts_message(std::string_view role, json::Array parts);
// {"text": text, "type": "text"}.
json::Value text_part(std::string_view text);
// {"image_url": {"detail": detail, "url": url}, "type": "image_url"}; every
// AI task asks for "high".
json::Value image_part(std::string_view url, std::string_view detail = "high");

// The whole body: {"max_tokens", "messages", "model", "stream": false,
// "temperature"}. The model goes out as configured (not trimmed). Pass the
// temperature as the JSON number it must be written as: json::Value(0) is
// the integer 0, json::Value(0.2) the float 0.2.
json::Value chat_request_body(std::string_view model, json::Array messages, json::Value temperature,
                              std::int64_t max_tokens);

// "data:" + mime_type + ";base64," + base64_encode(bytes).
std::string data_url(std::string_view mime_type, std::string_view bytes);

}  // namespace lumora::ai_gateway
