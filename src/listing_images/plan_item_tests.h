// The small decisions the listing image commands make about plan items and
// a draft's stored input: which items a stage (re)generates, whether the
// first sample stands accepted, whether the set may be made from the draft's
// images, the counters behind the image-stage review reasons, and the tests
// of the single-image adjustment. Pure functions over JSON values; a value
// that is not an object reads as an item without keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai_tasks/vision/reviewed_listing_image.h"
#include "common/json/value.h"

namespace lumora::listing_images {

inline constexpr std::string_view kStageSample = "sample";
inline constexpr std::string_view kStageRemaining = "remaining";
// The vision review's pass marks: the product's identity beside the
// seller's photo, each of the four fusion scores, the overall score.
inline constexpr double kMinConsistencyConfidence = 0.85;
inline constexpr std::uint8_t kMinReviewFusionScore = 65;
inline constexpr std::uint8_t kMinReviewScore = 75;
// The prefix of the one warning a review that did not complete leaves.
inline constexpr std::string_view kVisualReviewIncompletePrefix = "视觉硬质检未完成：";

// The sample: "kind" exactly "main" and "index" the JSON integer 1.
bool is_first_main_image(const json::Value& item);
// Stage "remaining" takes every item, any other stage only the sample.
bool in_stage_scope(const json::Value& item, std::string_view stage);

bool needs_stage_generation(const json::Value& item, std::string_view stage);
// `sample` may be null (no sample in the plan): false.
bool is_sample_accepted(const json::Value* sample, const json::Value& draft_input);
bool has_usable_source_images(const json::Value& draft_input);
std::uint64_t count_human_facts_required(const json::Array& items);
std::uint64_t count_hard_quality_failures(const json::Array& items, std::string_view stage);
std::uint64_t count_visual_review_errors(const json::Array& items, std::string_view stage);

bool is_adjustable_item(const json::Value& item);
// The item's "sourceRef" when it is a non-blank text (untrimmed).
std::optional<std::string> item_source_ref(const json::Value& item);
// "outputPath" when non-blank, else "modelLayerPath" when non-blank.
std::optional<std::string> item_image_path(const json::Value& item);
// The vision tests of the gate without the local score and the fusion rule.
bool review_passes(const ai_tasks::ReviewedListingImage& review, bool with_source_photo);

}  // namespace lumora::listing_images
