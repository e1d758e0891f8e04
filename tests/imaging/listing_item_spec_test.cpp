/*
 * Pins down how a plan item in JSON turns into the settings for one listing image. Most tests are
 * tables: each row's text is parsed, handed to the reader and compared with the expected result.
 * Single fields fall back to their default when the value has the wrong type or range, while the
 * arrays for dimensions and text regions are taken whole or dropped whole. The last test covers
 * the separate rule for which status may start a sample.
 */
#include "imaging/listing_item_spec.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "common/text.h"

namespace lumora::imaging {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Text that does not
// parse is recorded as a failure, and the conversion then goes on with a default Value.
ListingImageItem from_text(std::string_view text) {
  auto value = json::from_text<json::Value>(text);
  EXPECT_TRUE(value.has_value()) << text;
  return listing_image_job_from_plan_item(value.value_or(json::Value()));
}

TEST(ListingImageItemFromPlanItem, DefaultsForAnEmptyOrForeignValue) {
  const ListingImageItem defaults;
  // The bare string "detail" must not be taken for a kind: as a kind it would select the
  // detail_hero layout, and the item would no longer equal the defaults.
  for (std::string_view text : {"{}", "[]", "null", "\"detail\"", "12"}) EXPECT_EQ(from_text(text), defaults) << text;
  EXPECT_EQ(defaults.kind, "image");
  EXPECT_EQ(defaults.index, 1U);
  EXPECT_EQ(defaults.width, 800U);
  EXPECT_EQ(defaults.height, 800U);
  EXPECT_EQ(defaults.background_prompt, kDefaultBackgroundPrompt);
  EXPECT_EQ(defaults.layout_template, "hero_bottom");
  EXPECT_FALSE(defaults.source_ref.has_value());
  EXPECT_FALSE(defaults.preserve_source_pixels);
  // Characters and bytes are counted separately because the text is UTF-8. 102 characters in 298
  // bytes fits 98 characters of three bytes and 4 of one byte.
  EXPECT_EQ(char_count(kDefaultBackgroundPrompt), 102U);
  EXPECT_EQ(kDefaultBackgroundPrompt.size(), 298U);
}

TEST(ListingImageItemFromPlanItem, KeyRules) {
  // One JSON item and the fields it should affect. The check sees the whole converted item, so a
  // row can test several fields at once.
  struct Case {
    std::string item;
    std::function<void(const ListingImageItem&)> check;
  };
  // A few rows need care. The headline is trimmed and then cut from 25 characters to 18, while
  // prompt keeps its spaces. 1024.0 is not accepted as a whole number, and 4294967296 is 2^32, one
  // more than 32 bits hold, so both give 800. A layoutTemplate that is present wins even when it
  // is null, so the other spelling is not consulted.
  const Case cases[] = {
      {R"({"sourceRef":""})", [](const auto& s) { EXPECT_EQ(s.source_ref, ""); EXPECT_TRUE(s.preserve_source_pixels); }},
      {R"({"sourceRef":"a.png","preserveSourcePixels":false})", [](const auto& s) { EXPECT_FALSE(s.preserve_source_pixels); }},
      {R"({"preserveSourcePixels":"true"})", [](const auto& s) { EXPECT_FALSE(s.preserve_source_pixels); }},
      {R"({"backgroundPrompt":" \u3000\t"})", [](const auto& s) { EXPECT_EQ(s.background_prompt, kDefaultBackgroundPrompt); }},
      {R"({"backgroundPrompt":"  木桌  "})", [](const auto& s) { EXPECT_EQ(s.background_prompt, "  木桌  "); }},
      {R"({"headline":"  一二三四五六七八九十一二三四五六七八九十一二三四五"})",
       [](const auto& s) { EXPECT_EQ(s.headline, "一二三四五六七八九十一二三四五六七八"); }},
      {R"({"supportingCopy":" abc "})", [](const auto& s) { EXPECT_EQ(s.supporting_copy, "abc"); }},
      {R"({"width":1024.0,"height":-5})", [](const auto& s) { EXPECT_EQ(s.width, 800U); EXPECT_EQ(s.height, 800U); }},
      {R"({"width":1200})", [](const auto& s) { EXPECT_EQ(s.width, 1200U); EXPECT_EQ(s.height, 800U); }},
      {R"({"width":4294967296})", [](const auto& s) { EXPECT_EQ(s.width, 800U); }},
      {R"({"index":3,"kind":"scene","prompt":" p "})",
       [](const auto& s) { EXPECT_EQ(s.index, 3U); EXPECT_EQ(s.kind, "scene"); EXPECT_EQ(s.prompt, " p "); }},
      {R"({"index":2.0})", [](const auto& s) { EXPECT_EQ(s.index, 1U); }},
      {R"({"kind":"detail"})", [](const auto& s) { EXPECT_EQ(s.layout_template, "detail_hero"); }},
      {R"({"kind":"Detail"})", [](const auto& s) { EXPECT_EQ(s.layout_template, "hero_bottom"); }},
      {R"({"layoutTemplate":null,"layout_template":"dimension_diagram"})",
       [](const auto& s) { EXPECT_EQ(s.layout_template, "hero_bottom"); }},
      {R"({"layout_template":"feature_left"})", [](const auto& s) { EXPECT_EQ(s.layout_template, "feature_left"); }},
      {R"({"layoutTemplate":""})", [](const auto& s) { EXPECT_EQ(s.layout_template, ""); }},
      {R"({"dimensions":[{"axis":"长","value":"30","unit":"cm"},["高","5","mm"]]})",
       [](const auto& s) {
         // An entry may be an object or an array in the order axis, value, unit. In the next row
         // the number 30 in place of a string drops the good first entry too.
         EXPECT_EQ(s.dimensions, (std::vector<ListingDimension>{{"长", "30", "cm"}, {"高", "5", "mm"}}));
       }},
      {R"({"dimensions":[{"axis":"长","value":"30","unit":"cm"},{"axis":"宽","value":30,"unit":"cm"}]})",
       [](const auto& s) { EXPECT_TRUE(s.dimensions.empty()); }},
      {R"({"dimensions":{"axis":"长"}})", [](const auto& s) { EXPECT_TRUE(s.dimensions.empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    c.check(from_text(c.item));
  }
}

TEST(ListingImageItemSourceTextRegions, WholeArrayOrNothing) {
  const ListingSourceTextRegion placed{10, 20, 300, 400, kSourceProductPixels};
  struct Case {
    std::string item;
    std::vector<ListingSourceTextRegion> regions;
  };
  // Several rows put a good region before a bad one, or spoil a single field. A negative x, a
  // fraction or a missing source must empty the result, not just skip that entry.
  const Case cases[] = {
      {R"({"sourceTextRegions":[{"x":10,"y":20,"width":300,"height":400,"source":"SOURCE_PRODUCT_PIXELS"},)"
       R"([0,0,1,1,"logo"]]})",
       {placed, {0, 0, 1, 1, "logo"}}},
      {R"({"sourceTextRegions":[{"x":10,"y":20,"width":300,"height":400,"source":"SOURCE_PRODUCT_PIXELS"},)"
       R"({"x":-1,"y":0,"width":1,"height":1,"source":"x"}]})",
       {}},
      {R"({"sourceTextRegions":[{"x":10,"y":20,"width":300,"height":400}]})", {}},
      {R"({"sourceTextRegions":[{"x":1.5,"y":0,"width":1,"height":1,"source":"x"}]})", {}},
      {R"({"sourceTextRegions":{"x":10,"y":20,"width":300,"height":400,"source":"x"}})", {}},
      {R"({"sourceTextRegions":null})", {}},
      {R"({"sourceTextRegions":[]})", {}},
      {R"({})", {}},
      {R"([{"x":10}])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    auto value = json::from_text<json::Value>(c.item);
    ASSERT_TRUE(value.has_value());
    // The reader gets the parsed value directly, so the row with an array at the root tests its
    // own handling of a value that is not an object.
    EXPECT_EQ(read_source_text_regions(*value), c.regions);
  }
}

TEST(ListingImageItemSampleStage, OnlyAReadyStrategyOrABlockedSampleMayStart) {
  const std::pair<std::string_view, bool> cases[] = {
      {"STRATEGY_READY", true},   {"SAMPLE_BLOCKED", true},  {"strategy_ready", false}, {"Sample_Blocked", false},
      {" STRATEGY_READY", false}, {"DRAFT", false},          {"SAMPLE_READY", false},   {"READY_FOR_REVIEW", false},
      {"", false},
  };
  // The match is exact: lower case or a leading space is enough to be turned away.
  for (const auto& [status, allowed] : cases) EXPECT_EQ(sample_stage_allowed(status), allowed) << status;
}

}  // namespace
}  // namespace lumora::imaging
