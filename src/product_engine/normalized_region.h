// A rectangle in image coordinates, normalised to the image size (0 to 1 on
// both axes). Written with the shortest digits of each 32-bit value ("1.0"
// for whole values, null when not finite). Plain record; safe to copy.
#pragma once

#include "common/json/record.h"

namespace lumora::product_engine {

struct NormalizedRegion {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  friend bool operator==(const NormalizedRegion&, const NormalizedRegion&) = default;

  friend constexpr auto json_record(const NormalizedRegion*) {
    using R = NormalizedRegion;
    return json::record<R>("NormalizedRegion", json::field("x", &R::x), json::field("y", &R::y),
                           json::field("width", &R::width), json::field("height", &R::height));
  }
};

}  // namespace lumora::product_engine
