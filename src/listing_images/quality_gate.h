// The hard quality gate of a draft's listing images: the vision model looks
// at each newly generated image as it will be exported (beside the seller's
// verified photo when the item has one), and the gate combines its verdict
// with the local score and, for composited images, the commercial fusion
// thresholds. The verdict is written into the item: "qualityGate" PASSED or
// FAILED, the score, the sorted warnings and the record of the checks. One
// blocking review per selected item, in plan order, on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "ai_tasks/vision/vision_service.h"
#include "common/json/value.h"
#include "common/result.h"

namespace lumora::listing_images {

struct QualityGateCounts {
  std::uint64_t reviewed = 0;       // items selected and reviewed, whatever the outcome
  std::uint64_t review_errors = 0;  // reviews that did not complete
};

// Reviews every GENERATED item of the stage's scope that has no text
// "qualityGate" yet. Errors: "商品草稿图片计划不是有效列表" for a plan that is no
// array (nothing changed); a "sourceRef" that does not resolve ends the gate
// with the resolver's text (items before it keep their verdicts).
Result<QualityGateCounts> review_listing_image_quality(json::Value& plan, std::string_view stage,
                                                       const ai_tasks::VisionService& vision,
                                                       const std::filesystem::path& listing_assets_dir,
                                                       std::string_view confirmed_product);

// True for any item not "SOURCE_COMPOSITE"; for a composite, its stored
// "commercialFusionQuality" must read and reach the five pass scores.
bool check_commercial_fusion(const json::Value& item);

}  // namespace lumora::listing_images
