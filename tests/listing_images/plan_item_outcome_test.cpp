/*
 * Feeds plan items as JSON to read_plan_item_outcome and compares what it returns with an outcome
 * built by hand. The first test reads a full item, the second starts from the defaults and applies
 * the one difference each item should make, and the third looks at real_file alone. The reader
 * takes three inputs: the item, an image number that it passes through, and the assets folder
 * against which the output path is judged.
 */
#include "listing_images/plan_item_outcome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/json/json.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::listing_images {
namespace {

using lumora::testing::TempDir;
using lumora::testing::write_bytes;

// Text that does not parse marks the test as failed and yields a null value, so the caller carries
// on with the failure already recorded.
json::Value parsed(std::string_view text) {
  auto value = json::from_text<json::Value>(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::Value());
}

TEST(PlanItemOutcome, ReadsAFinishedItem) {
  TempDir home;
  const auto assets = home / "listing-assets";
  const auto final_image = assets / "generated" / "draft-1" / "main-01.png";
  std::filesystem::create_directories(final_image.parent_path());
  write_bytes(final_image, "png");
  json::Value item = parsed(R"({
    "outputRef":"asset://listing-assets/generated/draft-1/main-01.png",
    "qualityGate":"PASSED",
    "qualityWarnings":["边缘偏硬", 3, null, "阴影偏弱"],
    "error":"  上次失败  ",
    "generationRoute":"SOURCE_COMPOSITE","renderStrategy":"MODEL_GENERATED",
    "actualModel":"Kwai-Kolors/Kolors","backgroundModel":"other",
    "qualityScore":150,
    "qualityChecks":{"sameProduct":true,"consistencyConfidence":1,"unexpectedText":false,"textSafe":true,
                     "layoutQuality":true,"reviewedLayer":"FINAL_COMPOSITE"}
  })");
  // Added after parsing because the temporary folder is known only at run time.
  item["outputPath"] = json::Value(final_image.string());

  ListingPlanItemOutcome expected;
  expected.output_ref = "asset://listing-assets/generated/draft-1/main-01.png";
  expected.output_path = final_image.string();
  expected.real_file = true;
  expected.quality_gate = "PASSED";
  // Entries that are not text, here 3 and null, are dropped; the rest keep their order, and the
  // error comes last with its spaces untouched.
  expected.issues = {"边缘偏硬", "阴影偏弱", "  上次失败  "};
  // generationRoute wins over renderStrategy, as actualModel does over backgroundModel.
  expected.generation_route = "SOURCE_COMPOSITE";
  expected.actual_model = "Kwai-Kolors/Kolors";
  expected.same_product = true;
  // The item holds the integer 1, which is accepted as a confidence.
  expected.consistency_confidence = 1.0;
  expected.text_safe = true;
  expected.layout_quality = true;
  // The stored 150 is cut to 100.
  expected.quality_score = 100;
  expected.image_number = 4;
  EXPECT_EQ(read_plan_item_outcome(item, 4, assets), expected);
}

