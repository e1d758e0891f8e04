/*
 * Pins the JSON plan that the listing planner builds: which template, size, headline, copy,
 * strategy and status the main, scene and detail items get for a given input. The plan tests start
 * from plan_input, change the fields they care about, build through build_listing_image_plan or
 * build_listing_strategy, and mostly compare one key across all items with texts_of. Some long
 * prompts are compared with golden files in the test data directory. The last test covers
 * build_fact_supplement, which yields plain text instead of a plan. The tests share no state and
 * can run in any order.
 */
#include "listing/listing_image_plan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lumora::listing {
namespace {

using ai_tasks::GeneratedListingImageBrief;

// Binary mode keeps the line endings of the file as they are, so the comparison is byte for byte.
// A file that cannot be opened yields an empty string, which then shows up as a mismatch with the
// prompt.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(LUMORA_TEST_DATA_DIR) + "/listing/golden/" + name + ".txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts are passed on unclamped, so a test can ask for negative ones. Selling points, briefs,
// source images, fact texts and image requests stay at their defaults; a test that depends on them
// has to set them.
ListingImagePlanInput plan_input(std::int64_t main_count, std::int64_t detail_count) {
  ListingImagePlanInput input;
  input.product_name = "Acme 牙刷";
  input.category = "个护";
  input.platform = "淘宝";
  input.main_image_count = main_count;
  input.detail_image_count = detail_count;
  input.image_style = "高级电商摄影、主体真实、排版清晰";
  return input;
}

// Each item must hold a string under the key, since the result of find is dereferenced unchecked.
// The texts come in plan order, so position i of an expected list is item i of the plan.
std::vector<std::string> texts_of(const json::Value& plan, std::string_view key) {
  std::vector<std::string> texts;
  for (const json::Value& item : plan.as_array()) texts.push_back(item.find(key)->as_string());
  return texts;
}

TEST(ListingImagePlanTest, TemplatesFollowCountsAndTheDimensionScreenPosition) {
  struct Case {
    std::int64_t main_count, detail_count;
    std::vector<std::string> templates;
  };
  // A main count of 0 or -3 still gives one hero item, while a detail count of 0 or -1 gives no
  // detail items. The dimension screen closes the details for 1, 3 and 4 of them but stays fourth
  // when there are 7, so the last three take the assurance and editorial templates. The sixth main
  // image repeats the template of the fifth.
  const std::vector<Case> cases = {
      {0, 0, {"hero_minimal"}},
      {-3, -1, {"hero_minimal"}},
      {6, 0, {"hero_minimal", "feature_focus", "scene_caption", "feature_closeup", "editorial_bottom", "editorial_bottom"}},
      {1, 1, {"hero_minimal", "dimension_diagram"}},
      {1, 3, {"hero_minimal", "detail_opening", "detail_feature", "dimension_diagram"}},
      {1, 4, {"hero_minimal", "detail_opening", "detail_feature", "detail_scene", "dimension_diagram"}},
      {1, 7, {"hero_minimal", "detail_opening", "detail_feature", "detail_scene", "dimension_diagram",
              "detail_assurance", "detail_editorial", "detail_editorial"}},
  };
  for (const Case& c : cases) {
    json::Value plan = build_listing_image_plan(plan_input(c.main_count, c.detail_count));
    EXPECT_EQ(texts_of(plan, "layoutTemplate"), c.templates) << c.main_count << "/" << c.detail_count;
  }
}

TEST(ListingImagePlanTest, PlatformChoosesSizes) {
  // The name is matched without regard to case or outer spaces. When a text names two platforms,
  // 小红书 wins over 抖音 even though it stands second, and an empty platform falls back to the 800:800
  // and 750:1000 sizes.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"  XiaoHongShu ", "1242:1660", "1242:1660"},
      {"抖音 小红书", "1242:1660", "1242:1660"},
      {"DouYin", "1080:1080", "1080:1440"},
      {"", "800:800", "750:1000"},
  };
  for (const auto& [platform, main_ratio, detail_ratio] : cases) {
    ListingImagePlanInput input = plan_input(1, 1);
    input.platform = platform;
    json::Value plan = build_listing_image_plan(input);
    EXPECT_EQ(texts_of(plan, "aspectRatio"), (std::vector<std::string>{main_ratio, detail_ratio})) << platform;
    // The item repeats the platform exactly as given, outer spaces and capitals included; only the
    // choice of size ignores them.
    EXPECT_EQ(*plan.as_array()[0].find("platform"), json::Value(platform));
  }
}

