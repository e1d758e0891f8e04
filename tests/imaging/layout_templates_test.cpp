/*
 * Pins the text and product rectangles computed from a template name and a picture size. One table
 * runs on a 1000 x 1000 square, where shares of the picture read directly as thousandths; the
 * other test takes tiny and empty sizes, where dropped remainders and lower limits decide the
 * result. The two lookups are called separately, so only passing the same name and size keeps
 * their rectangles matched.
 */
#include "imaging/layout_templates.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora::imaging {
namespace {

struct Rectangles {
  std::string name;
  TextArea text;
  ProductArea product;
};

TEST(LayoutTemplates, RectanglesOfAThousandPixelSquare) {
  // Names match exactly: an unknown or empty name, another case (Detail_hero) and a longer name
  // (detail_heroes) all give the rectangles of hero_bottom. The margin is 1000 / 25 = 40, so below
  // the 230 pixel text band of detail_hero the product starts at 230 + 40 = 270 and keeps 1000 -
  // 270 - 40 = 690 rows.
  const Rectangles cases[] = {
      {"anything", {0, 760, 1000, 240, false, false}, {40, 40, 920, 680}},
      {"hero_bottom", {0, 760, 1000, 240, false, false}, {40, 40, 920, 680}},
      {"", {0, 760, 1000, 240, false, false}, {40, 40, 920, 680}},
      {"Detail_hero", {0, 760, 1000, 240, false, false}, {40, 40, 920, 680}},
      {"detail_heroes", {0, 760, 1000, 240, false, false}, {40, 40, 920, 680}},
      {"detail_hero", {0, 0, 1000, 230, true, false}, {40, 270, 920, 690}},
      {"feature_left", {0, 0, 480, 1000, true, true}, {520, 40, 440, 920}},
      {"feature_right", {600, 0, 400, 1000, true, true}, {40, 40, 520, 920}},
      {"detail_trust", {0, 0, 380, 1000, true, true}, {420, 40, 540, 920}},
      {"detail_scene", {50, 50, 580, 220, true, false}, {40, 310, 920, 650}},
      {"detail_specs", {0, 660, 1000, 340, false, false}, {40, 40, 920, 580}},
      {"hero_minimal", {50, 50, 440, 190, true, false}, {130, 250, 740, 640}},
      {"feature_focus", {60, 80, 340, 180, true, false}, {240, 290, 720, 610}},
      {"scene_caption", {50, 50, 520, 240, false, false}, {40, 330, 920, 630}},
      {"detail_opening", {60, 50, 520, 160, true, false}, {110, 230, 780, 640}},
      {"detail_feature", {0, 730, 1000, 270, false, false}, {40, 40, 920, 650}},
      {"feature_closeup", {640, 760, 310, 190, true, false}, {80, 180, 680, 520}},
      {"detail_assurance", {60, 70, 450, 180, true, false}, {120, 280, 760, 600}},
      {"detail_editorial", {0, 720, 1000, 280, true, false}, {40, 40, 920, 640}},
      {"editorial_bottom", {0, 740, 1000, 260, false, false}, {40, 40, 920, 660}},
      {"dimension_diagram", {60, 50, 700, 180, false, false}, {170, 200, 620, 550}},
  };
  for (const Rectangles& c : cases) {
    EXPECT_EQ(text_area_for_template(c.name, 1000, 1000), c.text) << c.name;
    EXPECT_EQ(product_area_for_template(c.name, 1000, 1000), c.product) << c.name;
  }
}

TEST(LayoutTemplates, SmallAndDegeneratePictures) {
  // 80 x 60: the margin 60 / 25 = 2 is raised to 4; shares drop remainders.
  EXPECT_EQ(text_area_for_template("x", 80, 60), (TextArea{0, 45, 80, 14, false, false}));
  // The text starts at row 45, which leaves the product 45 - 4 - 4 = 37 rows.
  EXPECT_EQ(product_area_for_template("x", 80, 60), (ProductArea{4, 4, 72, 37}));
  // 23% of 60 is 13.8, cut to 13: the product starts at 13 + 4 = 17 and keeps 60 - 17 - 4 = 39
  // rows.
  EXPECT_EQ(product_area_for_template("detail_hero", 80, 60), (ProductArea{4, 17, 72, 39}));
  // Sizes that leave no room come out as at least one pixel, never wrapped.
  EXPECT_EQ(product_area_for_template("feature_right", 5, 5), (ProductArea{4, 4, 1, 1}));
  // With no pixels at all the origin is 0 instead of the margin, while both sides still come out
  // as 1.
  EXPECT_EQ(product_area_for_template("x", 0, 0), (ProductArea{0, 0, 1, 1}));
}

}  // namespace
}  // namespace lumora::imaging
