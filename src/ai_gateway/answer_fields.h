// The members every model service answer is read for, whatever the call:
// the provider's failure message and the first choice of a chat answer.
//
// Pure functions on a parsed answer; safe on any thread.
#pragma once

#include <optional>
#include <string>

#include "common/json/value.h"

namespace lumora::ai_gateway {

// The string at /error/message; with `top_level_fallback`, else the string
// at /message (the form some image services answer with). None when
// neither is a string; each caller words its own fallback.
std::optional<std::string> provider_error_message(const json::Value& answer, bool top_level_fallback = false);

// /choices/0 when "choices" is a non-empty array, else nullptr. Points into
// `answer`.
const json::Value* first_choice(const json::Value& answer);

}  // namespace lumora::ai_gateway