TEST(ListingImagePlanTest, SellingPointsAndBriefsFillHeadlinesAndCopy) {
  ListingImagePlanInput input = plan_input(5, 5);
  // Fewer selling points than images, so the copy has to wrap around: the fourth main image gets 一
  // again.
  input.selling_points = {"一", "二", "三"};
  GeneratedListingImageBrief second;
  // The upper-case kind still has to match the main items.
  second.kind = "MAIN";
  second.index = 2;
  second.headline = "第一份";
  // Same kind and index as the brief before it; the first of the two in the list wins, so 第二份 must
  // not appear.
  GeneratedListingImageBrief shadowed = second;
  shadowed.headline = "第二份";
  // This brief matches the first detail item but has no headline. The empty headline is used as it
  // stands, instead of falling back to the selling point.
  GeneratedListingImageBrief empty_detail;
  empty_detail.kind = "detail";
  empty_detail.index = 1;
  // Item numbers start at 1, so a brief with index 0 matches nothing.
  GeneratedListingImageBrief zero;
  zero.kind = "main";
  zero.index = 0;
  zero.headline = "不该出现";
  input.image_briefs = {zero, second, shadowed, empty_detail};
  json::Value plan = build_listing_image_plan(input);
  // Main and detail items each start over at the first selling point. The dimension screen, fourth
  // of the details, shows its own request for measurements but still uses up a position: the fifth
  // detail takes (5 - 1) % 3 = 1, which is 二.
  EXPECT_EQ(texts_of(plan, "supportingCopy"),
            (std::vector<std::string>{"一", "二", "三", "一", "二", "一", "二", "三", "请先补充并确认长、宽、高及单位", "二"}));
  // Without a brief, main items share one fixed headline, while ordinary detail items use their
  // selling point as the headline too.
  EXPECT_EQ(texts_of(plan, "headline"),
            (std::vector<std::string>{"商品实拍展示", "第一份", "商品实拍展示", "商品实拍展示", "商品实拍展示", "", "二",
                                      "三", "真实尺寸 一目了然", "二"}));

  // With no selling points at all, headline and copy come from fixed texts.
  json::Value bare = build_listing_image_plan(plan_input(1, 2));
  EXPECT_EQ(texts_of(bare, "supportingCopy")[0], "真实主体 · 清晰细节");
  EXPECT_EQ(texts_of(bare, "headline")[1], "产品说明与使用场景");
  EXPECT_EQ(texts_of(bare, "supportingCopy")[1], "产品说明与使用场景");
}

TEST(ListingImagePlanTest, SourceImagesDecideStrategyAndDimensionScreenExtras) {
  ListingImagePlanInput input = plan_input(1, 2);
  json::Value without = build_listing_image_plan(input);
  // Without a source image this holds for the dimension screen as well: nothing can be composited,
  // so it is model generated like the others.
  for (const json::Value& item : without.as_array()) {
    EXPECT_TRUE(item.find("sourceRef")->is_null());
    EXPECT_TRUE(item.find("backgroundPrompt")->is_null());
    EXPECT_EQ(*item.find("renderStrategy"), json::Value("MODEL_GENERATED"));
    EXPECT_EQ(*item.find("preserveSourcePixels"), json::Value(false));
    EXPECT_NE(item.find("prompt")->as_string().find("没有参考图片时"), std::string::npos);
  }
  // no usable facts: the dimension screen waits for the seller, the rest does not
  EXPECT_EQ(texts_of(without, "status"), (std::vector<std::string>{"NOT_REQUESTED", "NOT_REQUESTED", "HUMAN_FACTS_REQUIRED"}));

  // Only the first of the two images is used as the source of every item.
  input.source_images = {"asset://listing-assets/a.jpg", "asset://listing-assets/b.jpg"};
  // The measurements are read out of free text: 120x80x40mm becomes three dimensions and the copy
  // 120×80×40 mm.
  input.fact_texts = {"尺寸：120x80x40mm"};
  json::Value with = build_listing_image_plan(input);
  EXPECT_EQ(texts_of(with, "renderStrategy"),
            (std::vector<std::string>{"CONTROLLED_REFERENCE_EDIT", "CONTROLLED_REFERENCE_EDIT", "SOURCE_COMPOSITE"}));
  EXPECT_EQ(texts_of(with, "sourceRef"), std::vector<std::string>(3, "asset://listing-assets/a.jpg"));
  const json::Value& dimension = with.as_array()[2];
  EXPECT_EQ(*dimension.find("preserveSourcePixels"), json::Value(true));
  EXPECT_TRUE(dimension.find("backgroundPrompt")->is_string());
  EXPECT_EQ(*dimension.find("supportingCopy"), json::Value("120×80×40 mm"));
  EXPECT_EQ(dimension.find("dimensions")->as_array().size(), 3u);
  EXPECT_EQ(texts_of(with, "status"), std::vector<std::string>(3, "NOT_REQUESTED"));

  // Withholding the facts blocks both detail items but not the main one. The dimensions already
  // read stay in the item; only its status changes.
  input.detail_facts_allowed = false;
  json::Value withheld = build_listing_image_plan(input);
  EXPECT_EQ(texts_of(withheld, "status"),
            (std::vector<std::string>{"NOT_REQUESTED", "HUMAN_FACTS_REQUIRED", "HUMAN_FACTS_REQUIRED"}));
  EXPECT_EQ(withheld.as_array()[2].find("dimensions")->as_array().size(), 3u);
}

