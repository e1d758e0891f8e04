/*
 * Tests the small pixel routines on pictures of a few pixels, where each expected value can be
 * worked out by hand. The cases sit on both sides of the limits: alpha thresholds, window edges,
 * clipping at the border and rounding. Areas or windows that lie wholly outside the picture are
 * included, because the routines have to answer those as well.
 */
#include "imaging/pixel_routines.h"

#include <gtest/gtest.h>

namespace lumora::imaging {
namespace {

constexpr Rgba kRed{200, 10, 10, 255};

TEST(AlphaBoundingBox, CoversVisiblePixelsOnly) {
  RgbaImage image(10, 8);
  EXPECT_EQ(alpha_bounding_box(image).error(), kNoProductBoundary);
  image.set(3, 2, {0, 0, 0, 15});  // too faint to count
  EXPECT_FALSE(alpha_bounding_box(image).has_value());
  // 16 is the lowest alpha that counts. The box stays at one pixel, so the fainter one at (3, 2)
  // does not widen it.
  image.set(0, 0, {0, 0, 0, 16});
  EXPECT_EQ(alpha_bounding_box(image).value(), (PixelBox{0, 0, 1, 1}));
  image.set(7, 5, {0, 0, 0, 255});
  EXPECT_EQ(alpha_bounding_box(image).value(), (PixelBox{0, 0, 8, 6}));
}

TEST(AlphaMaskBits, SplitsAtHalfOpacity) {
  RgbaImage image(3, 1);
  image.set(0, 0, {9, 9, 9, 127});
  image.set(1, 0, {9, 9, 9, 128});
  image.set(2, 0, {9, 9, 9, 255});
  // 127 becomes 0 and 128 becomes 255, so the mask has no values in between.
  EXPECT_EQ(alpha_mask_bits(3, 1, image).bytes(), (std::vector<std::uint8_t>{0, 255, 255}));
}

TEST(NearestOpaqueColour, FirstOfTheNearestWinsWithinTheWindow) {
  RgbaImage image(40, 40);
  image.set(20, 12, {1, 1, 1, 255});  // 8 rows above: outside the window
  EXPECT_FALSE(nearest_opaque_colour(image, 20, 20).has_value());
  image.set(22, 20, {2, 2, 2, 240});  // distance 4, found second in scan order
  image.set(20, 18, {3, 3, 3, 255});  // distance 4, scanned first
  image.set(21, 21, {4, 4, 4, 239});  // not opaque enough
  // Both candidates are at a squared distance of 4. Row 18 is scanned before row 20, and a later
  // pixel must be strictly nearer to replace the first.
  EXPECT_EQ(nearest_opaque_colour(image, 20, 20), (Rgb{3, 3, 3}));
  // At a corner only the 8 x 8 pixels inside the image are seen.
  image.set(7, 7, {5, 5, 5, 255});
  image.set(8, 0, {6, 6, 6, 255});
  // The window reaches 7 pixels each way. (8, 0) is nearer, at a squared distance of 64 against
  // 98, but lies one column outside.
  EXPECT_EQ(nearest_opaque_colour(image, 0, 0), (Rgb{5, 5, 5}));
  EXPECT_FALSE(nearest_opaque_colour(image, 60, 0).has_value());
}

TEST(AreaMeans, RowLumaRectColourAndSampledLuminance) {
  RgbaImage image(4, 3, {100, 100, 100, 255});
  image.set(3, 2, {255, 0, 0, 255});  // luma 76
  EXPECT_DOUBLE_EQ(row_mean_luma(image, 2, 10, 9), (100.0 + 76.0) / 2.0);  // row 2, columns 2..3
  EXPECT_DOUBLE_EQ(row_mean_luma(image, 4, 10, 0), 0.0);
  // Columns 2 to 3 and rows 1 to 2 remain after clipping. Red is (3 x 100 + 255) / 4 = 138.75, cut
  // to 138, and green is 300 / 4 = 75.
  EXPECT_EQ(rect_mean_colour(image, 2, 1, 9, 9), (Rgb{138, 75, 75}));
  EXPECT_EQ(rect_mean_colour(image, 4, 0, 9, 9), (Rgb{128, 128, 128}));
  EXPECT_FLOAT_EQ(sampled_mean_luminance(image, 0, 0, 3, 1), 100.0F);  // one row
  // This routine weighs red with 0.2126, whereas the row luma above counts the same pixel as 76,
  // about 0.299 x 255. The two results are not interchangeable.
  EXPECT_FLOAT_EQ(sampled_mean_luminance(image, 3, 2, 1, 1), 0.2126F * 255);
  EXPECT_FLOAT_EQ(sampled_mean_luminance(RgbaImage(), 0, 0, 5, 5), 128.0F);
}

TEST(OverlayRgba, MixesPartlyTransparentPixelsAndClipsAtTheEdge) {
  RgbaImage destination(2, 2, {0, 0, 0, 255});
  RgbaImage source(3, 1);
  source.set(0, 0, {255, 255, 255, 128});
  source.set(1, 0, {10, 20, 30, 255});
  source.set(2, 0, {255, 255, 255, 255});  // falls outside
  overlay_rgba(destination, source, 0, 1);
  EXPECT_EQ(destination.at(0, 1), (Rgba{128, 128, 128, 255}));
  EXPECT_EQ(destination.at(1, 1), (Rgba{10, 20, 30, 255}));
  EXPECT_EQ(destination.at(0, 0), (Rgba{0, 0, 0, 255}));
  overlay_rgba(destination, source, 5, 5);  // wholly outside: nothing happens
}

TEST(StampSoftEllipse, FadesFromThePeakAndNeverLowersAlpha) {
  RgbaImage image(21, 11);
  image.set(12, 5, {1, 2, 3, 250});
  // The centre is (10, 5), the radii are 4 and 2 and the peak is 100. At (10, 6) the offset is
  // half a radius, so 1 - 0.25 = 0.75, and its root times 100 is 86.6, rounded to 87.
  stamp_soft_ellipse(image, {9, 9, 9}, 10, 5, 4, 2, 100);
  EXPECT_EQ(image.at(10, 5), (Rgba{9, 9, 9, 100}));
  EXPECT_EQ(image.at(12, 5), (Rgba{1, 2, 3, 250}));        // already more opaque
  EXPECT_EQ(image.at(10, 6).a, 87);                         // sqrt(0.75) x 100
  EXPECT_EQ(image.at(14, 5).a, 0);                          // on the rim: opacity 0
  EXPECT_EQ(image.at(15, 5).a, 0);                          // outside
  stamp_soft_ellipse(image, {9, 9, 9}, 0, 0, 3, 3, -1);     // a negative peak stamps nothing
  EXPECT_EQ(image.at(0, 0).a, 0);
}

TEST(DrawLine, SetsBothEndsAndSkipsOutsidePixels) {
  RgbaImage image(6, 4);
  // Coordinates are cut, not rounded: 1.9 starts at column 1 and 4.99 ends at column 4, with both
  // ends drawn.
  draw_line(image, 1.9F, 1.2F, 4.99F, 1.0F, kRed);
  for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(image.at(x, 1) == kRed, x >= 1 && x <= 4) << x;
  draw_line(image, 5.0F, -3.0F, 5.0F, 9.0F, kRed);
  for (std::uint32_t y = 0; y < 4; ++y) EXPECT_EQ(image.at(5, y), kRed);
}

TEST(DrawDoubleArrow, HeadLengthFollowsThePictureSize) {
  struct Case {
    std::uint32_t width, height;
    float head;  // clamp(min side x 0.012, 5, 12)
  };
  // 300 x 0.012 = 3.6 is raised to 5, 2000 x 0.012 = 24 is lowered to 12, and 800 x 0.012 = 9.6
  // lies between the limits.
  for (const Case& c : {Case{300, 1000, 5.0F}, Case{2000, 2000, 12.0F}, Case{800, 800, 9.6F}}) {
    RgbaImage image(c.width, c.height);
    draw_double_arrow(image, 100, 150, 250, 150, kRed);
    // Cuts the coordinates to whole pixels the way the line drawing does. For a head of 9.6 the
    // upper point (109.6, 144.4) is looked up at (109, 144).
    const auto head_end = [&](float x, float y) {
      return image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) == kRed;
    };
    const float h = 0.58F * c.head;
    EXPECT_TRUE(head_end(100 + c.head, 150 - h)) << c.width;
    EXPECT_TRUE(head_end(100 + c.head, 150 + h)) << c.width;
    EXPECT_TRUE(head_end(250 - c.head, 150 + h)) << c.width;
    EXPECT_FALSE(head_end(100 + c.head + 1, 150 - h - 1)) << c.width;
  }
  RgbaImage vertical(400, 400);
  // 400 x 0.012 = 4.8 is raised to 5. The head points lie at 200 - 2.9 and 200 + 2.9, cut to
  // columns 197 and 202, in rows 55 and 295.
  draw_double_arrow(vertical, 200, 50, 200, 300, kRed);  // heads of 5, half-width 2.9
  EXPECT_EQ(vertical.at(197, 55), kRed);
  EXPECT_EQ(vertical.at(202, 55), kRed);
  EXPECT_EQ(vertical.at(202, 295), kRed);
}

}  // namespace
}  // namespace lumora::imaging
