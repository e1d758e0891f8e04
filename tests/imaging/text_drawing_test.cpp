#include "imaging/text_drawing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "imaging/fixed_advance_font.h"
#include "support/temp_dir.h"

namespace lumora::imaging {
namespace {

using lumora::testing::FixedAdvanceFont;

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kInk{20, 31, 47, 255};
constexpr Rgba kGrey{100, 100, 100, 255};

TEST(TextMeasure, AdvancesKerningAndHeight) {
  FixedAdvanceFont font;
  EXPECT_EQ(measure_text_run(font, 10.0F, ""), (TextSize{0, 0}));
  EXPECT_EQ(measure_text_run(font, 10.0F, "甲乙"), (TextSize{20, 8}));
  EXPECT_EQ(measure_text_run(font, 10.0F, "  "), (TextSize{5, 0}));  // spaces draw nothing
  EXPECT_EQ(measure_text_run(font, 15.0F, "甲a"), (TextSize{22, 12}));  // 22.5 truncated
  font.add_kerning(U'A', U'V', -300.0);
  font.add_kerning(U'V', U' ', -300.0);  // a space takes no part in kerning
  EXPECT_EQ(measure_text_run(font, 10.0F, "AV"), (TextSize{7, 8}));
  EXPECT_EQ(measure_text_run(font, 10.0F, "V A"), (TextSize{12, 8}));
}

TEST(LineAdvanceAndShadow, FixedRules) {
  EXPECT_EQ(line_advance(40.0F), 52);
  EXPECT_EQ(line_advance(34.4F), 45);
  EXPECT_EQ(line_advance(std::nanf("")), 0);
  EXPECT_EQ(line_advance(1e30F), INT32_MAX);
  EXPECT_EQ(shadow_colour_of(kWhite), (Rgba{0, 0, 0, 48}));
  EXPECT_EQ(shadow_colour_of(kInk), (Rgba{255, 255, 255, 42}));
  EXPECT_EQ(shadow_colour_of({200, 200, 31, 255}), (Rgba{0, 0, 0, 48}));  // exactly 431
  EXPECT_EQ(shadow_colour_of({200, 200, 30, 255}), (Rgba{255, 255, 255, 42}));
}

TEST(DrawTextRun, PlacesGlyphsAtTheMeasuredPenAndClips) {
  FixedAdvanceFont font;
  font.add_kerning(U'A', U'B', -200.0);
  RgbaImage image(40, 20, kGrey);
  // Size 10: "A" covers 5 columns, kerning -2, "B" starts at pen 3.
  draw_text_run(image, kInk, 4, 2, 10.0F, font, "AB");
  EXPECT_EQ(image.at(4, 2), kInk);   // top-left of A's box
  EXPECT_EQ(image.at(3, 2), kGrey);
  EXPECT_EQ(image.at(11, 9), kInk);  // B spans columns 7..11, rows 2..9
  EXPECT_EQ(image.at(12, 9), kGrey);
  EXPECT_EQ(image.at(11, 10), kGrey);
  draw_text_run(image, kInk, 35, -5, 10.0F, font, "甲乙");  // partly outside: no failure
  EXPECT_EQ(image.at(39, 0), kInk);
}

TEST(DrawTextRun, TranslucentShadowTintsAndKeepsThePictureOpaque) {
  FixedAdvanceFont font;
  RgbaImage image(20, 20, kGrey);
  draw_shadowed_line(image, font, "a", 0, 0, 10.0F, kWhite);
  EXPECT_EQ(image.at(0, 0), kWhite);
  // Covered only by the dark shadow at (2, 3): 48/255 of the way to black.
  EXPECT_EQ(image.at(6, 10), (Rgba{81, 81, 81, 255}));
  RgbaImage light(20, 20, kGrey);
  draw_shadowed_line(light, font, "a", 0, 0, 10.0F, kInk);
  EXPECT_EQ(light.at(6, 10), (Rgba{125, 125, 125, 255}));
}

TEST(DrawTextBlock, AdvancesPerLineAndAlignsRight) {
  FixedAdvanceFont font;
  RgbaImage image(200, 200, kGrey);
  EXPECT_EQ(draw_text_block(image, font, {"甲", "乙", "丙"}, 0, 10, 40.0F, kInk, 100, false), 166);
  EXPECT_EQ(draw_text_block(image, font, {}, 0, 10, 40.0F, kInk, 100, false), 10);
  RgbaImage right(200, 60, kGrey);
  draw_text_block(right, font, {"甲", "甲甲甲"}, 10, 0, 10.0F, kInk, 25, true);
  // The 10-pixel line ends at the block's right edge, 10 + 25.
  EXPECT_EQ(right.at(24, 0), kGrey);
  EXPECT_EQ(right.at(25, 0), kInk);
  EXPECT_EQ(right.at(34, 7), kInk);
  EXPECT_EQ(right.at(35, 0), kGrey);
  EXPECT_EQ(right.at(10, 13), kInk);  // a line wider than the block starts at x
}

TEST(DrawCenteredLabel, StaysEightPixelsInsideTheEdges) {
  FixedAdvanceFont font;
  struct Case {
    std::uint32_t image_width;
    std::int32_t centre_x;
    std::uint32_t first_column;  // first inked column of a 20-pixel label
  };
  for (const Case& c : {Case{100, 50, 40}, Case{100, 5, 8}, Case{100, 98, 72}, Case{30, 15, 8}, Case{10, 5, 8}}) {
    RgbaImage image(c.image_width, 20, kGrey);
    draw_centered_label(image, font, "甲乙", c.centre_x, 0, 10.0F, kInk);
    std::uint32_t first = c.image_width;
    for (std::uint32_t x = 0; x < c.image_width; ++x) {
      if (image.at(x, 0) == kInk) {
        first = x;
        break;
      }
    }
    EXPECT_EQ(first, c.first_column) << c.image_width << " " << c.centre_x;
  }
}

class SystemFontTest : public ::testing::Test {
 protected:
  std::filesystem::path zenhei() {
    for (const auto& candidate : system_listing_font_candidates()) {
      if (candidate.filename() == "wqy-zenhei.ttc") return candidate;
    }
    return {};
  }
  lumora::testing::TempDir temp_;
};

TEST_F(SystemFontTest, CandidatesArePassedOverUntilOneParses) {
  const std::filesystem::path font_file = zenhei();
  ASSERT_FALSE(font_file.empty()) << "fonts-wqy-zenhei is part of the set-up";
  const auto fake = temp_.path() / "Dengb.ttf";
  std::ofstream(fake) << "not a font";
  std::filesystem::create_directory(temp_.path() / "simhei.ttf");
  EXPECT_EQ(load_listing_font({}), nullptr);
  EXPECT_EQ(load_listing_font({temp_.path() / "missing.ttf", fake, temp_.path() / "simhei.ttf"}), nullptr);
  auto font = load_listing_font({temp_.path() / "missing.ttf", fake, font_file});
  ASSERT_NE(font, nullptr);
  // A size is the ascent-to-descent height: Chinese glyphs stay within it,
  // and the face's ideographs all advance alike.
  const TextSize one = measure_text_run(*font, 100.0F, "国");
  EXPECT_GT(one.height, 60U);
  EXPECT_LE(one.height, 100U);
  EXPECT_EQ(measure_text_run(*font, 100.0F, "国家").width, measure_text_run(*font, 100.0F, "一二").width);
  RgbaImage image(120, 120, kWhite);
  draw_text_run(image, kInk, 10, 10, 100.0F, *font, "国");
  std::size_t inked = 0;
  for (std::uint32_t y = 0; y < 120; ++y) {
    for (std::uint32_t x = 0; x < 120; ++x) inked += image.at(x, y) == kInk;
  }
  EXPECT_GT(inked, 500U);
}

// wqy-zenhei has no emoji; DejaVu Sans (fontconfig's own fonts) has the
// smiling face. Drawn from the face that holds it, the emoji is no longer
// the box that a character no face holds (plane 16's private use) draws.
TEST_F(SystemFontTest, ACharacterTheFaceLacksIsDrawnFromAFaceThatHoldsIt) {
  const std::filesystem::path font_file = zenhei();
  ASSERT_FALSE(font_file.empty()) << "fonts-wqy-zenhei is part of the set-up";
  const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!std::filesystem::exists(dejavu)) GTEST_SKIP() << "no DejaVu Sans on this machine";
  const auto drawn = [](const ListingFont& font, std::string_view text) {
    RgbaImage image(120, 120, kWhite);
    draw_text_run(image, kInk, 10, 10, 80.0F, font, text);
    return image;
  };
  for (const std::vector<std::filesystem::path>& candidates :
       {std::vector{font_file}, std::vector{font_file, dejavu}}) {
    auto font = load_listing_font(candidates);
    ASSERT_NE(font, nullptr);
    const RgbaImage box = drawn(*font, "\U0010FFFD");
    EXPECT_NE(box, RgbaImage(120, 120, kWhite)) << "the missing glyph still draws";
    EXPECT_EQ(drawn(*font, "\U0010FFFE"), box);
    EXPECT_NE(drawn(*font, "\U0001F600"), box) << candidates.size();
    // The borrowed glyph sits in the line at the chosen face's size, and
    // measuring and drawing agree on its advance.
    const TextSize face = measure_text_run(*font, 80.0F, "\U0001F600");
    EXPECT_GT(face.width, 40U);
    EXPECT_LE(face.height, 80U);
    EXPECT_NEAR(measure_text_run(*font, 80.0F, "国\U0001F600").width,
                measure_text_run(*font, 80.0F, "国").width + face.width, 1);
    // The face's own characters are its own.
    EXPECT_EQ(measure_text_run(*font, 100.0F, "国家").width, measure_text_run(*font, 100.0F, "一二").width);
  }
}

}  // namespace
}  // namespace lumora::imaging
