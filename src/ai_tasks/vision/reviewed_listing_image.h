// The vision model's verdict on one exported listing image: whether it still
// shows the same product, whether anything drew text of its own, whether the
// shot goal and the compositing hold, and the scores behind that. Read
// strictly from the model's answer: every field may be absent (then false, 0
// or empty), a key given twice or a value of another JSON type (null
// included) fails the read, and the scores are unsigned 8-bit integers, so a
// fraction, a negative number or one above 255 fails rather than being
// clamped. Plain record; safe to copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/record.h"

namespace lumora::ai_tasks {

struct ReviewedListingImage {
  bool same_product = false;
  double product_consistency_confidence = 0.0;
  bool unexpected_text = false;
  bool brief_match = false;
  bool layout_quality = false;
  bool text_safe = false;
  std::uint8_t grounding_score = 0;
  std::uint8_t shadow_contact_score = 0;
  std::uint8_t lighting_match_score = 0;
  std::uint8_t material_blend_score = 0;
  std::uint8_t score = 0;
  std::vector<std::string> issues;

  friend constexpr auto json_record(const ReviewedListingImage*) {
    using R = ReviewedListingImage;
    return json::record<R>("ReviewedListingImage",
                           json::defaulted("same_product", &R::same_product),
                           json::defaulted("product_consistency_confidence", &R::product_consistency_confidence),
                           json::defaulted("unexpected_text", &R::unexpected_text),
                           json::defaulted("brief_match", &R::brief_match),
                           json::defaulted("layout_quality", &R::layout_quality),
                           json::defaulted("text_safe", &R::text_safe),
                           json::defaulted("grounding_score", &R::grounding_score),
                           json::defaulted("shadow_contact_score", &R::shadow_contact_score),
                           json::defaulted("lighting_match_score", &R::lighting_match_score),
                           json::defaulted("material_blend_score", &R::material_blend_score),
                           json::defaulted("score", &R::score),
                           json::defaulted("issues", &R::issues));
  }

  friend bool operator==(const ReviewedListingImage&, const ReviewedListingImage&) = default;
};

}  // namespace lumora::ai_tasks
