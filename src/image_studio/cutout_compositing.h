// Placing the seller's real product onto a studio background: the cut-out
// (an RGBA layer whose alpha marks the product) is scaled to a share of the
// picture's width that depends on the screen kind, centred across and set
// at the kind's height, a soft elliptic contact shadow darkens the
// background under its foot, and the product is alpha-blended over it.
// Typesetting comes afterwards. Pure: no files, no model calls; runs on the
// caller's thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "imaging/rgba_image.h"

namespace lumora::image_studio {

inline constexpr char kEmptyCutout[] = "本地抠图结果为空，无法合成商品";

// Where a kind's product sits: the share of the picture width it takes and
// the height of its centre as a share of the picture height, from the top.
struct CutoutPlacement {
  float width_share = 0.62f;
  float centre_height = 0.54f;
};

// By the kind, compared exactly: "main", "sku", "scene", "selling",
// "detail"; any other kind gets the default placement.
CutoutPlacement cutout_placement(std::string_view kind);

// A width x height RGBA picture: the background scaled to cover the size
// (Lanczos3, cut around the centre; used as it is when it already has the
// size), the contact shadow, then the product. Errors: kEmptyCutout for a
// layer without pixels; imaging::kCompositeSizeRefused with its cause when
// the scaled layer would pass the pixel cap; the image library's text when
// resampling fails.
Result<imaging::RgbaImage> composite_local_cutout(imaging::RgbaImage background, imaging::RgbaImage layer,
                                                  std::string_view kind, std::uint32_t width, std::uint32_t height);

}  // namespace lumora::image_studio
