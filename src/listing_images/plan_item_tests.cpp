/*
 * Answers yes-or-no questions and counts over plan items by reading their JSON members, without
 * changing them. The small readers at the top turn a missing or mistyped member into an empty
 * result, and the public tests then compare that result with fixed statuses, so odd input falls
 * into the "not equal" branch and raises no error. The gate's scope test, in_stage_scope, also
 * limits the two stage counters, so these cover the items the gate could have judged.
 */
#include "listing_images/plan_item_tests.h"

#include <algorithm>
#include <initializer_list>

#include "common/json/member.h"
#include "common/text.h"
#include "listing/plan_item_statuses.h"

namespace lumora::listing_images {
namespace {

// A missing member and one that is no text give the same empty result. The view points into
// `value`, so it must not outlive it.
std::optional<std::string_view> text_at(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  if (member == nullptr) return std::nullopt;
  return member->string_if();
}

// Blankness is only tested: " a " comes back with its blanks.
std::optional<std::string> non_blank_text_at(const json::Value& value, std::string_view key) {
  const auto text = text_at(value, key);
  if (!text || is_blank(*text)) return std::nullopt;
  return std::string(*text);
}

// The member at the end of a path of object keys; nullptr when the path
// leads nowhere.
const json::Value* member_at(const json::Value& root, std::initializer_list<std::string_view> path) {
  // An empty path gives the root itself.
  const json::Value* current = &root;
  for (std::string_view key : path) {
    current = current->find(key);
    if (current == nullptr) return nullptr;
  }
  return current;
}

// An item without a "qualityGate" has not passed.
bool passed_gate(const json::Value& item) { return json::string_member_is(item, "qualityGate", listing::kGatePassed); }

template <typename Test>
std::uint64_t count_items(const json::Array& items, Test test) {
  return static_cast<std::uint64_t>(std::ranges::count_if(items, test));
}

}  // namespace

bool is_first_main_image(const json::Value& item) {
  const json::Value* index = item.find("index");
  return json::string_member_is(item, "kind", "main") && index != nullptr && index->is_integer() &&
         index->int_if() == 1;
}

bool in_stage_scope(const json::Value& item, std::string_view stage) {
  return stage == kStageRemaining || is_first_main_image(item);
}

// The scope here is not that of in_stage_scope: outside the sample stage the first main image is
// left out, while in_stage_scope includes it for "remaining".
bool needs_stage_generation(const json::Value& item, std::string_view stage) {
  // The sample is made again whatever its status, even when it has already passed.
  if (stage == kStageSample) return is_first_main_image(item);
  if (is_first_main_image(item)) return false;
  const auto status = text_at(item, "status");
  if (!status) return true;
  // A generated image is kept only with a passed gate; one that failed or was not yet judged is
  // made again.
  if (*status == listing::kItemGenerated) return !passed_gate(item);
  // These three statuses hold an item back. Other status texts, unknown ones included, lead to
  // generation.
  return *status != listing::kItemReferenceRequired && *status != listing::kItemRetryLimitReached &&
         *status != listing::kItemHumanFactsRequired;
}

// The recorded review alone is not enough: the sample itself must still be GENERATED with a passed
// gate, so an acceptance lapses once the item's state changes.
bool is_sample_accepted(const json::Value* sample, const json::Value& draft_input) {
  const json::Value* review = member_at(draft_input, {"_listing_workflow", "sample_review", "status"});
  const auto review_status = review != nullptr ? review->string_if() : std::nullopt;
  // An empty optional equals neither text, so a draft without a review record is not accepted.
  const bool accepted = review_status == "AUTO_QUALITY_ACCEPTED" || review_status == "CONFIRMED";
  return accepted && sample != nullptr && json::string_member_is(*sample, "status", listing::kItemGenerated) &&
         passed_gate(*sample);
}

bool has_usable_source_images(const json::Value& draft_input) {
  if (const json::Value* photos = draft_input.find("source_images"); photos != nullptr && photos->is_array()) {
    const bool any_photo = std::ranges::any_of(photos->as_array(), [](const json::Value& photo) {
      return photo.is_string() && !is_blank(photo.as_string());
    });
    if (any_photo) return true;
  }
  const json::Value* research = member_at(draft_input, {"_listing_workflow", "reference_research"});
  // Without a usable photo the research record decides: none at all gives true, an existing one
  // must be CONFIRMED.
  if (research == nullptr) return true;
  return json::string_member_is(*research, "status", "CONFIRMED");
}

std::uint64_t count_human_facts_required(const json::Array& items) {
  return count_items(items, [](const json::Value& item) {
    return json::string_member_is(item, "status", listing::kItemHumanFactsRequired);
  });
}

std::uint64_t count_hard_quality_failures(const json::Array& items, std::string_view stage) {
  return count_items(items, [stage](const json::Value& item) {
    return in_stage_scope(item, stage) && json::string_member_is(item, "qualityGate", listing::kGateFailed);
  });
}

std::uint64_t count_visual_review_errors(const json::Array& items, std::string_view stage) {
  return count_items(items, [stage](const json::Value& item) {
    if (!in_stage_scope(item, stage)) return false;
    const json::Value* warnings = item.find("qualityWarnings");
    if (warnings == nullptr || !warnings->is_array()) return false;
    // An item counts once however many warnings match. The match is on the prefix because the
    // cause behind it varies; changing the prefix would stop stored items from being counted.
    return std::ranges::any_of(warnings->as_array(), [](const json::Value& warning) {
      return warning.is_string() && warning.as_string().starts_with(kVisualReviewIncompletePrefix);
    });
  });
}

bool is_adjustable_item(const json::Value& item) {
  const auto status = text_at(item, "status");
  // A missing status compares unequal to both, so such an item is not adjustable.
  const bool finished = status == listing::kItemGenerated || status == listing::kItemQualityFailed;
  return finished && non_blank_text_at(item, "outputPath").has_value();
}

std::optional<std::string> item_source_ref(const json::Value& item) { return non_blank_text_at(item, "sourceRef"); }

std::optional<std::string> item_image_path(const json::Value& item) {
  if (auto output = non_blank_text_at(item, "outputPath")) return output;
  return non_blank_text_at(item, "modelLayerPath");
}

bool review_passes(const ai_tasks::ReviewedListingImage& review, bool with_source_photo) {
  // Without a source photo the identity answers are ignored. Writing the test as a negated >= also
  // rejects a NaN confidence, which a plain < would let through.
  if (with_source_photo &&
      (!review.same_product || !(review.product_consistency_confidence >= kMinConsistencyConfidence))) {
    return false;
  }
  if (review.unexpected_text || !review.brief_match || !review.layout_quality || !review.text_safe) return false;
  const std::uint8_t fusion_scores[] = {review.grounding_score, review.shadow_contact_score,
                                        review.lighting_match_score, review.material_blend_score};
  // Each score must reach the mark by itself: 100, 100, 100 and 64 fails, as nothing is averaged.
  if (std::ranges::any_of(fusion_scores, [](std::uint8_t score) { return score < kMinReviewFusionScore; })) {
    return false;
  }
  return review.score >= kMinReviewScore;
}

}  // namespace lumora::listing_images
