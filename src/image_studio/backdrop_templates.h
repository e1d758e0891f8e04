// Backdrop descriptions for planned studio images: the table or surface,
// background, props and light of scene, selling-point and SKU images, in five
// variants chosen by the product's category (digital, apparel, home, food and
// a default). The planning step takes them by position; main images,
// close-ups and size images have descriptions of their own.
//
// Thread-safety: pure; may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "image_studio/studio_records.h"

namespace lumora::image_studio {

enum class BackdropCategory { kDigital, kApparel, kHome, kFood, kDefault };

// The three ordered lists of one category: scene 6, selling 4, sku 4 texts.
struct CategoryBackdrops {
  std::vector<std::string> scene;
  std::vector<std::string> selling;
  std::vector<std::string> sku;
};

// The category of a product: the first of digital, apparel, home and food
// one of whose words occurs (byte-exact substring) in the profile text made
// of the facts' category, the product name, the facts' function and
// material, and the selling points joined with spaces; else the default.
BackdropCategory backdrop_category(const ImageStudioFacts& facts, std::string_view product_name);

// The three lists of the product's category. `product_name` is the facts'
// name when not blank, else the task's. Never fails; never empty.
CategoryBackdrops plan_backdrop_templates(const ImageStudioFacts& facts, std::string_view product_name);

}  // namespace lumora::image_studio
