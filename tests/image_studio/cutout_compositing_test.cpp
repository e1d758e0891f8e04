// Placing a cut-out on a background: where each kind puts the product and
// how large, the contact shadow's depth and reach, and how the product's
// alpha mixes with what lies under it.
#include "image_studio/cutout_compositing.h"

#include <gtest/gtest.h>

#include <string>

#include "imaging/product_compositing.h"

namespace lumora::image_studio {
namespace {

using imaging::Rgba;
using imaging::RgbaImage;

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kProduct{200, 30, 30, 255};

struct Box {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
  return out << box.width << "x" << box.height << " at (" << box.x << ", " << box.y << ")";
}

// The smallest box around the pixels that show the product's colour.
Box product_box(const RgbaImage& image) {
  std::uint32_t left = image.width(), top = image.height(), right = 0, bottom = 0;
  for (std::uint32_t y = 0; y < image.height(); ++y)
    for (std::uint32_t x = 0; x < image.width(); ++x)
      if (image.at(x, y) == kProduct) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + 1);
        bottom = std::max(bottom, y + 1);
      }
  if (right == 0) return {};
  return {left, top, right - left, bottom - top};
}

TEST(CutoutCompositing, EachKindHasItsSizeAndPlace) {
  struct Case {
    std::string kind;
    std::uint32_t layer_width;
    std::uint32_t layer_height;
    Box placed;
  };
  const Case cases[] = {
      {"main", 400, 200, {136, 284, 528, 264}},
      {"sku", 400, 200, {120, 276, 560, 280}},
      {"scene", 400, 200, {224, 472, 352, 176}},
      {"selling", 400, 200, {200, 444, 400, 200}},
      {"detail", 400, 200, {56, 228, 688, 344}},
      {"packaging", 400, 200, {152, 308, 496, 248}},
      {"Main", 400, 200, {152, 308, 496, 248}},  // compared exactly: the default
      // Taller than the room below its centre: it ends at the bottom edge.
      {"scene", 100, 150, {224, 272, 352, 528}},
      // Taller than the canvas: at the top, cut at the bottom.
      {"scene", 100, 400, {224, 0, 352, 800}},
  };
  for (const auto& c : cases) {
    auto composed = composite_local_cutout(RgbaImage(800, 800, kWhite),
                                           RgbaImage(c.layer_width, c.layer_height, kProduct), c.kind, 800, 800);
    ASSERT_TRUE(composed.has_value()) << c.kind << ": " << composed.error();
    ASSERT_EQ(composed->width(), 800u);
    ASSERT_EQ(composed->height(), 800u);
    EXPECT_EQ(product_box(*composed), c.placed) << c.kind << " " << c.layer_width << "x" << c.layer_height;
  }
}

TEST(CutoutCompositing, ContactShadowIsAnEllipseUnderTheFoot) {
  // An invisible product leaves only its shadow: 528 wide at x 136, foot at
  // y 548; the ellipse is 570.24 x 89.76 around (400, 539.024).
  RgbaImage invisible(400, 200, Rgba{0, 0, 0, 0});
  auto composed = composite_local_cutout(RgbaImage(800, 800, kWhite), invisible, "main", 800, 800);
  ASSERT_TRUE(composed.has_value()) << composed.error();

  std::uint8_t darkest = 255;
  for (std::uint32_t y = 0; y < 800; ++y)
    for (std::uint32_t x = 0; x < 800; ++x) darkest = std::min(darkest, composed->at(x, y).r);
  EXPECT_EQ(darkest, 209);  // 82 % of white
  EXPECT_EQ(composed->at(400, 539), (Rgba{209, 209, 209, 255}));

  // Grey throughout the ellipse, fading to white at its rim.
  const std::pair<std::uint32_t, std::uint32_t> inside[] = {{160, 539}, {640, 539}, {400, 502}, {400, 576}};
  for (const auto& [x, y] : inside) {
    EXPECT_LT(composed->at(x, y).r, 255) << x << "," << y;
    EXPECT_GT(composed->at(x, y).r, 209) << x << "," << y;
  }
  const std::pair<std::uint32_t, std::uint32_t> outside[] = {
      {113, 539}, {687, 539}, {400, 493}, {400, 585}, {400, 300}};
  for (const auto& [x, y] : outside) EXPECT_EQ(composed->at(x, y), kWhite) << x << "," << y;
}

TEST(CutoutCompositing, ProductAlphaMixesAndMakesTheCanvasOpaque) {
  // A see-through background shows where the product made pixels opaque.
  RgbaImage layer(400, 200, Rgba{0, 0, 0, 128});
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 200; x < 400; ++x) layer.set(x, y, Rgba{0, 0, 0, 0});
  auto composed = composite_local_cutout(RgbaImage(800, 800, Rgba{255, 255, 255, 0}), layer, "main", 800, 800);
  ASSERT_TRUE(composed.has_value()) << composed.error();

  EXPECT_EQ(composed->at(150, 300), (Rgba{127, 127, 127, 255}));  // half and half
  EXPECT_EQ(composed->at(600, 300), (Rgba{255, 255, 255, 0}));    // under a transparent part
  EXPECT_EQ(composed->at(20, 20), (Rgba{255, 255, 255, 0}));      // beside the product
}

TEST(CutoutCompositing, BackgroundIsScaledToCoverTheTarget) {
  // 1600 x 800, red on the left half, blue on the right: covering 800 x 800
  // keeps the centre, both halves still meeting in the middle.
  RgbaImage background(1600, 800, Rgba{220, 0, 0, 255});
  for (std::uint32_t y = 0; y < 800; ++y)
    for (std::uint32_t x = 800; x < 1600; ++x) background.set(x, y, Rgba{0, 0, 220, 255});
  auto composed = composite_local_cutout(background, RgbaImage(4, 2, Rgba{0, 0, 0, 0}), "main", 400, 400);
  ASSERT_TRUE(composed.has_value()) << composed.error();
  ASSERT_EQ(composed->width(), 400u);
  ASSERT_EQ(composed->height(), 400u);
  EXPECT_EQ(composed->at(10, 10), (Rgba{220, 0, 0, 255}));
  EXPECT_EQ(composed->at(390, 10), (Rgba{0, 0, 220, 255}));
}

TEST(CutoutCompositing, RefusesEmptyAndOversizedLayers) {
  for (const auto& empty : {RgbaImage(0, 5), RgbaImage(5, 0), RgbaImage()}) {
    auto composed = composite_local_cutout(RgbaImage(80, 80, kWhite), empty, "main", 80, 80);
    ASSERT_FALSE(composed.has_value());
    EXPECT_EQ(composed.error(), kEmptyCutout);
  }
  // One pixel wide and very tall: scaled to 528 wide it would be far past
  // the pixel cap.
  auto needle = composite_local_cutout(RgbaImage(800, 800, kWhite), RgbaImage(1, 200'000, kProduct), "main", 800, 800);
  ASSERT_FALSE(needle.has_value());
  EXPECT_TRUE(needle.error().starts_with(imaging::kCompositeSizeRefused)) << needle.error();
}

}  // namespace
}  // namespace lumora::image_studio
