#include "imaging/edge_cleanup.h"

#include <gtest/gtest.h>

namespace lumora::imaging {
namespace {

TEST(EdgeCleanup, OpacityCurve) {
  const std::pair<std::uint8_t, std::uint8_t> table[] = {
      {1, 0}, {5, 0}, {16, 1}, {20, 3}, {32, 9}, {64, 37}, {128, 128}, {200, 228}, {240, 254}, {250, 255}, {254, 255}};
  for (const auto& [alpha, reshaped] : table) EXPECT_EQ(reshaped_alpha(alpha), reshaped) << int(alpha);
}

TEST(EdgeCleanup, HardEdgedLayerPassesUnchanged) {
  RgbaImage layer(12, 12);
  for (std::uint32_t y = 3; y < 9; ++y) {
    for (std::uint32_t x = 3; x < 9; ++x) layer.set(x, y, {40, 90, 200, 255});
  }
  const EdgeCleanup result = clean_layer_edges(layer);
  EXPECT_EQ(result.layer, layer);
  EXPECT_EQ(result.changed, 0U);
  EXPECT_EQ(result.removed, 0U);
  EXPECT_EQ(result.edge_integrity_score, 100);
}

// Transparent pixels stored as (0, 0, 0, 0): the old background reads black.
TEST(EdgeCleanup, DecontaminatesTowardsTheNearestSolidColour) {
  RgbaImage layer(30, 10);
  layer.set(2, 2, {100, 100, 100, 128});
  layer.set(4, 2, {200, 200, 200, 255});
  layer.set(25, 5, {100, 100, 100, 128});  // no solid pixel within 7
  layer.set(12, 8, {10, 10, 10, 20});      // faint and close to black: dropped
  layer.set(16, 8, {10, 10, 10, 32});      // opaque enough to stay
  const EdgeCleanup result = clean_layer_edges(layer);
  EXPECT_EQ(result.layer.at(2, 2), (Rgba{200, 200, 200, 128}));
  EXPECT_EQ(result.layer.at(25, 5), (Rgba{199, 199, 199, 128}));
  EXPECT_EQ(result.layer.at(12, 8), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(result.layer.at(16, 8).a, 9);
  EXPECT_EQ(result.removed, 1U);
  EXPECT_EQ(result.changed, 3U);
  // Only (2, 2) is scored: it now matches its solid neighbour exactly.
  EXPECT_EQ(result.edge_integrity_score, 100);
}

TEST(EdgeCleanup, ScoresTheEdgeAgainstTheInterior) {
  RgbaImage layer(10, 10, {255, 255, 255, 0});  // a white old background
  layer.set(5, 5, {0, 0, 255, 255});
  layer.set(6, 5, {255, 0, 0, 250});  // an edge that keeps its red after cleanup
  const EdgeCleanup almost_solid = clean_layer_edges(layer);
  EXPECT_EQ(almost_solid.edge_integrity_score, 100);  // 250 becomes 255: nothing in 16..239
  layer.set(6, 5, {255, 0, 0, 200});
  const EdgeCleanup result = clean_layer_edges(layer);
  EXPECT_LT(result.edge_integrity_score, 100);
  EXPECT_GE(result.edge_integrity_score, 0);
}

}  // namespace
}  // namespace lumora::imaging