TEST(PlanItemOutcome, MissingOrMistypedKeysTakeTheirDefaults) {
  const ListingPlanItemOutcome defaults = [] {
    ListingPlanItemOutcome outcome;
    outcome.image_number = 2;
    return outcome;
  }();
  // Pins two defaults by value. The cases below compare against a default-built outcome and would
  // not notice if these changed.
  EXPECT_EQ(defaults.quality_gate, "FAILED");
  EXPECT_EQ(defaults.generation_route, "UNKNOWN");
  using Change = std::function<void(ListingPlanItemOutcome&)>;
  // change receives a copy of the defaults and sets just what the item should alter; an empty
  // change means the item is read as if the keys were missing.
  struct Case {
    std::string item;
    Change change;
  };
  // Types are strict: a score of -1, 80.0 or "80" is dropped while the integer 80 is kept, a
  // textSafe of 1 is not true, and an error of blanks adds no issue. An item that is a list or
  // null gives plain defaults.
  const Case cases[] = {
      {R"({})", [](auto&) {}},
      {R"([1,2])", [](auto&) {}},
      {R"(null)", [](auto&) {}},
      {R"({"outputRef":7,"outputPath":null,"qualityGate":false,"qualityWarnings":"一条","error":" \u3000"})",
       [](auto&) {}},
      {R"({"error":"失败"})", [](auto& o) { o.issues = {"失败"}; }},
      // The first key present decides, even when its value is no text.
      {R"({"generationRoute":null,"renderStrategy":"MODEL_GENERATED"})", [](auto&) {}},
      {R"({"renderStrategy":"MODEL_GENERATED","preservationMode":"SOURCE_COMPOSITE"})",
       [](auto& o) { o.generation_route = "MODEL_GENERATED"; }},
      {R"({"preservationMode":"UNCONTROLLED_REFERENCE_EDIT"})",
       [](auto& o) { o.generation_route = "UNCONTROLLED_REFERENCE_EDIT"; }},
      {R"({"actualModel":5,"backgroundModel":"kolors"})", [](auto&) {}},
      {R"({"backgroundModel":"kolors"})", [](auto& o) { o.actual_model = "kolors"; }},
      {R"({"qualityScore":-1})", [](auto&) {}},
      {R"({"qualityScore":80.0})", [](auto&) {}},
      {R"({"qualityScore":"80"})", [](auto&) {}},
      {R"({"qualityScore":80})", [](auto& o) { o.quality_score = 80; }},
      {R"({"qualityChecks":"PASSED"})", [](auto&) {}},
      {R"({"qualityChecks":{"sameProduct":"FACTS_ONLY","consistencyConfidence":"0.9","textSafe":1}})", [](auto&) {}},
      {R"({"qualityChecks":{"sameProduct":false,"consistencyConfidence":0.86,"unexpectedText":true}})",
       [](auto& o) {
         o.same_product = false;
         o.consistency_confidence = 0.86;
         o.unexpected_text = true;
       }},
  };
  TempDir home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    ListingPlanItemOutcome expected = defaults;
    c.change(expected);
    EXPECT_EQ(read_plan_item_outcome(parsed(c.item), 2, home.path()), expected);
  }
}

TEST(PlanItemOutcome, RealFileOnlyInsideListingAssets) {
  TempDir home;
  const auto assets = home / "listing-assets";
  std::filesystem::create_directories(assets / "generated");
  std::filesystem::create_directories(home / "listing-assets2");
  write_bytes(assets / "generated" / "inside.png", "png");
  write_bytes(home / "listing-assets2" / "sibling.png", "png");
  write_bytes(home / "outside.png", "png");
  // One link leads out of the folder and one stays inside, so the pair shows that the target of a
  // link decides, not where the link lies.
  std::filesystem::create_symlink(home / "outside.png", assets / "generated" / "link-out.png");
  std::filesystem::create_symlink(assets / "generated" / "inside.png", assets / "generated" / "link-in.png");
  // An absolute path may contain ".." if it ends up inside, but a relative one with ".." is
  // refused even then. For a path from another home, the part after listing-assets is looked up in
  // the present folder: generated/inside.png is found, while generated/../../outside.png would
  // reach the existing outside.png and is refused.
  const std::pair<std::string, bool> cases[] = {
      {(assets / "generated" / "inside.png").string(), true},
      {(assets / "generated" / ".." / "generated" / "inside.png").string(), true},
      {(assets / "generated" / "link-in.png").string(), true},
      {(assets / "generated" / "link-out.png").string(), false},
      {(home / "listing-assets2" / "sibling.png").string(), false},
      {(assets / ".." / "listing-assets2" / "sibling.png").string(), false},
      {(home / "outside.png").string(), false},
      {(assets / "generated" / "missing.png").string(), false},
      {(assets / "generated").string(), false},
      {assets.string(), false},
      {"", false},
      {"   ", false},
      // Stored relative to the folder, or whole by a home that stood elsewhere.
      {"generated/inside.png", true},
      {"generated/link-out.png", false},
      {"generated/../generated/inside.png", false},
      {"/home/earlier/listing-assets/generated/inside.png", true},
      {"/home/earlier/listing-assets/generated/../../outside.png", false},
  };
  for (const auto& [path, real] : cases) {
    json::Value item = json::Value::object({{"outputPath", path}});
    EXPECT_EQ(read_plan_item_outcome(item, 1, assets).real_file, real) << path;
  }
  // A listing-assets folder that does not exist holds nothing.
  json::Value item = json::Value::object({{"outputPath", (assets / "generated" / "inside.png").string()}});
  // The file itself exists and counted as real above; the folder argument alone makes the
  // difference.
  EXPECT_FALSE(read_plan_item_outcome(item, 1, home / "no-such-folder").real_file);
}

}  // namespace
}  // namespace lumora::listing_images
