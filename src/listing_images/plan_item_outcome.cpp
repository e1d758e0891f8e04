/*
 * Flattens the JSON of one plan item into a ListingPlanItemOutcome. Each key is looked up on its
 * own, so a bad value costs its own field and nothing else. The top-level fields are filled first;
 * the nested "qualityChecks" come last, because a missing or unusable object there ends the
 * reading early with the rest already in place.
 */
#include "listing_images/plan_item_outcome.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include "common/json/member.h"
#include "common/text.h"
#include "platform/asset_reference.h"

namespace lumora::listing_images {
namespace {

// Typed as 64 bits because std::min in quality_score_of needs both arguments to have the same
// type.
constexpr std::uint64_t kMaxQualityScore = 100;

std::string text_or_empty(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : std::string();
}

// The first of `keys` the item holds, whatever its value (null included):
// its text, else `fallback`; `fallback` when it holds none of them.
std::string first_present_text(const json::Value& item, std::initializer_list<std::string_view> keys,
                               std::string_view fallback) {
  // Presence decides, not usability: {"generationRoute": null, "renderStrategy": "X"} gives the
  // fallback and not "X", since the loop returns at the first key found.
  for (std::string_view key : keys) {
    const json::Value* member = item.find(key);
    if (member == nullptr) continue;
    return member->is_string() ? member->as_string() : std::string(fallback);
  }
  return std::string(fallback);
}

// Warnings keep their stored order and duplicates; the item's error, when not blank, goes last.
std::vector<std::string> issues_of(const json::Value& item) {
  std::vector<std::string> issues;
  if (const json::Value* warnings = item.find("qualityWarnings"); warnings != nullptr && warnings->is_array()) {
    for (const json::Value& warning : warnings->as_array()) {
      if (warning.is_string()) issues.push_back(warning.as_string());
    }
  }
  if (const json::Value* error = item.find("error");
      error != nullptr && error->is_string() && !is_blank(error->as_string())) {
    issues.push_back(error->as_string());
  }
  return issues;
}

std::uint8_t quality_score_of(const json::Value& item) {
  // The cap is applied before narrowing: a stored 300 becomes 100, whereas casting it first would
  // wrap to 44. A missing score counts as 0.
  return static_cast<std::uint8_t>(std::min(json::unsigned_member(item, "qualityScore").value_or(0), kMaxQualityScore));
}

bool names_contained_file(const std::string& path, const std::filesystem::path& listing_assets_dir) {
  const auto file = platform::stored_asset_path(listing_assets_dir, path);
  return file && platform::path_is_within_directory(*file, listing_assets_dir);
}

}  // namespace

ListingPlanItemOutcome read_plan_item_outcome(const json::Value& item, std::uint32_t image_number,
                                              const std::filesystem::path& listing_assets_dir) {
  ListingPlanItemOutcome outcome;
  outcome.image_number = image_number;
  outcome.output_ref = text_or_empty(item, "outputRef");
  outcome.output_path = text_or_empty(item, "outputPath");
  // Reads the output_path set just above, so the two lines must keep this order.
  outcome.real_file = names_contained_file(outcome.output_path, listing_assets_dir);
  if (const json::Value* gate = item.find("qualityGate"); gate != nullptr && gate->is_string()) {
    outcome.quality_gate = gate->as_string();
  }
  outcome.issues = issues_of(item);
  outcome.generation_route =
      first_present_text(item, {"generationRoute", "renderStrategy", "preservationMode"}, "UNKNOWN");
  outcome.actual_model = first_present_text(item, {"actualModel", "backgroundModel"}, "");
  outcome.quality_score = quality_score_of(item);

  // A missing "qualityChecks" reads as an empty object; one of another type
  // leaves every check at its default.
  const json::Value* checks = item.find("qualityChecks");
  // Leaving here keeps same_product empty, the confidence at 0.0 and the three flags false.
  if (checks == nullptr || !checks->is_object()) return outcome;
  // The quality gate stores the text "FACTS_ONLY" here when there was no source photo. That is no
  // boolean, so same_product stays empty, which is distinct from false.
  if (const json::Value* same = checks->find("sameProduct"); same != nullptr && same->is_bool()) {
    outcome.same_product = same->as_bool();
  }
  if (const json::Value* confidence = checks->find("consistencyConfidence"); confidence != nullptr) {
    outcome.consistency_confidence = confidence->number_if().value_or(0.0);
  }
  outcome.unexpected_text = json::true_member(*checks, "unexpectedText");
  outcome.text_safe = json::true_member(*checks, "textSafe");
  outcome.layout_quality = json::true_member(*checks, "layoutQuality");
  return outcome;
}

}  // namespace lumora::listing_images
