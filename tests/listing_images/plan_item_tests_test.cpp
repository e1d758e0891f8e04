/*
 * Checks the rules that decide what happens to a plan item, each through small JSON texts and the
 * expected answer. The first group covers which items a stage takes, when the sample counts as
 * accepted and whether the source images may be used. The counters then run over one mixed list,
 * and the last group covers which items can be adjusted and when a review passes. The functions
 * are called with values alone, so the tests share no state and can run in any order.
 */
#include "listing_images/plan_item_tests.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.h"

namespace lumora::listing_images {
namespace {

// Text that does not parse fails the test but still returns a null value. Several tables hold null
// as a real input, so the recorded failure is what tells the two apart.
json::Value parsed(std::string_view text) {
  auto value = json::from_text<json::Value>(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::Value());
}

// Returns the array by value because the parsed document is a temporary that is gone when the call
// ends. The text must hold a JSON list.
json::Array parsed_items(std::string_view text) { return parsed(text).as_array(); }

TEST(PlanItemStageTests, WhichItemsAStageTakes) {
  struct Case {
    std::string item;
    bool first_main;
    bool sample;     // needs_stage_generation(item, "sample")
    bool remaining;  // needs_stage_generation(item, "remaining")
  };
  // The first main image needs the exact kind "main" and the integer 1; 1.0 and "1" make it an
  // ordinary item. The sample stage takes that image even when it has already passed. Among the
  // others, the remaining stage skips a GENERATED item with the gate PASSED and three blocking
  // statuses; an unknown, missing or mistyped status is taken.
  const Case cases[] = {
      {R"({"kind":"main","index":1,"status":"GENERATED","qualityGate":"PASSED"})", true, true, false},
      {R"({"kind":"main","index":1,"status":"REFERENCE_REQUIRED"})", true, true, false},
      {R"({"kind":"main","index":1.0,"status":"READY_TO_GENERATE"})", false, false, true},
      {R"({"kind":"main","index":"1"})", false, false, true},
      {R"({"kind":"Main","index":1})", false, false, true},
      {R"({"kind":"main","index":2,"status":"NOT_REQUESTED"})", false, false, true},
      {R"({"kind":"detail","index":1,"status":"GENERATED","qualityGate":"FAILED"})", false, false, true},
      {R"({"kind":"detail","index":1,"status":"GENERATED","qualityGate":"PASSED"})", false, false, false},
      {R"({"kind":"detail","index":1,"status":"GENERATED","qualityGate":"passed"})", false, false, true},
      {R"({"kind":"detail","index":1,"status":"GENERATED"})", false, false, true},
      {R"({"kind":"detail","index":2,"status":"WAITING_FOR_SAMPLE"})", false, false, true},
      {R"({"kind":"detail","index":2,"status":"REFERENCE_REQUIRED"})", false, false, false},
      {R"({"kind":"detail","index":2,"status":"RETRY_LIMIT_REACHED"})", false, false, false},
      {R"({"kind":"detail","index":2,"status":"HUMAN_FACTS_REQUIRED"})", false, false, false},
      {R"({"kind":"scene","index":1,"status":"QUALITY_FAILED"})", false, false, true},
      {R"({"kind":"scene","index":1,"status":"FAILED"})", false, false, true},
      {R"({"kind":"scene","index":1,"status":7})", false, false, true},
      {R"({"kind":"scene","index":1})", false, false, true},
      {R"("main")", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const json::Value item = parsed(c.item);
    EXPECT_EQ(is_first_main_image(item), c.first_main);
    // The sample scope is the first main image and nothing else, so the first_main column serves
    // for both checks.
    EXPECT_EQ(in_stage_scope(item, kStageSample), c.first_main);
    // Scope is wider than need: the first main image lies in the remaining scope, although
    // needs_stage_generation refuses it for that stage.
    EXPECT_TRUE(in_stage_scope(item, kStageRemaining));
    EXPECT_EQ(needs_stage_generation(item, kStageSample), c.sample);
    EXPECT_EQ(needs_stage_generation(item, kStageRemaining), c.remaining);
  }
  // Only the exact word "remaining" widens the scope.
  const json::Value detail = parsed(R"({"kind":"detail","index":1})");
  EXPECT_FALSE(in_stage_scope(detail, "Remaining"));
  EXPECT_FALSE(needs_stage_generation(detail, "sample"));
  // The two functions treat an unknown stage name in opposite ways: in_stage_scope narrows to the
  // first main image, while needs_stage_generation acts as for "remaining".
  EXPECT_TRUE(needs_stage_generation(detail, "anything else"));
}

TEST(PlanItemStageTests, SampleAcceptance) {
  const json::Value passed = parsed(R"({"kind":"main","index":1,"status":"GENERATED","qualityGate":"PASSED"})");
  const json::Value failed = parsed(R"({"kind":"main","index":1,"status":"GENERATED","qualityGate":"FAILED"})");
  // The gate says PASSED here, so the status alone must be what turns this sample down.
  const json::Value quality_failed =
      parsed(R"({"kind":"main","index":1,"status":"QUALITY_FAILED","qualityGate":"PASSED"})");
  // sample points to one of the values above, or is null when the plan has no sample image.
  struct Case {
    std::string input;
    const json::Value* sample;
    bool accepted;
  };
  // Acceptance needs both halves: a sample that is GENERATED with its gate PASSED, and a review
  // status of CONFIRMED or AUTO_QUALITY_ACCEPTED in exactly that spelling. The review is read
  // under _listing_workflow; one at the top level does not count.
  const Case cases[] = {
      {R"({"_listing_workflow":{"sample_review":{"status":"CONFIRMED"}}})", &passed, true},
      {R"({"_listing_workflow":{"sample_review":{"status":"AUTO_QUALITY_ACCEPTED"}}})", &passed, true},
      {R"({"_listing_workflow":{"sample_review":{"status":"CONFIRMED"}}})", &failed, false},
      {R"({"_listing_workflow":{"sample_review":{"status":"CONFIRMED"}}})", &quality_failed, false},
      {R"({"_listing_workflow":{"sample_review":{"status":"CONFIRMED"}}})", nullptr, false},
      {R"({"_listing_workflow":{"sample_review":{"status":"confirmed"}}})", &passed, false},
      {R"({"_listing_workflow":{"sample_review":{"status":"PENDING"}}})", &passed, false},
      {R"({"_listing_workflow":{"sample_review":"CONFIRMED"}})", &passed, false},
      {R"({"_listing_workflow":{}})", &passed, false},
      {R"({"sample_review":{"status":"CONFIRMED"}})", &passed, false},
      {R"(null)", &passed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(is_sample_accepted(c.sample, parsed(c.input)), c.accepted);
  }
}

TEST(PlanItemStageTests, UsableSourceImages) {
  const std::pair<std::string_view, bool> cases[] = {
      {R"({})", true},
      {R"({"source_images":[]})", true},
      {R"({"_listing_workflow":{}})", true},
      {R"({"_listing_workflow":"broken"})", true},
      {R"({"_listing_workflow":{"reference_research":{"status":"REVIEW"}}})", false},
      {R"({"_listing_workflow":{"reference_research":{"status":"confirmed"}}})", false},
      {R"({"_listing_workflow":{"reference_research":null}})", false},
      {R"({"_listing_workflow":{"reference_research":{"status":"CONFIRMED"}}})", true},
      {R"({"source_images":[" \u3000"],"_listing_workflow":{"reference_research":{"status":"CONFIRMED"}}})", true},
      {R"({"source_images":[" \u3000", 5],"_listing_workflow":{"reference_research":{"status":"REVIEW"}}})", false},
      {R"({"source_images":["", "photo.png"],"_listing_workflow":{"reference_research":{"status":"REVIEW"}}})",
       true},
      {R"({"source_images":"photo.png","_listing_workflow":{"reference_research":{"status":"REVIEW"}}})", false},
  };
  for (const auto& [input, usable] : cases) EXPECT_EQ(has_usable_source_images(parsed(input)), usable) << input;
}

TEST(PlanItemCounters, CountEachItemOnceWithinTheStageScope) {
  // The list mixes near misses with real hits: lower-case words, a warning without the colon, one
  // with the phrase in mid-text, warnings that are no list, and two entries that are no objects.
  const json::Array items = parsed_items(R"([
    {"kind":"main","index":1,"status":"QUALITY_FAILED","qualityGate":"FAILED",
     "qualityWarnings":["视觉硬质检未完成：HTTP 500","视觉硬质检未完成：again"]},
    {"kind":"main","index":2,"status":"HUMAN_FACTS_REQUIRED","qualityGate":"FAILED"},
    {"kind":"detail","index":1,"status":"HUMAN_FACTS_REQUIRED",
     "qualityWarnings":["视觉硬质检未完成 缺少冒号","前缀之后 视觉硬质检未完成：x"]},
    {"kind":"detail","index":2,"status":"human_facts_required","qualityGate":"failed",
     "qualityWarnings":[7,"视觉硬质检未完成："]},
    {"kind":"scene","index":1,"qualityGate":"PASSED","qualityWarnings":"视觉硬质检未完成：不是列表"},
    "not an item",
    null
  ])");
  // The second and third items count; the fourth spells the status in lower case.
  EXPECT_EQ(count_human_facts_required(items), 2U);
  // The gate decides here, not the status: the first two items have FAILED. The sample scope
  // leaves just the first.
  EXPECT_EQ(count_hard_quality_failures(items, kStageRemaining), 2U);
  EXPECT_EQ(count_hard_quality_failures(items, kStageSample), 1U);
  // A warning counts when it starts with the phrase and its full-width colon. The first item has
  // two such warnings but counts once, and the fourth counts despite the 7 before its warning,
  // which makes 2.
  EXPECT_EQ(count_visual_review_errors(items, kStageRemaining), 2U);
  EXPECT_EQ(count_visual_review_errors(items, kStageSample), 1U);
  EXPECT_EQ(count_human_facts_required({}), 0U);
}

TEST(PlanItemAdjustTests, AdjustableItemsAndTheirFiles) {
  struct Case {
    std::string item;
    bool adjustable;
    std::optional<std::string> source_ref;
    std::optional<std::string> image_path;
  };
  // An adjustable item needs the status GENERATED or QUALITY_FAILED and an outputPath that is not
  // blank. The image path is looser: it ignores the status and falls back to modelLayerPath, so
  // the item with a blank outputPath has /a/layer.png and still cannot be adjusted. A source
  // reference comes back with its spaces, but a blank one counts as none.
  const Case cases[] = {
      {R"({"status":"GENERATED","outputPath":"/a/final.png","sourceRef":" asset://listing-assets/p.png "})", true,
       " asset://listing-assets/p.png ", "/a/final.png"},
      {R"({"status":"QUALITY_FAILED","outputPath":"/a/final.png","modelLayerPath":"/a/layer.png"})", true,
       std::nullopt, "/a/final.png"},
      {R"({"status":"FAILED","outputPath":"/a/final.png"})", false, std::nullopt, "/a/final.png"},
      {R"({"status":"generated","outputPath":"/a/final.png"})", false, std::nullopt, "/a/final.png"},
      {R"({"status":"GENERATED","outputPath":" ","modelLayerPath":"/a/layer.png","sourceRef":"\t"})", false,
       std::nullopt, "/a/layer.png"},
      {R"({"status":"GENERATED","outputPath":"","modelLayerPath":" "})", false, std::nullopt, std::nullopt},
      {R"({"status":"GENERATED","outputPath":null,"modelLayerPath":3,"sourceRef":null})", false, std::nullopt,
       std::nullopt},
      {R"({"status":"GENERATED","sourceRef":5})", false, std::nullopt, std::nullopt},
      {R"(["GENERATED","/a/final.png"])", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const json::Value item = parsed(c.item);
    EXPECT_EQ(is_adjustable_item(item), c.adjustable);
    EXPECT_EQ(item_source_ref(item), c.source_ref);
    EXPECT_EQ(item_image_path(item), c.image_path);
  }
}

TEST(PlanItemAdjustTests, ReviewPassesOnEveryVisionTestAtItsThreshold) {
  // Sits exactly on each limit: 0.85 for the confidence, 65 for the four blend scores and 75 for
  // the total. The limits are therefore inclusive, and one small step down is enough to fail.
  ai_tasks::ReviewedListingImage good;
  good.same_product = true;
  good.product_consistency_confidence = 0.85;
  good.brief_match = good.layout_quality = good.text_safe = true;
  good.grounding_score = good.shadow_contact_score = good.lighting_match_score = good.material_blend_score = 65;
  good.score = 75;
  using Change = std::function<void(ai_tasks::ReviewedListingImage&)>;
  // The two results belong to the second argument of review_passes. Without a photo, the
  // same-product flag and the confidence are left out of the decision; the other tests apply
  // either way.
  struct Case {
    std::string name;
    Change change;
    bool with_photo;
    bool without_photo;
  };
  // Each row after the first changes one value, so a wrong result names the test at fault. 0.8499
  // must fail with a photo, which rules out rounding to 0.85, and a listed issue changes nothing.
  const Case cases[] = {
      {"all at threshold", [](auto&) {}, true, true},
      {"not the same product", [](auto& r) { r.same_product = false; }, false, true},
      {"confidence 0.8499", [](auto& r) { r.product_consistency_confidence = 0.8499; }, false, true},
      {"unexpected text", [](auto& r) { r.unexpected_text = true; }, false, false},
      {"brief missed", [](auto& r) { r.brief_match = false; }, false, false},
      {"poor layout", [](auto& r) { r.layout_quality = false; }, false, false},
      {"text unsafe", [](auto& r) { r.text_safe = false; }, false, false},
      {"grounding 64", [](auto& r) { r.grounding_score = 64; }, false, false},
      {"shadow 64", [](auto& r) { r.shadow_contact_score = 64; }, false, false},
      {"lighting 64", [](auto& r) { r.lighting_match_score = 64; }, false, false},
      {"material 64", [](auto& r) { r.material_blend_score = 64; }, false, false},
      {"score 74", [](auto& r) { r.score = 74; }, false, false},
      {"issues alone decide nothing", [](auto& r) { r.issues = {"商品变形"}; }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each row keeps one change from leaking into the next.
    ai_tasks::ReviewedListingImage review = good;
    c.change(review);
    EXPECT_EQ(review_passes(review, true), c.with_photo);
    EXPECT_EQ(review_passes(review, false), c.without_photo);
  }
}

}  // namespace
}  // namespace lumora::listing_images
