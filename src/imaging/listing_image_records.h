// The three small records that travel inside the items of a listing draft's
// image plan: the local measurement of how well a product layer was
// composited (`ListingCommercialBlendQuality`), one measured size or the
// weight of the product (`ListingDimension`), and one rectangle of a final
// image that holds genuine product pixels kept from the seller's photo
// (`ListingSourceTextRegion`). Each is read from an object or from the
// positional array form; written as compact text it keeps its declared field
// order (the exported-image check writes the regions that way), written as a
// value it lands in a plan item whose keys are sorted.
//
// Plain records; safe to copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"

namespace lumora::imaging {

// The scores a composite needs for the commercial fusion gate; the five
// differ on purpose.
inline constexpr std::uint8_t kGroundingPassScore = 70;
inline constexpr std::uint8_t kShadowContactPassScore = 68;
inline constexpr std::uint8_t kLightingMatchPassScore = 65;
inline constexpr std::uint8_t kMaterialBlendPassScore = 70;
inline constexpr std::uint8_t kEdgeIntegrityPassScore = 72;

// The sentence the compositing step writes for each score below its pass
// score, and the one it writes when it found no product edge to clean.
inline constexpr const char* kGroundingIssue = "商品底部与台面接触不足，仍可能存在悬浮感";
inline constexpr const char* kShadowContactIssue = "接触阴影没有覆盖真实底部轮廓";
inline constexpr const char* kLightingMatchIssue = "商品受光方向与环境光不一致";
inline constexpr const char* kMaterialBlendIssue = "商品材质反射与环境融合不足";
inline constexpr const char* kEdgeIntegrityIssue = "商品边缘仍存在抠图灰边或背景污染";
inline constexpr const char* kNoCleanableEdgeIssue = "未检测到可清理的商品边缘，需人工检查抠图轮廓";

// The marker of a region that holds product pixels kept from the seller's
// own photo.
inline constexpr const char* kSourceProductPixels = "SOURCE_PRODUCT_PIXELS";

// Scores 0 to 100 as the compositing step writes them, higher is better;
// the reader takes any 0 to 255. Only the scores decide a pass; `issues`
// inform.
struct ListingCommercialBlendQuality {
  std::uint8_t grounding_score = 0;
  std::uint8_t shadow_contact_score = 0;
  std::uint8_t lighting_match_score = 0;
  std::uint8_t material_blend_score = 0;
  std::uint8_t edge_integrity_score = 0;
  std::vector<std::string> issues;

  friend constexpr auto json_record(const ListingCommercialBlendQuality*) {
    using R = ListingCommercialBlendQuality;
    return json::record<R>("ListingCommercialBlendQuality", json::field("groundingScore", &R::grounding_score),
                           json::field("shadowContactScore", &R::shadow_contact_score),
                           json::field("lightingMatchScore", &R::lighting_match_score),
                           json::field("materialBlendScore", &R::material_blend_score),
                           json::field("edgeIntegrityScore", &R::edge_integrity_score),
                           json::field("issues", &R::issues));
  }
  friend bool operator==(const ListingCommercialBlendQuality&, const ListingCommercialBlendQuality&) = default;
};

// True when every one of the five scores reaches its pass score.
bool passes_commercial_blend_thresholds(const ListingCommercialBlendQuality& quality);

// The issues of a set of scores: one sentence for each score below its pass
// score, in score order, then the no-edge sentence when `found_cleanable_edge`
// is false.
std::vector<std::string> commercial_blend_issues(const ListingCommercialBlendQuality& scores,
                                                 bool found_cleanable_edge);

// The record as the value stored under "commercialFusionQuality" (and
// "localQualityChecks"."commercialFusion"); the one writer of that key.
json::Value commercial_blend_quality_to_json(const ListingCommercialBlendQuality& quality);

// One measure of the product: `axis` "长", "宽", "高", "厚" or "重量"; `value`
// the number exactly as the facts wrote it, never converted; `unit` "mm",
// "cm", "m", "g" or "kg". The reader checks types only.
struct ListingDimension {
  std::string axis;
  std::string value;
  std::string unit;

  friend constexpr auto json_record(const ListingDimension*) {
    using R = ListingDimension;
    return json::record<R>("ListingDimension", json::field("axis", &R::axis), json::field("value", &R::value),
                           json::field("unit", &R::unit));
  }
  friend bool operator==(const ListingDimension&, const ListingDimension&) = default;
};

// One region of a final listing image, in that image's pixel coordinates,
// with the marker of what it holds.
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
  friend bool operator==(const ListingSourceTextRegion&, const ListingSourceTextRegion&) = default;
};

}  // namespace lumora::imaging

// The records' codecs are compiled once, in listing_image_records.cpp.
namespace lumora {
extern template struct json::Codec<imaging::ListingCommercialBlendQuality>;
extern template struct json::Codec<imaging::ListingDimension>;
extern template struct json::Codec<imaging::ListingSourceTextRegion>;
}  // namespace lumora
