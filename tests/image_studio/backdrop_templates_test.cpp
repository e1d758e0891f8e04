/*
 * Pins how a product's facts and name pick a backdrop category, and which fixed texts a product
 * then receives. backdrop_category is called with small records, so that a case turns on one word
 * or one field. plan_backdrop_templates is called with empty facts, which leaves the product name
 * alone to decide the lists. The category cases rest on the order of the word lists: a match in an
 * earlier list beats one in a later list.
 */
#include "image_studio/backdrop_templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumora::image_studio {
namespace {

ImageStudioFacts facts_of(std::string category, std::vector<std::string> selling_points = {}) {
  ImageStudioFacts facts;
  facts.category = std::move(category);
  facts.selling_points = std::move(selling_points);
  return facts;
}

TEST(BackdropTemplates, CategoryIsTheFirstListWhoseWordOccursAnywhereInTheProfile) {
  struct Case {
    ImageStudioFacts facts;
    std::string product_name;
    BackdropCategory expected;
  };
  const std::vector<Case> cases = {
      {facts_of("鼠标"), "", BackdropCategory::kDigital},
      {facts_of("无线耳机"), "", BackdropCategory::kDigital},
      {facts_of("保温杯"), "", BackdropCategory::kHome},
      // Substrings count, even inside an unrelated word.
      {facts_of("茶几"), "", BackdropCategory::kFood},
      {facts_of("饮水机"), "", BackdropCategory::kFood},
      // Earlier lists win whatever the word's position.
      {facts_of("咖啡杯"), "", BackdropCategory::kHome},
      {facts_of("手机收纳盒"), "", BackdropCategory::kDigital},
      // Words are compared byte for byte.
      {facts_of("u盘"), "", BackdropCategory::kDefault},
      {facts_of("U盘"), "", BackdropCategory::kDigital},
      {facts_of("男装外套"), "", BackdropCategory::kDefault},
      {facts_of("T恤"), "", BackdropCategory::kDefault},
      // The selling points and the product name take part.
      {facts_of("", {"轻巧", "快速充电"}), "", BackdropCategory::kDigital},
      {ImageStudioFacts{}, "儿童围巾", BackdropCategory::kApparel},
      {ImageStudioFacts{}, "", BackdropCategory::kDefault},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backdrop_category(c.facts, c.product_name), c.expected)
        << c.facts.category << " / " << c.product_name;
  }
}

TEST(BackdropTemplates, FunctionAndMaterialAreReadButUsageIsNot) {
  ImageStudioFacts facts;
  facts.usage = "厨房";
  EXPECT_EQ(backdrop_category(facts, ""), BackdropCategory::kDefault);
  // The record is built up and not reset between steps: usage still holds its word here, so the
  // change to kHome comes from the material.
  facts.material = "棉麻床品";
  EXPECT_EQ(backdrop_category(facts, ""), BackdropCategory::kHome);
  // The material still names bedding, and the home list comes before the one with coffee, so the
  // result does not move. The digital word set next does move it, because digital comes before
  // home.
  facts.function = "冲泡咖啡";
  EXPECT_EQ(backdrop_category(facts, ""), BackdropCategory::kHome);
  facts.function = "数码相框";
  EXPECT_EQ(backdrop_category(facts, ""), BackdropCategory::kDigital);
}

TEST(BackdropTemplates, EveryCategoryGivesSixFourAndFourDistinctTexts) {
  // One name for each category; 摆件 matches no list and gets the default texts.
  const std::vector<std::string> products = {"鼠标", "围巾", "收纳盒", "零食", "摆件"};
  std::vector<std::string> first_scenes;
  for (const std::string& product : products) {
    const CategoryBackdrops lists = plan_backdrop_templates(ImageStudioFacts{}, product);
    // An assertion that stops the test, so front() below is not reached with an empty scene list.
    ASSERT_EQ(lists.scene.size(), 6u) << product;
    ASSERT_EQ(lists.selling.size(), 4u) << product;
    ASSERT_EQ(lists.sku.size(), 4u) << product;
    for (const auto* list : {&lists.scene, &lists.selling, &lists.sku}) {
      for (const std::string& text : *list) EXPECT_FALSE(text.empty()) << product;
    }
    first_scenes.push_back(lists.scene.front());
  }
  // Each category has scenes of its own.
  std::sort(first_scenes.begin(), first_scenes.end());
  // unique drops neighbouring repeats only, which is why the sort comes first. It returns end()
  // when all five scenes differ.
  EXPECT_EQ(std::unique(first_scenes.begin(), first_scenes.end()), first_scenes.end());

  const CategoryBackdrops digital = plan_backdrop_templates(ImageStudioFacts{}, "鼠标");
  const CategoryBackdrops fallback = plan_backdrop_templates(ImageStudioFacts{}, "摆件");
  // The SKU texts are shared between the digital and the default lists, unlike the scenes checked
  // above.
  EXPECT_EQ(digital.sku, fallback.sku);
  EXPECT_EQ(digital.scene[1],
            "浅灰色大号办公桌垫铺在木桌上，右侧一支深灰机械键盘的一角与一杯白瓷咖啡，左上侧柔和自然光，视角约为俯视 30 度");
  EXPECT_EQ(fallback.sku[3], "统一浅灰背景，商品四分之三侧面固定机位，光线一致，便于规格并列");
}

}  // namespace
}  // namespace lumora::image_studio
