#include "imaging/product_compositing.h"

#include <gtest/gtest.h>

#include <string>

#include "imaging/pixel_routines.h"

namespace lumora::imaging {
namespace {

constexpr Rgba kProduct{90, 60, 40, 255};

// A hard-edged cut-out whose product box is 400 x 800.
RgbaImage tall_product_layer() {
  RgbaImage layer(500, 900);
  for (std::uint32_t y = 50; y < 850; ++y) {
    for (std::uint32_t x = 50; x < 450; ++x) layer.set(x, y, kProduct);
  }
  return layer;
}

// A 1000 x 1000 background whose rows up to 848 have the brightness `upper`
// and from 849 on `lower`.
RgbaImage table_background(std::uint8_t upper, std::uint8_t lower) {
  RgbaImage background(1000, 1000);
  for (std::uint32_t y = 0; y < 1000; ++y) {
    const std::uint8_t v = y <= 848 ? upper : lower;
    for (std::uint32_t x = 0; x < 1000; ++x) background.set(x, y, {v, v, v, 255});
  }
  return background;
}

ListingImageItem hero_minimal(std::uint32_t width = 1000, std::uint32_t height = 1000) {
  ListingImageItem item;
  item.layout_template = "hero_minimal";
  item.width = width;
  item.height = height;
  return item;
}

TEST(CompositeProductLayer, PlacementStandsOnATableEdgeNearTheBottomLine) {
  struct Case {
    std::string name;
    std::uint8_t upper, lower;
    std::uint32_t top_row;
  };
  // Product 294 x 589 at x 353: first placement top 250 (contact row 839);
  // a step of 40 is found at row 847 (score 39.6), a step of 4 is too weak.
  for (const Case& c : {Case{"flat", 180, 180, 250}, Case{"table edge", 180, 140, 258},
                        Case{"weak edge", 180, 176, 250}}) {
    auto result = composite_product_layer(table_background(c.upper, c.lower), tall_product_layer(), hero_minimal());
    ASSERT_TRUE(result.has_value()) << result.error();
    const auto box = alpha_bounding_box(result->image);
    // The source region is the product slot widened by 5 on each side.
    EXPECT_EQ(result->source_region, (ListingSourceTextRegion{348, c.top_row - 5, 304, 599, "SOURCE_PRODUCT_PIXELS"}))
        << c.name;
    EXPECT_EQ(result->image.at(353 + 147, c.top_row + 300), kProduct) << c.name;
    EXPECT_NE(result->image.at(353 + 147, c.top_row - 1), kProduct) << c.name;
    EXPECT_EQ(result->image.at(352, c.top_row + 300).r, c.upper) << c.name;
    EXPECT_EQ(result->image.at(353, c.top_row + 300), kProduct) << c.name;
    EXPECT_EQ(result->image.at(646, c.top_row + 300), kProduct) << c.name;
    EXPECT_NE(result->image.at(647, c.top_row + 300), kProduct) << c.name;
    EXPECT_TRUE(box.has_value());
  }
}

TEST(CompositeProductLayer, HardEdgedLayerScoresAndIssues) {
  // A rectangular product: its cropped mask is solid, so even scaled the
  // sprite has no soft edge to tint.
  auto result = composite_product_layer(table_background(200, 200), tall_product_layer(), hero_minimal());
  ASSERT_TRUE(result.has_value()) << result.error();
  const ListingCommercialBlendQuality& quality = result->blend_quality;
  EXPECT_EQ(quality.edge_integrity_score, 100);
  EXPECT_EQ(quality.lighting_match_score, 86);  // even light: overhead
  EXPECT_EQ(quality.material_blend_score, 82);
  EXPECT_EQ(quality.grounding_score, 100);
  EXPECT_EQ(quality.shadow_contact_score, 100);
  EXPECT_EQ(quality.issues, (std::vector<std::string>{kNoCleanableEdgeIssue}));
  EXPECT_EQ(result->image.width(), 1000U);
}

TEST(CompositeProductLayer, ScaledRoundProductGetsASoftTintedEdge) {
  RgbaImage disc(400, 400);
  for (std::uint32_t y = 0; y < 400; ++y) {
    for (std::uint32_t x = 0; x < 400; ++x) {
      const double dx = x - 199.5, dy = y - 199.5;
      if (dx * dx + dy * dy < 180.0 * 180.0) disc.set(x, y, kProduct);
    }
  }
  auto result = composite_product_layer(table_background(200, 200), disc, hero_minimal());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->blend_quality.material_blend_score, 100);
  EXPECT_EQ(result->blend_quality.edge_integrity_score, 100);
}

TEST(CompositeProductLayer, SourceRegionIsClippedToThePlanItemSize) {
  // A background larger than the plan item: placement follows the item's
  // product area, the region stays inside the item's picture.
  auto result = composite_product_layer(RgbaImage(1200, 1200, {200, 200, 200, 255}), tall_product_layer(),
                                        hero_minimal(1000, 400));
  ASSERT_TRUE(result.has_value()) << result.error();
  const ListingSourceTextRegion& region = result->source_region;
  EXPECT_EQ(result->image.width(), 1200U);
  EXPECT_LE(region.y + region.height, 400U);
  EXPECT_LE(region.x + region.width, 1000U);
}

TEST(CompositeProductLayer, Refusals) {
  RgbaImage nearly_empty(100, 100);
  nearly_empty.set(5, 5, kProduct);
  EXPECT_EQ(composite_product_layer(table_background(1, 1), nearly_empty, hero_minimal()).error(),
            "本地商品分割没有识别出可靠主体");
  EXPECT_EQ(composite_product_layer(table_background(1, 1), RgbaImage(100, 100, kProduct), hero_minimal()).error(),
            "本地商品分割几乎覆盖整张图片，无法确认背景已移除");
  // A plan item declaring a huge picture never sizes a huge sprite.
  const auto huge = composite_product_layer(table_background(1, 1), tall_product_layer(), hero_minimal(100000, 100000));
  ASSERT_FALSE(huge.has_value());
  EXPECT_TRUE(huge.error().starts_with(kCompositeSizeRefused)) << huge.error();
}

}  // namespace
}  // namespace lumora::imaging
