/*
 * Matches the trimmed, lower-cased error text whole, so " Key_Invalid " gives kKeyInvalid while
 * "key_invalid_x" falls through to kUnavailable.
 */
#include "ai_model_center/model_enums.h"

#include <string>

#include "common/text.h"

namespace lumora::ai_model_center {

AiModelHealthState health_state_from_error_kind(std::string_view error_kind) {
  const std::string kind = ascii_lower(trim(error_kind));
  if (kind == "key_invalid") return AiModelHealthState::kKeyInvalid;
  if (kind == "quota_exceeded") return AiModelHealthState::kQuotaExceeded;
  return AiModelHealthState::kUnavailable;
}

}  // namespace lumora::ai_model_center
