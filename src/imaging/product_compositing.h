// Putting the verified product cut-out onto a generated, text-free
// background: the cut-out's edge is cleaned, the product is scaled into the
// product area of the item's layout template, stood on a horizontal edge of
// the background (a table top) when one lies near the planned bottom line,
// tinted by its material, given a cast and a contact shadow, and laid over
// them. The result carries five blend scores with their issue texts and the
// rectangle of real product pixels. Stateless; runs on the caller's thread.
#pragma once

#include "common/result.h"
#include "imaging/listing_image_records.h"
#include "imaging/listing_item_spec.h"
#include "imaging/rgba_image.h"

namespace lumora::imaging {

inline constexpr char kLayerMaskSizeMismatch[] = "商品主体层与掩码尺寸不一致";
// Refusal of a plan item whose picture size passes the shared pixel cap.
inline constexpr char kCompositeSizeRefused[] = "商品合成尺寸超出上限: ";

struct CompositeResult {
  RgbaImage image;  // the background's size
  ListingCommercialBlendQuality blend_quality;
  ListingSourceTextRegion source_region;
};

// Errors: the coverage check's texts, "本地商品分割没有可用主体边界",
// kLayerMaskSizeMismatch, kCompositeSizeRefused with its cause, or the image
// library's failure to resample or blur.
Result<CompositeResult> composite_product_layer(RgbaImage background, RgbaImage layer, const ListingImageItem& item);

}  // namespace lumora::imaging
