// One region of a final listing image, in that image's pixel coordinates,
// with the marker of what it holds ("SOURCE_PRODUCT_PIXELS": product pixels
// kept from the seller's own photo). The exported-image check writes these
// regions into its prompt, fields in declaration order. Plain record; safe
// to copy.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/record.h"

namespace lumora::ai_tasks {

struct ListingSourceTextRegion {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string source;

  friend constexpr auto json_record(const ListingSourceTextRegion*) {
    using R = ListingSourceTextRegion;
    return json::record<R>("ListingSourceTextRegion", json::field("x", &R::x), json::field("y", &R::y),
                           json::field("width", &R::width), json::field("height", &R::height),
                           json::field("source", &R::source));
  }
};

}  // namespace lumora::ai_tasks
