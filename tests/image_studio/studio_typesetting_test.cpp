#include "image_studio/studio_typesetting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_studio/canvas_probe.h"
#include "imaging/fixed_advance_font.h"

namespace lumora::image_studio {
namespace {

using imaging::Rgba;
using imaging::RgbaImage;
using lumora::testing::FixedAdvanceFont;
using testing::opaque;
using testing::run_end;

constexpr Rgba kGrey{128, 128, 128, 255};


RgbaImage grey_canvas(std::uint32_t width, std::uint32_t height) { return RgbaImage(width, height, kGrey); }

ImageStudioPlanItem item_of(std::string kind, std::string headline, std::string copy = "") {
  ImageStudioPlanItem item;
  item.kind = std::move(kind);
  item.headline = std::move(headline);
  item.supporting_copy = std::move(copy);
  return item;
}

RgbaImage typeset(RgbaImage canvas, const ImageStudioPlanItem& item, const ImageStudioFacts& facts = {}) {
  const FixedAdvanceFont font;
  typeset_studio_canvas(canvas, item, facts, font);
  return canvas;
}


TEST(StudioTextSizes, FollowTheCanvasWidthWithinTheirBounds) {
  struct Case {
    std::uint32_t width;
    float headline, copy, chip, brand;
    std::int32_t margin;
    std::uint32_t text_width;
  };
  const Case cases[] = {
      {1000, 60, 30, 26, 24, 66, 868},
      {300, 26, 15, 14, 13, 20, 260},
      {1600, 64, 32, 28, 26, 106, 1388},
      {100, 26, 15, 14, 13, 18, 120},  // the text width never drops below 120
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const StudioTextSizes sizes = studio_text_sizes(c.width);
    EXPECT_FLOAT_EQ(sizes.headline, c.headline);
    EXPECT_FLOAT_EQ(sizes.copy, c.copy);
    EXPECT_FLOAT_EQ(sizes.chip, c.chip);
    EXPECT_FLOAT_EQ(sizes.brand, c.brand);
    EXPECT_EQ(sizes.margin, c.margin);
    EXPECT_EQ(sizes.text_width, c.text_width);
  }
}

TEST(StudioTextWrapping, BreaksByWidthAloneAndEndsCutTextWithAnEllipsis) {
  // At size 10 a Chinese character is 10 px wide, an ASCII letter 5, a space 2.5.
  const FixedAdvanceFont font;
  struct Case {
    std::string text;
    std::uint32_t width, lines;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"\u3000 甲乙丙丁 \u3000", 25, 3, {"甲乙", "丙丁"}},
      {"甲乙丙丁戊", 20, 2, {"甲乙", "丙…"}},
      {"ab cd", 12, 3, {"ab ", "cd"}},     // spaces are no break points
      {"甲\n乙", 100, 3, {"甲\n乙"}},      // nor are line breaks
      {"甲乙", 5, 3, {"甲", "乙"}},        // a character wider than the limit still makes a line
      {"甲乙", 10, 1, {"…"}},              // the last line gives up every character for the ellipsis
      {"甲乙", 0, 3, {}},
      {"甲乙", 20, 0, {}},
      {" \u3000\n", 20, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrap_studio_text_lines(font, c.text, 10.0f, c.width, c.lines), c.expected);
  }
}

TEST(StudioRoundedRect, MixesAtTheOpacityAndRoundsItsCorners) {
  RgbaImage image(10, 4, {100, 100, 100, 0});
  fill_rounded_rect(image, 0, 0, 10, 4, 100, {200, 0, 1}, 0.5f);  // radius reduced to 2
  const std::vector<std::string> expected = {
      "..######..",
      ".########.",
      ".########.",
      "..######..",
  };
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 10; ++x) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      const bool painted = expected[y][x] == '#';
      EXPECT_EQ(image.at(x, y), (painted ? Rgba{150, 50, 51, 255} : Rgba{100, 100, 100, 0}));
    }
  }

  RgbaImage full(4, 4, kGrey);
  fill_rounded_rect(full, -5, -5, 10, 10, 0, {1, 2, 3}, 7.0f);  // clipped, opacity taken as 1
  EXPECT_EQ(full, RgbaImage(4, 4, {1, 2, 3, 255}));

  const RgbaImage before = grey_canvas(6, 6);
  struct Empty {
    std::int32_t width, height;
    float opacity;
  };
  for (const Empty& e : {Empty{6, 6, 0.0f}, Empty{0, 6, 1.0f}, Empty{6, 0, 1.0f}, Empty{-3, 6, 1.0f}}) {
    RgbaImage image_copy = before;
    fill_rounded_rect(image_copy, 0, 0, e.width, e.height, 2, {0, 0, 0}, e.opacity);
    EXPECT_EQ(image_copy, before);
  }
}

