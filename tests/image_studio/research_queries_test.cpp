/*
 * Checks how product facts turn into search queries and appearance terms, and how a seller's
 * stored references for one angle are taken out again. Facts go in through facts_of and results
 * are compared whole, so a change in order, trimming or length limits shows up as a failure. The
 * removal helpers edit plain vectors in place, and the test looks at what is left and in which
 * order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_studio/reference_research.h"
#include "image_studio/seller_references.h"

namespace lumora::image_studio {
namespace {

using Texts = std::vector<std::string>;

ImageStudioFacts facts_of(std::string name, std::string brand, std::string model, std::string colour = "",
                          Texts components = {}) {
  ImageStudioFacts facts;
  facts.product_name = std::move(name);
  facts.brand = std::move(brand);
  facts.model = std::move(model);
  facts.color = std::move(colour);
  facts.components = std::move(components);
  return facts;
}

TEST(ResearchQueriesTest, KeywordsAreBuiltSortedAndShortOnesDropped) {
  struct Case {
    std::string name;
    ImageStudioFacts facts;
    Texts queries;
  };
  // The expected lists are in UTF-8 byte order: Latin letters come before Chinese characters, so
  // "Acme ..." precedes "鼠标 ...", and 京 (E4) precedes 多 (E5). The 多角度 query uses the bare product
  // name, the other fixed ones the base that carries the brand.
  const std::vector<Case> cases = {
      {"colour only: empty base, leading spaces, the bare colour dropped",
       facts_of("", "", "", "黑色"),
       {" 京东 商品图", " 多角度 实拍图", " 官方 产品图", " 拆解 内部结构", " 背面 侧面 实拍", " 黑色 详情图"}},
      {"brand and model before a name without the brand",
       facts_of("Mouse M3", " Acme ", " M3 "),
       {"Acme M3 Mouse M3 京东 商品图", "Acme M3 Mouse M3 官方 产品图", "Acme M3 Mouse M3 拆解 内部结构",
        "Acme M3 Mouse M3 背面 侧面 实拍", "Mouse M3 多角度 实拍图"}},
      {"a name that holds the brand in another case is the base",
       facts_of("Acme Mouse M3", "ACME", "M3"),
       {"Acme Mouse M3 京东 商品图", "Acme Mouse M3 多角度 实拍图", "Acme Mouse M3 官方 产品图",
        "Acme Mouse M3 拆解 内部结构", "Acme Mouse M3 背面 侧面 实拍"}},
      {"brand without model",
       facts_of("鼠标", "Acme", "", "", {"滚轮"}),
       {"Acme 鼠标 京东 商品图", "Acme 鼠标 官方 产品图", "Acme 鼠标 拆解 内部结构", "Acme 鼠标 滚轮",
        "Acme 鼠标 滚轮 详情图", "Acme 鼠标 背面 侧面 实拍", "鼠标 多角度 实拍图"}},
  };
  for (const Case& c : cases) EXPECT_EQ(research_queries(c.facts, c.facts.product_name), c.queries) << c.name;

  // The category stands in for a blank name.
  ImageStudioFacts by_category = facts_of(" ", "", "");
  by_category.category = " 鼠标 ";
  EXPECT_EQ(research_queries(by_category, " ").front(), "鼠标 京东 商品图");
}

TEST(ResearchQueriesTest, AppearanceTermsAndShortQueries) {
  // At most three colour parts are taken, so 蓝色, the fourth, is lost while both components still
  // follow.
  EXPECT_EQ(research_appearance_terms(facts_of("", "", "", "黑色/白色，灰色、蓝色", {"滚轮", "侧键"})),
            (Texts{"黑色", "白色", "灰色", "滚轮"}));
  // The seven-character colour and the eight-character component are dropped as too long; 红 is
  // kept once although it comes twice as a colour and again as a component.
  EXPECT_EQ(research_appearance_terms(facts_of("", "", "", "深空灰色七个字 + 红 + 红 |＋", {"超长的组件名称啊", "红", "滚轮"})),
            (Texts{"红", "滚轮"}));
  EXPECT_EQ(research_appearance_terms(facts_of("", "", "", "a,b c|d", {"e"})), (Texts{"a", "b", "c", "e"}));

  Texts queries = {" ab ", "a b c", "a b c d", "ab\u3000c", "\u3000", "", "abcd"};
  drop_short_queries(queries);
  EXPECT_EQ(queries, (Texts{"a b c d", "ab\u3000c", "abcd"}));
}

TEST(SellerReferenceHelpersTest, DropHelpersRemoveOnlyTheSellersOwnOfThatAngle) {
  auto image = [](std::string angle, std::string source) {
    ImageStudioSourceImage source_image;
    source_image.angle = std::move(angle);
    source_image.source = std::move(source);
    return source_image;
  };
  // The angle is matched without regard to case or padding, so the first two go; the source must
  // match as well.
  std::vector<ImageStudioSourceImage> images = {image("back", "user_reference"), image(" BACK ", "user_reference"),
                                                image("back", "auto_reference"), image("back", "user_photo"),
                                                image("side", "user_reference")};
  drop_user_reference_for_angle(images, "back");
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].source, "auto_reference");
  EXPECT_EQ(images[1].source, "user_photo");
  EXPECT_EQ(images[2].angle, "side");

  auto material = [](std::string angle, std::string label) {
    ImageStudioMaterial m;
    m.angle = std::move(angle);
    m.source_label = std::move(label);
    return m;
  };
  // Here the angle must match exactly, so the customer's "BACK" entry stays, and the label tells
  // whose material it is.
  std::vector<ImageStudioMaterial> materials = {
      material("back", "客户提供的同款参考图（a.example）"), material("BACK", "客户提供的同款参考图（a.example）"),
      material("back", "电商公开资料（item.jd.com）"), material("side", "客户提供的同款参考图（a.example）")};
  drop_customer_material_for_angle(materials, "back");
  ASSERT_EQ(materials.size(), 3u);
  EXPECT_EQ(materials[0].angle, "BACK");
  EXPECT_EQ(materials[1].source_label, "电商公开资料（item.jd.com）");
}

}  // namespace
}  // namespace lumora::image_studio
