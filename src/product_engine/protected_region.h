// A labelled region of a product photo (a logo, a key part) that image
// generation must keep as it is. Plain record; safe to copy.
#pragma once

#include <string>

#include "common/json/record.h"
#include "product_engine/normalized_region.h"

namespace lumora::product_engine {

struct ProtectedRegion {
  std::string label;
  NormalizedRegion region;
  double confidence = 0;
  std::string source;

  friend bool operator==(const ProtectedRegion&, const ProtectedRegion&) = default;

  friend constexpr auto json_record(const ProtectedRegion*) {
    using R = ProtectedRegion;
    return json::record<R>("ProtectedRegion", json::field("label", &R::label), json::field("region", &R::region),
                           json::field("confidence", &R::confidence), json::field("source", &R::source));
  }
};

}  // namespace lumora::product_engine
