#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "imaging/product_layer.h"

namespace lumora::imaging {
namespace {

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kDark{20, 20, 20, 255};

void fill(RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, Rgba colour) {
  for (std::uint32_t row = y; row < y + h; ++row) {
    for (std::uint32_t column = x; column < x + w; ++column) image.set(column, row, colour);
  }
}

void fill(GreyImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  for (std::uint32_t row = y; row < y + h; ++row) {
    for (std::uint32_t column = x; column < x + w; ++column) image.set(column, row, v);
  }
}

// The worked score examples: a solid block, a fringe band of mask 150 around
// it, some of whose pixels look like the white ground.
TEST(ProductLayerScores, FollowTheWeightedSharesAndRoundHalvesAway) {
  struct Case {
    const char* name;
    std::uint32_t side;
    std::uint32_t solid_width, solid_height;  // the kept region
    std::uint32_t fringe;                     // fringe pixels (mask 150) beside it
    std::uint32_t background_like;            // of those, white in the photo
    std::uint8_t mask_quality, contamination, edge;
  };
  const Case cases[] = {
      {"400 / 300 / 8", 40, 20, 15, 100, 8, 96, 98, 96},
      {"1000 / 100 / 900", 50, 10, 10, 900, 900, 69, 0, 0},
  };
  for (const Case& c : cases) {
    RgbaImage photo(c.side, c.side, kWhite);
    GreyImage mask(c.side, c.side);
    fill(photo, 0, 0, c.solid_width, c.solid_height, kDark);
    fill(mask, 0, 0, c.solid_width, c.solid_height, 255);
    // Fringe pixels, row by row below the block; the first ones white.
    std::uint32_t placed = 0;
    for (std::uint32_t y = c.solid_height + 1; placed < c.fringe; ++y) {
      for (std::uint32_t x = 0; x < c.side && placed < c.fringe; ++x, ++placed) {
        mask.set(x, y, 150);
        photo.set(x, y, placed < c.background_like ? kWhite : kDark);
      }
    }
    auto result = extract_product_layer(photo, mask);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->removed_fringe_pixels, c.fringe) << c.name;
    EXPECT_EQ(result->decontaminated_edge_pixels, c.background_like) << c.name;
    EXPECT_EQ(result->mask_quality_score, c.mask_quality) << c.name;
    EXPECT_EQ(result->background_contamination_score, c.contamination) << c.name;
    EXPECT_EQ(result->edge_integrity_score, c.edge) << c.name;
  }
}

TEST(ProductLayerRegions, KeepTheLargestWithTheLaterOfEqualsAndRefuseSmallOnes) {
  // Two 5 x 5 blobs: the one met later in scan order is kept.
  RgbaImage photo(40, 40, kWhite);
  GreyImage mask(40, 40);
  fill(photo, 2, 10, 5, 5, Rgba{200, 0, 0, 255});
  fill(mask, 2, 10, 5, 5, 255);
  fill(photo, 20, 2, 5, 5, Rgba{0, 0, 200, 255});
  fill(mask, 20, 2, 5, 5, 255);
  auto layer = extract_product_layer(photo, mask);
  ASSERT_TRUE(layer) << layer.error();
  EXPECT_EQ(layer->region_mask.at(3, 11), 255);
  EXPECT_EQ(layer->region_mask.at(21, 3), 0);
  EXPECT_EQ(layer->layer.at(21, 3), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(layer->removed_fringe_pixels, 25u);

  // 16 pixels are enough, 15 are not; 224 is solid, 223 is not.
  struct Case {
    std::uint32_t width, height;
    std::uint8_t value;
    std::string error;
  };
  const Case cases[] = {
      {4, 4, 224, ""},
      {5, 3, 255, "本地商品分割主体区域过小"},
      {4, 4, 223, "本地商品分割没有形成主体掩码"},
  };
  for (const Case& c : cases) {
    RgbaImage small_photo(30, 30, kWhite);
    GreyImage small_mask(30, 30);
    fill(small_photo, 3, 3, c.width, c.height, kDark);
    fill(small_mask, 3, 3, c.width, c.height, c.value);
    auto result = extract_product_layer(small_photo, small_mask);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
  EXPECT_EQ(extract_product_layer(RgbaImage(10, 10), GreyImage(10, 11)).error(), "商品原图与分割掩码尺寸不一致");
}

TEST(ProductLayerRegions, AreFourConnectedInScanAndBreadthFirstOrder) {
  GreyImage image(4, 3);
  // A diagonal pair is two regions; an L is one, filled left, right, up, down.
  image.set(0, 0, 1);
  image.set(1, 1, 1);
  image.set(3, 0, 1);
  image.set(3, 1, 1);
  image.set(2, 1, 0);
  image.set(2, 2, 1);
  image.set(3, 2, 1);
  auto regions = find_connected_regions(image);
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0], (std::vector<PixelPoint>{{0, 0}}));
  EXPECT_EQ(regions[1], (std::vector<PixelPoint>{{3, 0}, {3, 1}, {3, 2}, {2, 2}}));
  EXPECT_EQ(regions[2], (std::vector<PixelPoint>{{1, 1}}));
}

TEST(ProductLayerEdges, RecolourOnlyBackgroundLikeBoundaryPixelsFromTheNearestInnerOne) {
  // A 6 x 6 product in the top-left corner of a 20 x 20 white photo. The
  // ground is white, so boundary pixels close to white take the colour of
  // the nearest inner pixel; those at distance 42 or more keep their own.
  RgbaImage photo(20, 20, kWhite);
  GreyImage mask(20, 20);
  fill(photo, 0, 0, 6, 6, kDark);
  fill(mask, 0, 0, 6, 6, 255);
  photo.set(5, 2, Rgba{250, 250, 250, 255});  // right edge, near white: recoloured
  photo.set(2, 5, Rgba{255, 255, 213, 255});  // bottom edge, exactly 42 away: kept
  photo.set(0, 3, Rgba{250, 250, 250, 255});  // first column: not a boundary pixel, kept
  photo.set(3, 0, Rgba{250, 250, 250, 255});  // first row: kept
  auto result = extract_product_layer(photo, mask);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(is_region_boundary(result->region_mask, 5, 2));
  EXPECT_FALSE(is_region_boundary(result->region_mask, 0, 3));
  EXPECT_FALSE(is_region_boundary(result->region_mask, 3, 0));
  EXPECT_EQ(result->layer.at(5, 2), kDark);  // from (4, 2), the nearest inner pixel
  EXPECT_EQ(result->layer.at(2, 5), (Rgba{255, 255, 213, 255}));
  EXPECT_EQ(result->layer.at(0, 3), (Rgba{250, 250, 250, 255}));
  EXPECT_EQ(result->layer.at(3, 0), (Rgba{250, 250, 250, 255}));
  EXPECT_EQ(result->layer.at(6, 6), (Rgba{0, 0, 0, 0}));

  // A region two pixels thick has no inner pixel: nothing to take from.
  RgbaImage thin(20, 20, kWhite);
  GreyImage thin_mask(20, 20);
  fill(thin, 4, 4, 10, 2, Rgba{250, 250, 250, 255});
  fill(thin_mask, 4, 4, 10, 2, 255);
  auto kept = extract_product_layer(thin, thin_mask);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->layer.at(13, 5), (Rgba{250, 250, 250, 255}));
}