TEST(ListingImagePlanTest, ItemsCarryExactlyTheirKeysAndGoldenPrompts) {
  ListingImagePlanInput input = plan_input(1, 1);
  input.platform = "小红书";
  input.selling_points = {"声波清洁"};
  input.source_images = {"asset://listing-assets/a.jpg"};
  input.fact_texts = {"尺寸：120x80x40mm"};
  json::Value plan = build_listing_image_plan(input);
  const json::Value& main = plan.as_array()[0];
  const json::Value& detail = plan.as_array()[1];
  std::vector<std::string> main_keys, detail_keys;
  // The expected list is in alphabetical order, so it relies on the object being walked in key
  // order.
  for (const auto& [key, value] : main.as_object()) main_keys.push_back(key);
  for (const auto& [key, value] : detail.as_object()) detail_keys.push_back(key);
  EXPECT_EQ(main_keys, (std::vector<std::string>{"aspectRatio", "backgroundPrompt", "headline", "height", "index", "kind",
                                                 "layoutTemplate", "outputRef", "platform", "preserveSourcePixels", "prompt",
                                                 "renderStrategy", "required", "sourceRef", "status", "supportingCopy",
                                                 "width"}));
  // One more than the 17 keys of the main item: the dimension screen also carries its dimensions.
  EXPECT_EQ(detail_keys.size(), 18u);
  EXPECT_EQ(*main.find("width"), json::Value(1242));
  EXPECT_EQ(main.find("prompt")->as_string(), golden("main_prompt"));
  EXPECT_EQ(detail.find("prompt")->as_string(), golden("dimension_prompt"));
  EXPECT_EQ(detail.find("backgroundPrompt")->as_string(), golden("dimension_background_prompt"));
}

TEST(ListingImagePlanTest, SceneItemsGoBeforeTheFirstDetailItem) {
  ListingImagePlanInput input = plan_input(2, 4);
  input.selling_points = {"一", "二", "三"};
  json::Value plain = build_listing_image_plan(input);
  // With no scenes requested, the strategy is exactly the plain plan.
  EXPECT_EQ(build_listing_strategy(input, 0), plain);

  json::Value plan = build_listing_strategy(input, 5);
  std::vector<std::string> order;
  for (const json::Value& item : plan.as_array()) {
    order.push_back(item.find("kind")->as_string() + std::to_string(item.find("index")->as_unsigned()));
  }
  // Scene items are numbered from 1 on their own and leave the numbers of the main and detail
  // items unchanged.
  EXPECT_EQ(order, (std::vector<std::string>{"main1", "main2", "scene1", "scene2", "scene3", "scene4", "scene5", "detail1",
                                             "detail2", "detail3", "detail4"}));
  const json::Value& first_scene = plan.as_array()[2];
  EXPECT_EQ(*first_scene.find("layoutTemplate"), json::Value("scene_caption"));
  EXPECT_EQ(*first_scene.find("headline"), json::Value("真实场景 自然融入"));
  // A scene prompt is a scene sentence put in front of the first main item's prompt, so a change
  // to the main prompt shows up here too.
  EXPECT_EQ(first_scene.find("prompt")->as_string(),
            "Acme 牙刷 场景图第1张。重点呈现真实使用环境与自然光影，商品仍是唯一视觉主体。" +
                plain.as_array()[0].find("prompt")->as_string());
  // Positions 2 to 6 are the five scenes after the two main items; they cycle through the three
  // selling points from the start.
  std::vector<std::string> copies = texts_of(plan, "supportingCopy");
  EXPECT_EQ(std::vector<std::string>(copies.begin() + 2, copies.begin() + 7),
            (std::vector<std::string>{"一", "二", "三", "一", "二"}));

  // With no detail item to go in front of, the scenes are added at the end.
  ListingImagePlanInput no_details = plan_input(1, 0);
  json::Value appended = build_listing_strategy(no_details, 2);
  EXPECT_EQ(texts_of(appended, "kind"), (std::vector<std::string>{"main", "scene", "scene"}));
  EXPECT_EQ(texts_of(appended, "supportingCopy")[1], "贴近日常使用场景");
}