TEST(StudioBottomShade, DarkensTowardsInkWithTheSquareOfTheDistance) {
  RgbaImage image(2, 10, {255, 255, 255, 40});
  shade_image_bottom(image, 0.5f, 1.0f);
  for (std::uint32_t y = 0; y <= 5; ++y) EXPECT_EQ(image.at(1, y), (Rgba{255, 255, 255, 40})) << y;
  // Row 9: t = 0.8, a = 0.64 towards ink (26, 20, 44).
  EXPECT_EQ(image.at(0, 9), (Rgba{108, 105, 120, 255}));
  // Row 6: t = 0.2, a = 0.04.
  EXPECT_EQ(image.at(0, 6), (Rgba{246, 246, 247, 255}));
}

TEST(StudioTypesetting, BottomBandPositionsOnAThousandPixelCanvas) {
  ImageStudioFacts facts;
  facts.brand = "象牌";
  const RgbaImage image = typeset(grey_canvas(1000, 1000), item_of("main", "好标题", "副文案"), facts);
  const Rgba violet = opaque(kDeepViolet);
  // Band of 200 rows.
  EXPECT_EQ(image.at(990, 799), kGrey);
  EXPECT_EQ(image.at(990, 800), violet);
  // Headline of size 60 at (66, 833): three glyphs of 60 px.
  EXPECT_EQ(image.at(66, 832), violet);
  EXPECT_EQ(image.at(66, 833), opaque(kWhite));
  EXPECT_EQ(run_end(image, 66, 833, opaque(kWhite)), 66U + 180);
  // Copy of size 30 at (66, 916).
  EXPECT_EQ(image.at(66, 915), violet);
  EXPECT_EQ(run_end(image, 66, 916, opaque(kLavender)), 66U + 90);
  // Brand pill at (66, 66), 169 x 32, at opacity 0.92 over the grey; its
  // text of size 24 at (75, 72).
  EXPECT_EQ(image.at(100, 67), (Rgba{45, 32, 78, 255}));
  EXPECT_EQ(image.at(66 + 168, 66 + 16), (Rgba{45, 32, 78, 255}));
  EXPECT_EQ(image.at(66 + 169, 66 + 16), kGrey);
  EXPECT_EQ(image.at(75, 72), opaque(kWhite));
  EXPECT_EQ(image.at(74, 72), (Rgba{45, 32, 78, 255}));

  // "sku" is the same layout; a brand of spaces draws no pill.
  EXPECT_EQ(typeset(grey_canvas(1000, 1000), item_of("sku", "好标题", "副文案"), facts), image);
  facts.brand = " \u3000";
  EXPECT_EQ(typeset(grey_canvas(1000, 1000), item_of("main", "好标题", "副文案"), facts).at(100, 67), kGrey);

  // 300 x 300: a band of 90 rows, headline at 210 + 10.
  const RgbaImage small = typeset(grey_canvas(300, 300), item_of("main", "好标题"));
  EXPECT_EQ(small.at(290, 209), kGrey);
  EXPECT_EQ(small.at(290, 210), violet);
  EXPECT_EQ(small.at(20, 219), violet);
  EXPECT_EQ(run_end(small, 20, 220, opaque(kWhite)), 20U + 3 * 26);
}

TEST(StudioTypesetting, TextChoiceByPriority) {
  // The default layout draws the headline unwrapped at size 30, so its ink
  // width tells which text was chosen; the bottom band's copy tells the copy.
  struct Case {
    std::string claim, headline, product_name;
    std::uint32_t characters;
  };
  const Case cases[] = {
      {"甲", "乙乙", "丙丙丙", 1},
      {" \u3000", "乙乙", "丙丙丙", 2},
      {"", "\t", "丙丙丙", 3},
      {"", "", " ", 4},  // 精选好物
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.characters);
    ImageStudioPlanItem item = item_of("detail", c.headline);
    item.claim = c.claim;
    ImageStudioFacts facts;
    facts.product_name = c.product_name;
    const RgbaImage image = typeset(grey_canvas(1000, 1000), item, facts);
    EXPECT_EQ(run_end(image, 66, 40, opaque(kInk)), 66U + 30 * c.characters);
  }

  ImageStudioPlanItem item = item_of("main", "标题", "乙乙");
  EXPECT_EQ(run_end(typeset(grey_canvas(1000, 1000), item), 66, 916, opaque(kLavender)), 66U + 60);
  item.evidence = "甲";
  EXPECT_EQ(run_end(typeset(grey_canvas(1000, 1000), item), 66, 916, opaque(kLavender)), 66U + 30);
}

