// The vision model's verdict on one generated base photograph of an
// image-studio set, before any copy is typeset onto it: did the image model
// draw text of its own, does the picture carry out the planned shot, and an
// overall score. Read strictly from the model's answer: every field may be
// absent (false, 0, empty), a repeated key or a value of another JSON type
// (null included) fails the read, and `score` is an unsigned 8-bit integer
// (85.5, -1 and 300 fail). Plain record; safe to copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/record.h"

namespace lumora::ai_tasks {

struct ReviewedListingBackground {
  bool unexpected_text = false;
  bool brief_match = false;
  std::uint8_t score = 0;
  std::vector<std::string> issues;

  friend constexpr auto json_record(const ReviewedListingBackground*) {
    using R = ReviewedListingBackground;
    return json::record<R>("ReviewedListingBackground",
                           json::defaulted("unexpected_text", &R::unexpected_text),
                           json::defaulted("brief_match", &R::brief_match),
                           json::defaulted("score", &R::score),
                           json::defaulted("issues", &R::issues));
  }

  friend bool operator==(const ReviewedListingBackground&, const ReviewedListingBackground&) = default;
};

}  // namespace lumora::ai_tasks