// Each requested image is made by the item that carries its id: the
// detail screens follow the requests' usages (a dimension screen only for
// the image asking for dimensions, wherever it stands).
TEST(ListingImagePlanTest, RequestedImagesNameTheirItemsAndPickTheirScreens) {
  // The counts here and the scene count passed below agree with the requests by kind: one main,
  // four details and one scene.
  ListingImagePlanInput input = plan_input(1, 4);
  input.fact_texts = {"尺寸：120x80x40mm"};
  input.source_images = {"asset://listing-assets/photo.png"};
  auto request = [](std::string id, std::uint32_t number, std::string kind, std::string usage) {
    return ListingImageRequest{std::move(id), number, std::move(kind), std::move(usage)};
  };
  input.image_requests = {request("i-1", 1, "main", "main"),      request("i-2", 2, "detail", "feature"),
                          request("i-3", 3, "scene", "scene"),    request("i-4", 4, "detail", "dimension"),
                          request("i-5", 5, "detail", "comparison"), request("i-6", 6, "detail", "steps")};
  const json::Value plan = build_listing_strategy(input, 1);
  std::vector<std::string> made;
  for (const json::Value& item : plan.as_array()) {
    made.push_back(item.find(kRequestedImageIdKey)->as_string() + ":" +
                   std::to_string(item.find(kRequestedImageNumberKey)->as_unsigned()) + " " +
                   item.find("kind")->as_string() + " " + item.find("layoutTemplate")->as_string() + " " +
                   item.find("status")->as_string());
  }
  // The plan keeps its order of main, scene, detail, so i-3 comes before i-2, yet each item keeps
  // the id and number of its own request.
  EXPECT_EQ(made, (std::vector<std::string>{
                      "i-1:1 main hero_minimal NOT_REQUESTED",
                      "i-3:3 scene scene_caption NOT_REQUESTED",
                      "i-2:2 detail detail_feature NOT_REQUESTED",
                      "i-4:4 detail dimension_diagram NOT_REQUESTED",
                      "i-5:5 detail detail_editorial NOT_REQUESTED",
                      "i-6:6 detail detail_scene NOT_REQUESTED",
                  }));
  EXPECT_EQ(*plan.as_array()[3].find("renderStrategy"), json::Value("SOURCE_COMPOSITE"));

  // Without a dimension request no screen is a dimension screen.
  input.image_requests = {request("i-1", 1, "main", "main"), request("i-2", 2, "detail", "steps"),
                          request("i-3", 3, "detail", "other"), request("i-4", 4, "detail", "other"),
                          request("i-5", 5, "detail", "other")};
  // The usage steps picks detail_scene wherever it stands, while other goes by position: second
  // gets feature, third gets scene, and fourth gets assurance where a plan made from counts alone
  // would put the dimension screen.
  EXPECT_EQ(texts_of(build_listing_strategy(input, 0), "layoutTemplate"),
            (std::vector<std::string>{"hero_minimal", "detail_scene", "detail_feature", "detail_scene",
                                      "detail_assurance"}));
}

TEST(ListingImagePlanTest, TemplateDescriptionLines) {
  // The fields are filled by position. An empty category becomes 待补充, but an audience of two
  // spaces is printed as it is, and blank planning notes add no section.
  FactSupplementInput input{"Acme 牙刷", "", "  ", "亲切", {"甲厂", "乙厂"}, json::Value(json::Array{}), "  "};
  EXPECT_EQ(build_fact_supplement(input),
            "【商品介绍】Acme 牙刷\n品类：待补充\n适用人群：  \n厂家：甲厂、乙厂\n规格：0 个规格\n\n【内容风格】亲切。\n"
            "【购买须知】请以页面展示的规格、库存和平台审核结果为准。");
  input.manufacturers.clear();
  // Variants that are an object and not an array have no count, so the text says they are still to
  // be supplied; the empty array above counted as 0.
  input.variants = json::Value::object({{"a", 1}});
  input.tone = "";
  // The notes are trimmed before they are added as a last section.
  input.planning_notes = " 附带说明 ";
  EXPECT_EQ(build_fact_supplement(input),
            "【商品介绍】Acme 牙刷\n品类：待补充\n适用人群：  \n厂家：待补充\n规格：规格待补充\n\n【内容风格】。\n"
            "【购买须知】请以页面展示的规格、库存和平台审核结果为准。\n【补充说明】附带说明");
}

}  // namespace
}  // namespace lumora::listing
