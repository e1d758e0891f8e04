// Layout templates of locally composed listing images: for a template name
// and the picture's size, where the headline and copy go (TextArea) and
// where the product is placed (ProductArea). Names are compared byte for
// byte; an unknown name, "hero_bottom" included, takes the default row. Pure
// functions over built-in tables.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumora::imaging {

struct TextArea {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool light_text_bias = false;  // light text is kept over brighter backgrounds
  bool side_column = false;      // a full-height column at the left or right edge
  friend bool operator==(const TextArea&, const TextArea&) = default;
};

struct ProductArea {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ProductArea&, const ProductArea&) = default;
};

TextArea text_area_for_template(std::string_view name, std::uint32_t width, std::uint32_t height);

// The fixed product rectangle of a few templates; for the others what the
// text area leaves free, with a margin of max(min(W, H) / 25, 4).
ProductArea product_area_for_template(std::string_view name, std::uint32_t width, std::uint32_t height);

}  // namespace lumora::imaging
