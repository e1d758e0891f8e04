// The hard quality gate of a draft's listing images: the vision model looks
// at each newly generated image as it will be exported (beside the seller's
// verified photo when the item has one), and the gate combines its verdict
// with the local score and, for composited images, the commercial fusion
// thresholds. The verdict is written into the item: "qualityGate" PASSED or
// FAILED, the score, the sorted warnings and the record of the checks. One
// blocking review per selected item, in plan order, on the caller's thread.
//
// The review of one item is also the final check of a single-image
// adjustment, which words its warnings "调整后…" and keeps the prior ones
// when the review does not complete; both use the pieces below.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/vision/exported_image_check.h"
#include "ai_tasks/vision/vision_service.h"
#include "common/json/value.h"
#include "common/result.h"

namespace lumora::listing_images {

inline constexpr std::uint64_t kMinLocalQualityScore = 70;
inline constexpr std::string_view kModelGeneratedMode = "MODEL_GENERATED";
inline constexpr std::string_view kSourceCompositeMode = "SOURCE_COMPOSITE";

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

// ---- One item's review --------------------------------------------------

// The texts added for the failed tests of a review, in the order of the
// tests.
struct ReviewWarningTexts {
  std::string_view local_score;
  std::string_view fusion;
  std::string_view identity;
  std::string_view unexpected_text;
  std::string_view brief_match;
  std::string_view layout_quality;
  std::string_view text_safe;
  std::string_view grounding;
  std::string_view shadow_contact;
  std::string_view lighting_match;
  std::string_view material_blend;
};
extern const ReviewWarningTexts kGateWarningTexts;
extern const ReviewWarningTexts kAdjustmentWarningTexts;

// What the review of one item reads from it.
struct ItemReview {
  ai_tasks::ExportedImageCheck check;
  std::string preservation_mode;  // "MODEL_GENERATED" when absent or no text
  bool fusion_passed = false;
  std::uint64_t local_score = 0;  // "qualityScore" when a non-negative integer, else 0
  std::vector<std::string> prior_warnings;  // the texts of "qualityWarnings"
};

// The review's inputs; the resolver's text when the item's non-blank
// "sourceRef" does not resolve inside `listing_assets_dir`.
Result<ItemReview> prepare_item_review(const json::Value& item, const std::filesystem::path& listing_assets_dir,
                                       std::string_view confirmed_product);

// The verdict of a completed review.
struct ItemVerdict {
  bool passed = false;
  std::uint8_t score = 0;             // the smaller of the review's and the local score
  std::vector<std::string> warnings;  // prior, issues, failed tests: sorted, each once
  json::Value checks;                 // stored as "qualityChecks"
};
ItemVerdict judge_item_review(const ItemReview& review, const ai_tasks::ReviewedListingImage& answer,
                              const ReviewWarningTexts& texts);

// "视觉硬质检未完成：{}" with the review's error text.
std::string visual_review_incomplete_text(std::string_view cause);

// Sorts by bytes and keeps each text once.
void sort_unique_texts(std::vector<std::string>& texts);

}  // namespace lumora::listing_images
