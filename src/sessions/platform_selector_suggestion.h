// The text model's proposal of a stable CSS selector for one control of a
// platform page: the answer of "learn_platform_selector", read from the
// model's JSON under the same field names. Plain record; safe to copy.
#pragma once

#include <string>
#include <vector>

#include "common/json/record.h"

namespace lumora::sessions {

struct PlatformSelectorSuggestion {
  std::string selector;
  std::vector<std::string> fallback_selectors;
  std::string reason;
  double confidence = 0;

  friend constexpr auto json_record(const PlatformSelectorSuggestion*) {
    using P = PlatformSelectorSuggestion;
    return json::record<P>("PlatformSelectorSuggestion", json::field("selector", &P::selector),
                           json::field("fallback_selectors", &P::fallback_selectors),
                           json::field("reason", &P::reason), json::field("confidence", &P::confidence));
  }
};

}  // namespace lumora::sessions
