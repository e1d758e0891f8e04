// The vision model's verdict on whether one finished image of an
// image-studio set shows exactly the product of the seller's photo. Read
// strictly from the model's answer (absent fields take false, 0 or empty; a
// repeated key, null or another JSON type fails; `score` is an unsigned
// 8-bit integer); the task then keeps at most three issues and holds the
// confidence between 0 and 1. Plain record; safe to copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/record.h"

namespace lumora::ai_tasks {

struct ReviewedStudioConsistency {
  bool same_product = false;
  double confidence = 0.0;
  bool unexpected_text = false;
  bool extra_parts = false;
  std::uint8_t score = 0;
  std::vector<std::string> issues;

  friend constexpr auto json_record(const ReviewedStudioConsistency*) {
    using R = ReviewedStudioConsistency;
    return json::record<R>("ReviewedStudioConsistency",
                           json::defaulted("same_product", &R::same_product),
                           json::defaulted("confidence", &R::confidence),
                           json::defaulted("unexpected_text", &R::unexpected_text),
                           json::defaulted("extra_parts", &R::extra_parts),
                           json::defaulted("score", &R::score),
                           json::defaulted("issues", &R::issues));
  }

  friend bool operator==(const ReviewedStudioConsistency&, const ReviewedStudioConsistency&) = default;
};

}  // namespace lumora::ai_tasks