TEST(StudioTypesetting, ScenePanelHoldsTwoHeadlineLinesAndTheCopy) {
  // Thirteen characters of 60 px do not fit the 720 px panel: two lines.
  const RgbaImage image =
      typeset(grey_canvas(1000, 1000), item_of("scene", "一二三四五六七八九十一二三", "副文案"));
  const Rgba panel{55, 50, 68, 255};  // ink at 0.72 over the grey
  EXPECT_EQ(image.at(500, 605), kGrey);
  EXPECT_EQ(image.at(500, 606), panel);
  EXPECT_EQ(image.at(500, 933), panel);
  EXPECT_EQ(image.at(500, 934), kGrey);
  EXPECT_EQ(image.at(66 + 719, 770), panel);
  EXPECT_EQ(image.at(66 + 720, 770), kGrey);
  // Headline lines at (132, 643) and (132, 717), copy at 717 + 74 + 6.
  EXPECT_EQ(image.at(132, 642), panel);
  EXPECT_EQ(image.at(132, 643), opaque(kWhite));
  EXPECT_EQ(image.at(132, 717), opaque(kWhite));
  EXPECT_EQ(image.at(132, 796), panel);
  EXPECT_EQ(image.at(132, 797), opaque(kLavender));
}

// With the product's place known, each band, panel or banner takes the end
// of the picture clear of it, and says so when neither end is.
TEST(StudioTypesetting, TextKeepsClearOfTheProductWhereTheLayoutAllows) {
  const FixedAdvanceFont font;
  const Rgba panel{55, 50, 68, 255};
  struct Case {
    const char* kind;
    TextKeepOut product;
    bool clear;
    std::uint32_t probe_y;  // a row the text block takes
  };
  const Case cases[] = {
      // A bottle standing low: the scene panel goes to the top.
      {"scene", {420, 430, 580, 960}, true, 100},
      // A bottle standing high: the selling banner goes to the bottom.
      {"selling", {420, 60, 580, 640}, true, 900},
      // The main band goes to the top above a low product.
      {"main", {300, 300, 700, 990}, true, 50},
      // A product from top to bottom: nothing is clear.
      {"scene", {0, 0, 1000, 1000}, false, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    RgbaImage canvas = grey_canvas(1000, 1000);
    const bool clear = typeset_studio_canvas_clear_of(canvas, item_of(c.kind, "长效保温", "一整天"), {}, font, c.product);
    EXPECT_EQ(clear, c.clear);
    EXPECT_NE(canvas.at(200, c.probe_y), kGrey) << c.probe_y;
  }
  RgbaImage scene = grey_canvas(1000, 1000);
  ASSERT_TRUE(typeset_studio_canvas_clear_of(scene, item_of("scene", "长效保温", "一整天"), {}, font,
                                             {420, 430, 580, 960}));
  EXPECT_EQ(scene.at(500, 100), panel);
  for (std::uint32_t y = 430; y < 960; y += 10) EXPECT_EQ(scene.at(500, y), kGrey) << y;
}

TEST(StudioTypesetting, SellingBannerAndItsChipRows) {
  ImageStudioFacts facts;
  const RgbaImage plain = typeset(grey_canvas(1000, 1000), item_of("selling", "标题"), facts);
  EXPECT_EQ(plain.at(990, 293), (Rgba{42, 28, 76, 255}));  // banner at 0.96
  EXPECT_EQ(plain.at(990, 311), (Rgba{126, 99, 236, 255}));  // the accent strip at 0.85 over the grey
  EXPECT_EQ(plain.at(990, 312), kGrey);
  EXPECT_EQ(plain.at(66, 66), opaque(kWhite));

  // Blank points use up the three places: a fourth point is never drawn.
  facts.selling_points = {" ", "", "\u3000", "防漏"};
  EXPECT_EQ(typeset(grey_canvas(1000, 1000), item_of("selling", "标题"), facts), plain);

  // A chip of "防漏" at (66, 890): 84 x 35 in accent violet, its text at
  // (82, 897). A point that runs past the right margin sends the next chip
  // one row up (60 px).
  std::string long_point;
  for (int i = 0; i < 34; ++i) long_point += "长";
  facts.selling_points = {"防漏", long_point, "短"};
  const RgbaImage chips = typeset(grey_canvas(1000, 1000), item_of("selling", "标题"), facts);
  EXPECT_EQ(chips.at(108, 891), opaque(kAccentViolet));
  EXPECT_EQ(chips.at(82, 897), opaque(kWhite));
  EXPECT_EQ(chips.at(81, 897), opaque(kAccentViolet));
  EXPECT_EQ(chips.at(100, 831), opaque(kAccentViolet));  // "短" on the row above
  EXPECT_EQ(chips.at(82, 837), opaque(kWhite));
}

TEST(StudioTypesetting, DefaultLayoutPlacesCopyAboveTheChipRow) {
  const Rgba band{247, 247, 247, 255};  // white at 0.94 over the grey
  ImageStudioFacts facts;
  const RgbaImage bare = typeset(grey_canvas(1000, 1000), item_of("detail", "标题", "副文案"), facts);
  EXPECT_EQ(bare.at(990, 159), band);
  EXPECT_EQ(bare.at(990, 160), kGrey);
  EXPECT_EQ(bare.at(66, 33), opaque(kInk));
  EXPECT_EQ(bare.at(100, 79), opaque(kAccentViolet));  // accent bar at (66, 78), 180 x 4
  EXPECT_EQ(bare.at(66 + 178, 79), opaque(kAccentViolet));
  EXPECT_EQ(bare.at(66 + 180, 79), band);
  EXPECT_EQ(bare.at(66, 889), opaque(kLavender));  // no points: 1000 - 66 - 45
  EXPECT_NE(bare.at(66, 888), opaque(kLavender));
  // On a light picture the shade stays light, and the copy is drawn in ink.
  const RgbaImage light = typeset(RgbaImage(1000, 1000, {244, 244, 246, 255}), item_of("detail", "标题", "副文案"), facts);
  EXPECT_EQ(light.at(66, 889), opaque(kInk));
  EXPECT_NE(light.at(66, 888), opaque(kInk));

  facts.selling_points = {" ", ""};
  const RgbaImage blank_points = typeset(grey_canvas(1000, 1000), item_of("detail", "标题", "副文案"), facts);
  EXPECT_EQ(blank_points.at(66, 853), opaque(kLavender));  // 45 above the chip row at 898
  EXPECT_NE(blank_points.at(66, 852), opaque(kLavender));

  facts.selling_points = {"防漏"};
  const RgbaImage chip = typeset(grey_canvas(1000, 1000), item_of("detail", "标题", "副文案"), facts);
  EXPECT_EQ(chip.at(108, 899), opaque(kDeepViolet));
  EXPECT_EQ(chip.at(82, 905), opaque(kWhite));

  // Kinds are compared exactly: "Main" takes this layout.
  EXPECT_EQ(typeset(grey_canvas(1000, 1000), item_of("Main", "标题", "副文案")), bare);
}

TEST(StudioTypesetting, NeedsAFontAndCoverFitsThePicture) {
  RgbaImage picture(400, 200, {0, 0, 255, 255});
  for (std::uint32_t x = 100; x < 300; ++x)
    for (std::uint32_t y = 0; y < 200; ++y) picture.set(x, y, {255, 0, 0, 255});
  const ImageStudioPlanItem item = item_of("detail", "标题");

  const auto missing = typeset_text_on_image(picture, item, {}, 100, 100, {"/nonexistent/font.ttf"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), kNoTypesettingFont);
  EXPECT_EQ(find_typesetting_font({}).error(), kNoTypesettingFont);

  // With the system's Chinese font: a 2:1 picture cut to its red centre square.
  const auto made = typeset_text_on_image(picture, item, {}, 100, 100);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->width(), 100U);
  EXPECT_EQ(made->height(), 100U);
  const Rgba centre = made->at(50, 86);
  EXPECT_GT(centre.r, 200);
  EXPECT_LT(centre.b, 40);
}

TEST(StudioKindLabels, ExactKindsAndTheFallback) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"main", "主图"},   {"scene", "场景图"}, {"selling", "卖点图"}, {"detail", "细节图或详情图"},
      {"sku", "SKU 图"}, {"Main", "商品图"},  {" main", "商品图"},  {"", "商品图"},
  };
  for (auto [kind, label] : cases) EXPECT_EQ(plan_item_kind_label(kind), label) << kind;
}

}  // namespace
}  // namespace lumora::image_studio