TEST(CutoutCoverage, NeedsOnePercentVisibleAndHalfAPercentSolidAndAtMostNinetyPercent) {
  constexpr const char* kNothing = "本地商品分割没有识别出可靠主体";
  constexpr const char* kEverything = "本地商品分割几乎覆盖整张图片，无法确认背景已移除";
  struct Case {
    const char* name;
    std::uint32_t pixels;
    std::uint8_t alpha;
    std::uint8_t rest_alpha;
    const char* error;
  };
  const Case cases[] = {
      {"100 opaque", 100, 255, 0, nullptr},
      {"99 opaque", 99, 255, 0, kNothing},
      {"9000 opaque", 9000, 255, 0, nullptr},
      {"9001 opaque", 9001, 255, 0, kEverything},
      {"all alpha 200", 10000, 200, 0, kNothing},
      {"alpha 15 is invisible", 9500, 15, 0, nullptr},
      {"100 opaque among alpha 15", 100, 255, 15, nullptr},
      {"50 opaque, 50 at 16", 50, 255, 0, nullptr},
  };
  for (const Case& c : cases) {
    RgbaImage image(100, 100, Rgba{0, 0, 0, c.rest_alpha});
    for (std::uint32_t i = 0; i < c.pixels; ++i) image.set(i % 100, i / 100, Rgba{9, 9, 9, c.alpha});
    if (std::string(c.name) == "50 opaque, 50 at 16") {
      for (std::uint32_t i = 50; i < 100; ++i) image.set(i, 0, Rgba{9, 9, 9, 16});
    }
    if (std::string(c.name) == "alpha 15 is invisible") {
      for (std::uint32_t i = 0; i < 100; ++i) image.set(i, 99, Rgba{9, 9, 9, 255});
    }
    auto checked = check_cutout_coverage(image);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.error) << c.name;
    }
  }
  EXPECT_EQ(check_cutout_coverage(RgbaImage()).error(), "商品抠图尺寸为空");
  // A full mask makes a full layer, which covers the whole picture.
  auto full = extract_product_layer(RgbaImage(30, 30, kDark), GreyImage(30, 30, 255));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), kEverything);
}

// A tall dark bottle on a white ground (100 x 200, the bottle at x 40-59,
// y 20-179): the mask may keep all of it, only its shoulders up, or break
// it in two; the cut is judged against the photo, not against the mask.
TEST(CutoutCompleteness, AMaskThatLosesMostOfTheProductOrBreaksItDoesNotPass) {
  RgbaImage photo(100, 200, kWhite);
  fill(photo, 40, 20, 20, 160, kDark);
  struct Case {
    const char* name;
    std::vector<std::array<std::uint32_t, 4>> solid;  // x, y, w, h of mask 255
    std::uint8_t coverage;
    std::uint8_t detached;
    bool passes;
  };
  const Case cases[] = {
      {"the whole bottle", {{40, 20, 20, 160}}, 100, 0, true},
      {"the bottle less its foot", {{40, 20, 20, 120}}, 75, 0, true},
      {"only above the shoulders", {{40, 20, 20, 40}}, 25, 0, false},
      {"broken in two halves", {{40, 20, 20, 70}, {40, 100, 20, 80}}, 50, 47, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GreyImage mask(100, 200);
    for (const auto& [x, y, w, h] : c.solid) fill(mask, x, y, w, h, 255);
    auto cut = extract_product_layer(photo, mask);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->subject_coverage_percent, c.coverage);
    EXPECT_EQ(cut->detached_solid_percent, c.detached);
    const Status checked = check_cutout_completeness(*cut);
    EXPECT_EQ(static_cast<bool>(checked), c.passes);
    if (!c.passes) {
      EXPECT_NE(checked.error().find("已停止使用这张抠图"), std::string::npos) << checked.error();
    }
  }
}

}  // namespace
}  // namespace lumora::imaging
