// The product layer cut from a photo by the model's mask: the single largest
// solid region of the mask, fully opaque with the photo's colours, where
// boundary pixels that look like the background take the colour of the
// nearest pixel inside the product; with counts and scores of how clean
// the cut is. And the coverage check every cut-out passes before it is
// cached, taken from the cache or composited: neither (almost) nothing nor
// (almost) the whole picture.
//
// Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "imaging/rgba_image.h"

namespace lumora::imaging {

struct PixelPoint {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

struct ProductLayerResult {
  RgbaImage layer;        // kept region opaque, all else (0, 0, 0, 0)
  GreyImage region_mask;  // 255 on the kept region, 0 elsewhere
  std::uint64_t decontaminated_edge_pixels = 0;
  std::uint64_t removed_fringe_pixels = 0;
  std::uint8_t edge_integrity_score = 0;
  std::uint8_t mask_quality_score = 0;
  std::uint8_t background_contamination_score = 0;
  // How whole the cut is, against the photo itself rather than the mask:
  // the share (percent, rounded) of the photo's subject pixels (those far
  // from the colour of the photo's outer frame) inside the kept region,
  // 100 when the photo shows no such pixel; and the share of the solid mask
  // left outside the kept region (the pieces the cut broke off).
  std::uint8_t subject_coverage_percent = 100;
  std::uint8_t detached_solid_percent = 0;
};

inline constexpr std::uint8_t kMinSubjectCoveragePercent = 60;
inline constexpr std::uint8_t kMaxDetachedSolidPercent = 25;

// 255 where the mask is at least 128 (the fringe mask) / above 223 (the
// solid mask), else 0.
GreyImage binarize_mask_128(const GreyImage& mask);
GreyImage binarize_mask_224(const GreyImage& mask);

// The 4-connected regions of the nonzero pixels, in the order their first
// pixel is met scanning rows from the top, each row from the left; each
// region's pixels in breadth-first order (neighbours left, right, above,
// below).
std::vector<std::vector<PixelPoint>> find_connected_regions(const GreyImage& image);

// Whether a pixel of the region is on its boundary: a neighbour outside the
// region, or the last column or row. The first column and row compare with
// themselves, so the left and top image edges alone do not count.
bool is_region_boundary(const GreyImage& region_mask, std::uint32_t x, std::uint32_t y);

// The layer of `photo` (8-bit RGBA) under `mask` (8-bit grey, same size),
// or: "商品原图与分割掩码尺寸不一致", "本地商品分割没有形成主体掩码",
// "本地商品分割主体区域过小", or the coverage check's texts.
Result<ProductLayerResult> extract_product_layer(const RgbaImage& photo, const GreyImage& mask);

// Success, or the refusal of a cut that lost much of the product: under
// kMinSubjectCoveragePercent of the subject kept, or over
// kMaxDetachedSolidPercent of the solid mask broken off.
Status check_cutout_completeness(const ProductLayerResult& cut);

// Success, or "商品抠图尺寸为空", "本地商品分割没有识别出可靠主体" (under 1 % visible
// or 0.5 % solid), "本地商品分割几乎覆盖整张图片，无法确认背景已移除" (over 90 %
// visible). Reads only the alpha channel.
Status check_cutout_coverage(const RgbaImage& image);

}  // namespace lumora::imaging
