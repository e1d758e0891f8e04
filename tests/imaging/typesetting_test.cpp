#include "imaging/typesetting.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "imaging/fixed_advance_font.h"

namespace lumora::imaging {
namespace {

using lumora::testing::FixedAdvanceFont;

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr TextPalette kDefault{{22, 139, 124, 255}, {211, 230, 231, 255}, {78, 103, 107, 255}, {18, 43, 48, 255}};
constexpr TextPalette kDigital{{214, 54, 66, 255}, {211, 219, 228, 255}, {82, 94, 109, 255}, {20, 31, 47, 255}};

RgbaImage flat(std::uint32_t width, std::uint32_t height, std::uint8_t grey) {
  return RgbaImage(width, height, {grey, grey, grey, 255});
}

ListingImageItem item_with(std::string layout_template, std::string headline = "", std::string copy = "") {
  ListingImageItem item;
  item.layout_template = std::move(layout_template);
  item.headline = std::move(headline);
  item.supporting_copy = std::move(copy);
  return item;
}

// Columns of a row that hold exactly the colour.
std::set<std::uint32_t> columns_of(const RgbaImage& image, std::uint32_t row, Rgba colour) {
  std::set<std::uint32_t> columns;
  for (std::uint32_t x = 0; x < image.width(); ++x) {
    if (image.at(x, row) == colour) columns.insert(x);
  }
  return columns;
}

TEST(TextPaletteChoice, FirstMatchingRowWins) {
  EXPECT_EQ(choose_text_palette("A DIGITAL watch", ""), kDigital);
  EXPECT_EQ(choose_text_palette("键盘", "零食礼包"), kDigital);
  EXPECT_EQ(choose_text_palette("", "健康护理").accent, (Rgba{38, 148, 130, 255}));
  EXPECT_EQ(choose_text_palette("猫粮", "").accent, (Rgba{225, 157, 53, 255}));
  EXPECT_EQ(choose_text_palette("陶瓷杯", "ＤＩＧＩＴＡＬ"), kDefault);
}

TEST(QuietTextPosition, BusynessAndTheCalmestCandidate) {
  RgbaImage noisy = flat(800, 200, 128);
  for (std::uint32_t y = 0; y < 200; ++y) {
    for (std::uint32_t x = 0; x < 500; ++x) {
      const auto v = static_cast<std::uint8_t>(((x * 2654435761U) ^ (y * 40503U)) >> 11);
      noisy.set(x, y, {v, v, v, 255});
    }
  }
  EXPECT_EQ(score_region_busyness(flat(100, 100, 90), 0, 0, 50, 50), 0U);
  EXPECT_GT(score_region_busyness(noisy, 0, 0, 100, 100), 0U);
  EXPECT_EQ(score_region_busyness(noisy, 799, 0, 100, 100), UINT64_MAX);  // one column: no score
  EXPECT_EQ(score_region_busyness(noisy, 0, 199, 100, 100), UINT64_MAX);
  // Candidates 0, 62, ... 500 with blocks 300 wide: only the last one keeps
  // clear of the noisy left part.
  EXPECT_EQ(find_quiet_text_position(noisy, 0, 500, 0, 300, 100), 500U);
  EXPECT_EQ(find_quiet_text_position(flat(800, 200, 9), 40, 400, 0, 300, 100), 40U);   // ties keep the leftmost
  EXPECT_EQ(find_quiet_text_position(noisy, 40, 400, 199, 300, 100), 40U);           // nothing scored
}

TEST(TypesetListingImage, DefaultTemplateOnABrightPicture) {
  const FixedAdvanceFont font;
  // 800 x 800, text area (0, 608, 800, 192): pads 48 / 26, headline size 32,
  // copy size 15.2, top 634; the flat picture keeps the block at x 48.
  auto result = typeset_listing_image_with_font(flat(800, 800, 200), item_with("hero_bottom", "", "副文案"), &font);
  ASSERT_TRUE(result.has_value());
  const RgbaImage& image = *result;
  EXPECT_EQ(image.width(), 800U);
  // Default headline "商品实拍展示": six glyphs of 32 from x 48, dark.
  const auto headline = columns_of(image, 640, kDefault.dark);
  ASSERT_FALSE(headline.empty());
  EXPECT_EQ(*headline.begin(), 48U);
  EXPECT_EQ(*headline.rbegin(), 48U + 6 * 32 - 1);
  EXPECT_EQ(image.at(48, 634), kDefault.dark);
  EXPECT_NE(image.at(48, 633), kDefault.dark);
  // Accent rule at 634 - 9, 67 long (198 x 34 %).
  EXPECT_EQ(columns_of(image, 625, kDefault.accent), ([] {
              std::set<std::uint32_t> expected;
              for (std::uint32_t x = 48; x <= 48 + 67; ++x) expected.insert(x);
              return expected;
            }()));
  // Copy below the headline (634 + 41 + 9), in the mid colour.
  EXPECT_EQ(image.at(48, 684), kDefault.mid);
  EXPECT_NE(image.at(48, 683), kDefault.mid);
}

TEST(TypesetListingImage, DarkPictureTakesLightTextAndDetailDefaultHeadline) {
  const FixedAdvanceFont font;
  ListingImageItem item = item_with("hero_bottom", "", "副文案");
  item.kind = "Detail";
  auto result = typeset_listing_image_with_font(flat(800, 800, 40), item, &font);
  ASSERT_TRUE(result.has_value());
  const auto headline = columns_of(*result, 640, kWhite);
  ASSERT_FALSE(headline.empty());
  EXPECT_EQ(*headline.rbegin(), 48U + 9 * 32 - 1);  // "商品细节与使用信息"
  EXPECT_EQ(result->at(48, 684), kDefault.light);
}

TEST(TypesetListingImage, RightColumnAlignsTextAndRuleRight) {
  const FixedAdvanceFont font;
  // "feature_right": area (480, 0, 320, 800), pads 32 / 80, size 35.2; the
  // headline (211 wide) ends at the block's right edge, 512 + 217.
  auto result = typeset_listing_image_with_font(flat(800, 800, 200), item_with("feature_right", "商品实拍展示"), &font);
  ASSERT_TRUE(result.has_value());
  const auto headline = columns_of(*result, 90, kDefault.dark);
  ASSERT_FALSE(headline.empty());
  EXPECT_EQ(*headline.begin(), 518U);
  EXPECT_EQ(*headline.rbegin(), 728U);
  const auto rule = columns_of(*result, 71, kDefault.accent);
  ASSERT_FALSE(rule.empty());
  EXPECT_EQ(*rule.begin(), 656U);
  EXPECT_EQ(*rule.rbegin(), 729U);
}

TEST(TypesetListingImage, CopyThatWouldOverflowTheAreaIsLeftOut) {
  const FixedAdvanceFont font;
  // 300 x 300: area (0, 228, 300, 72); the copy would end at 303, past 284.
  auto result = typeset_listing_image_with_font(flat(300, 300, 200), item_with("x", "标题", "不会出现的副文案"), &font);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(columns_of(*result, 250, kDefault.dark).empty());
  for (std::uint32_t y = 0; y < 300; ++y) EXPECT_TRUE(columns_of(*result, y, kDefault.mid).empty()) << y;
}

TEST(TypesetListingImage, WithoutAFontThePictureComesBackUntouched) {
  const RgbaImage picture = flat(64, 48, 77);
  EXPECT_EQ(typeset_listing_image(picture, item_with("hero_bottom", "标题"), {}).value(), picture);
  // Even a measurement screen without dimensions: the font check comes first.
  EXPECT_EQ(typeset_listing_image(picture, item_with("dimension_diagram"), {}).value(), picture);
  EXPECT_EQ(typeset_listing_image(picture, item_with("hero_bottom"), {"/nonexistent/Dengb.ttf"}).value(), picture);
}

ListingImageItem measured(std::size_t count) {
  ListingImageItem item = item_with("dimension_diagram");
  const ListingDimension all[] = {{"长", "30", "cm"}, {"宽", "20", "cm"}, {"高", "10", "cm"},
                                  {"重量", "500", "g"}, {"厚", "2", "mm"},  {"长", "99", "m"}};
  item.dimensions.assign(all, all + count);
  return item;
}

TEST(DimensionScreen, ArrowsAndLabelsOnABrightPicture) {
  const FixedAdvanceFont font;
  auto result = typeset_listing_image_with_font(flat(800, 800, 200), measured(3), &font);
  ASSERT_TRUE(result.has_value()) << result.error();
  const RgbaImage& image = *result;
  const Rgba line = kDefault.dark;
  // Accent rule at y 91 (40 + 45 + 6) from x 48, 72 long.
  EXPECT_EQ(image.at(48, 91), kDefault.accent);
  EXPECT_EQ(image.at(120, 91), kDefault.accent);
  EXPECT_NE(image.at(121, 91), kDefault.accent);
  // Entry 1 below the zone: y 632, x 120 to 648; label "长 30cm" (62 wide)
  // centred on 384 at y 641.
  for (std::uint32_t x : {120U, 384U, 648U}) EXPECT_EQ(image.at(x, 632), line) << x;
  EXPECT_EQ(image.at(353, 641), line);
  EXPECT_NE(image.at(352, 641), line);
  // Entry 2 above the zone in the secondary colour: y 136, x 195 to 572;
  // its label centred on 384 at y 103.
  for (std::uint32_t x : {195U, 572U}) EXPECT_EQ(image.at(x, 136), kDefault.mid) << x;
  EXPECT_EQ(image.at(353, 103), kDefault.mid);
  // Entry 3 right of the zone: x 680 from 195 to 564; label centred on 680 at 379.
  for (std::uint32_t y : {195U, 300U, 564U}) EXPECT_EQ(image.at(680, y), line) << y;
  EXPECT_EQ(image.at(649, 379), line);
}

TEST(DimensionScreen, BottomLinesAndADarkPicture) {
  const FixedAdvanceFont font;
  auto result = typeset_listing_image_with_font(flat(800, 800, 30), measured(6), &font);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->at(120, 632), kWhite);
  EXPECT_EQ(result->at(195, 136), kDefault.light);
  // Entries 4 and 5 centred on 400 at y 736 and 768, size 16.8: "重量 500g"
  // is 71 wide, "厚 2mm" 46.
  EXPECT_EQ(result->at(365, 736), kDefault.light);
  EXPECT_NE(result->at(364, 736), kDefault.light);
  EXPECT_EQ(result->at(377, 768), kDefault.light);
  EXPECT_NE(result->at(376, 768), kDefault.light);
}

// Each entry goes onto the arrow of its own axis: a height never labels a
// horizontal arrow, and weight or capacity never label a length; they stand
// in the legend lines below.
TEST(DimensionScreen, EachAxisOnItsOwnArrowAndOtherMeasuresInTheLegend) {
  const FixedAdvanceFont font;
  ListingImageItem item = item_with("dimension_diagram");
  item.dimensions = {{"高", "21", "cm"}, {"容量", "500", "ml"}, {"厚", "7", "cm"}, {"重量", "320", "g"}};
  auto result = typeset_listing_image_with_font(flat(800, 800, 200), item, &font);
  ASSERT_TRUE(result.has_value()) << result.error();
  const Rgba line = kDefault.dark;
  // The height on the vertical arrow right of the zone.
  for (std::uint32_t y : {195U, 300U, 564U}) EXPECT_EQ(result->at(680, y), line) << y;
  // The thickness, the only other length, on the bottom arrow; no top arrow.
  for (std::uint32_t x : {120U, 384U, 648U}) EXPECT_EQ(result->at(x, 632), line) << x;
  for (std::uint32_t x : {195U, 572U}) EXPECT_NE(result->at(x, 136), kDefault.mid) << x;
  // Capacity and weight in the two legend lines, in the colour of their own
  // ground.
  auto row_shows = [&](std::uint32_t y, Rgba colour) {
    for (std::uint32_t x = 300; x < 500; ++x) {
      if (result->at(x, y) == colour) return true;
    }
    return false;
  };
  EXPECT_TRUE(row_shows(736, kDefault.mid));
  EXPECT_TRUE(row_shows(768, kDefault.mid));

  // Without a height the vertical arrow stays empty.
  item.dimensions = {{"长", "30", "cm"}, {"宽", "20", "cm"}, {"直径", "9", "cm"}};
  auto flat_box = typeset_listing_image_with_font(flat(800, 800, 200), item, &font);
  ASSERT_TRUE(flat_box.has_value());
  EXPECT_NE(flat_box->at(680, 300), line);
  EXPECT_EQ(flat_box->at(120, 632), line);
  EXPECT_EQ(flat_box->at(195, 136), kDefault.mid);
}

// A picture that shows its product (a wide box on a table before a wall):
// the arrows run along the box's own extent, not the template zone.
TEST(DimensionScreen, ArrowsFollowTheProductThePictureShows) {
  const FixedAdvanceFont font;
  RgbaImage picture(800, 800, Rgba{200, 190, 175, 255});
  for (std::uint32_t y = 561; y < 800; ++y) {
    for (std::uint32_t x = 0; x < 800; ++x) picture.set(x, y, Rgba{120, 85, 60, 255});
  }
  for (std::uint32_t y = 400; y < 600; ++y) {
    for (std::uint32_t x = 150; x < 650; ++x) picture.set(x, y, Rgba{225, 120, 40, 255});
  }
  ListingImageItem item = item_with("dimension_diagram");
  item.dimensions = {{"长", "40", "cm"}, {"高", "15", "cm"}};
  auto result = typeset_listing_image_with_font(picture, item, &font);
  ASSERT_TRUE(result.has_value()) << result.error();
  // Below the box, on the dark table, in white: from x 150 to 649 at y 631.
  for (std::uint32_t x : {150U, 400U, 649U}) EXPECT_EQ(result->at(x, 631), kWhite) << x;
  EXPECT_NE(result->at(140, 631), kWhite);
  // Right of the box: x 697 from the box's top (400) to its foot (599).
  EXPECT_NE(result->at(697, 450), picture.at(697, 450));
  EXPECT_EQ(result->at(697, 380), picture.at(697, 380));
}

TEST(DimensionScreen, RefusedWithoutDimensions) {
  const FixedAdvanceFont font;
  EXPECT_EQ(typeset_listing_image_with_font(flat(800, 800, 200), measured(0), &font).error(), kDimensionsMissing);
}

}  // namespace
}  // namespace lumora::imaging
