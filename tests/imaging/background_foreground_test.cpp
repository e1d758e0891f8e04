#include <gtest/gtest.h>

#include "imaging/background_foreground.h"

namespace lumora::imaging {
namespace {

constexpr Rgba kGrey{180, 180, 180, 255};

GreyImage alpha_with(std::uint32_t width, std::uint32_t height, std::uint32_t foreground) {
  GreyImage alpha(width, height);
  for (std::uint32_t i = 0; i < foreground; ++i) alpha.set(i % width, i / width, 255);
  return alpha;
}

TEST(ForegroundPaintOut, LeavesAnEmptyBackgroundAndRefusesALargeObject) {
  const RgbaImage picture(100, 100, kGrey);
  auto none = paint_out_foreground(picture, alpha_with(100, 100, 0));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // Alpha 96 is not foreground yet.
  auto faint = paint_out_foreground(picture, GreyImage(100, 100, 96));
  ASSERT_TRUE(faint);
  EXPECT_FALSE(faint->has_value());

  auto at_share = paint_out_foreground(picture, alpha_with(100, 100, 3500));
  ASSERT_TRUE(at_share) << at_share.error();
  EXPECT_TRUE(at_share->has_value());
  auto over = paint_out_foreground(picture, alpha_with(100, 100, 3510));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "生图背景被识别为大面积前景，无法安全移除，已阻止叠加商品");
}

TEST(ForegroundPaintOut, RefillsThePaddedBoxAndFeathersItsEdge) {
  // A dark 10 x 10 object in the middle of a grey 200 x 200 picture: the
  // margin is max(100 / 7, 6) = 14, so the box runs over 81..118.
  RgbaImage picture(200, 200, kGrey);
  GreyImage alpha(200, 200);
  for (std::uint32_t y = 95; y < 105; ++y) {
    for (std::uint32_t x = 95; x < 105; ++x) {
      picture.set(x, y, Rgba{10, 10, 10, 255});
      alpha.set(x, y, 255);
    }
  }
  auto painted = paint_out_foreground(picture, alpha);
  ASSERT_TRUE(painted && painted->has_value());
  const RgbaImage& out = **painted;
  // Outside the box and on its outermost ring nothing changes.
  EXPECT_EQ(out.at(80, 100), kGrey);
  EXPECT_EQ(out.at(81, 100), kGrey);
  EXPECT_EQ(out.at(118, 100), kGrey);
  // Deep inside, the object is gone: grey from the edges mixed with a
  // blurred copy in which the object is a faint shadow.
  const Rgba centre = out.at(100, 100);
  EXPECT_GT(centre.r, 140);
  EXPECT_EQ(centre.a, 255);
  EXPECT_EQ(centre.r, centre.g);
}

}  // namespace
}  // namespace lumora::imaging
