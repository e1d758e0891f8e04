// The text model's proposal of a stable CSS selector for one control of a
// platform page: the answer of "learn_platform_selector", read from the
// model's JSON under the same field names. Only the selector is required
// there; the model may leave out the others (never give them as null).
// Plain record; safe to copy.
#pragma once

#include <string>
#include <vector>

#include "common/json/record.h"

namespace lumora::ai_tasks {

struct PlatformSelectorSuggestion {
  std::string selector;
  std::vector<std::string> fallback_selectors;
  std::string reason;
  double confidence = 0;

  friend constexpr auto json_record(const PlatformSelectorSuggestion*) {
    using P = PlatformSelectorSuggestion;
    return json::record<P>("PlatformSelectorSuggestion", json::field("selector", &P::selector),
                           json::defaulted("fallback_selectors", &P::fallback_selectors),
                           json::defaulted("reason", &P::reason), json::defaulted("confidence", &P::confidence));
  }
};

}  // namespace lumora::ai_tasks
