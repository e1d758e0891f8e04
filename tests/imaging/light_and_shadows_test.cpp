#include "imaging/light_and_shadows.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora::imaging {
namespace {

TEST(MaterialClass, FirstMatchingRowOfTheWordLists) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"不锈钢杯身 ABS 盖", "metal_and_plastic"}, {"aBs 外壳", "plain"},      {"玻璃 毛绒", "glass"},
      {"毛绒玩具", "plush"},                       {"铝合金支架", "metal"},     {"陶瓷碗", "plain"},
      {"硅胶 合金", "metal_and_plastic"},          {"水晶 不锈钢", "glass"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(material_class_for(text).name, name) << text;
  EXPECT_FLOAT_EQ(material_class_for("不锈钢 abs").edge_tint, 0.06F);
}

// A canvas whose left and right halves have the given grey levels, with the
// product slot in the middle.
RgbaImage two_sided(std::uint8_t left, std::uint8_t right) {
  RgbaImage canvas(200, 100);
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 200; ++x) {
      const std::uint8_t v = x < 100 ? left : right;
      canvas.set(x, y, {v, v, v, 255});
    }
  }
  return canvas;
}

TEST(LightEstimate, DirectionAndStrengthFromTheSideSamples) {
  struct Case {
    std::uint8_t left, right;
    LightDirection direction;
    std::uint8_t strength;
  };
  for (const Case& c : {Case{120, 126, LightDirection::kRight, 8}, Case{120, 125, LightDirection::kRight, 6},
                        Case{126, 120, LightDirection::kLeft, 8}, Case{120, 122, LightDirection::kOverhead, 3},
                        Case{0, 255, LightDirection::kRight, 100}}) {
    const LightEstimate light = estimate_light(two_sided(c.left, c.right), 80, 20, 40, 60);
    EXPECT_EQ(light.direction, c.direction) << int(c.left) << "/" << int(c.right);
    EXPECT_EQ(light.strength, c.strength) << int(c.left) << "/" << int(c.right);
    EXPECT_EQ(light.environment.r, (c.left + c.right) / 2);
  }
  // A slot touching the picture's edge samples grey on that side.
  EXPECT_EQ(estimate_light(two_sided(0, 0), 0, 0, 200, 100).direction, LightDirection::kOverhead);
  EXPECT_EQ(light_direction_text(LightDirection::kRight), "RIGHT");
}

// A 20 x 10 sprite whose left and right halves have the given grey levels.
RgbaImage shaded_sprite(std::uint8_t left, std::uint8_t right) {
  RgbaImage sprite(20, 10);
  for (std::uint32_t y = 0; y < 10; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      const std::uint8_t v = x < 10 ? left : right;
      sprite.set(x, y, {v, v, v, 255});
    }
  }
  return sprite;
}

TEST(LightingMatchScore, LitSideAgainstTheOther) {
  LightEstimate right_light;
  right_light.direction = LightDirection::kRight;
  right_light.strength = 8;
  LightEstimate left_light = right_light;
  left_light.direction = LightDirection::kLeft;
  LightEstimate weak = right_light;
  weak.strength = 7;
  LightEstimate overhead;
  struct Case {
    std::uint8_t left, right;
    const LightEstimate* light;
    std::uint8_t score;
  };
  for (const Case& c : {Case{100, 105, &right_light, 93}, Case{100, 101, &right_light, 82},
                        Case{100, 90, &right_light, 72}, Case{100, 130, &right_light, 100},
                        Case{130, 100, &right_light, 62}, Case{105, 100, &left_light, 93},
                        Case{100, 98, &right_light, 82}, Case{100, 150, &weak, 86}, Case{100, 150, &overhead, 86}}) {
    EXPECT_EQ(lighting_match_score(shaded_sprite(c.left, c.right), *c.light), c.score)
        << int(c.left) << "/" << int(c.right) << " " << light_direction_text(c.light->direction);
  }
  EXPECT_EQ(lighting_match_score(RgbaImage(4, 4), right_light), 0);
  RgbaImage one_column(1, 4, {50, 50, 50, 255});
  EXPECT_EQ(lighting_match_score(one_column, right_light), 72);  // the left half is empty
}

TEST(MaterialTint, SoftEdgeTakesTheEnvironmentLessAwayFromTheLight) {
  LightEstimate light;
  light.direction = LightDirection::kLeft;
  light.environment = {200, 200, 200};
  RgbaImage sprite(20, 4, {0, 0, 0, 255});
  EXPECT_EQ(apply_material_tint(sprite, material_class_for(""), light), 82);  // no soft edge
  sprite.set(2, 1, {0, 0, 0, 128});
  sprite.set(17, 1, {0, 0, 0, 128});
  EXPECT_EQ(apply_material_tint(sprite, material_class_for("玻璃"), light), 100);
  EXPECT_EQ(sprite.at(2, 1), (Rgba{20, 20, 20, 128}));  // lit side: k = 0.10
  EXPECT_EQ(sprite.at(17, 1), (Rgba{5, 5, 5, 128}));    // away from the light: k / 4
  EXPECT_EQ(sprite.at(5, 1), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(apply_material_tint(sprite = RgbaImage(3, 3), material_class_for(""), light), 0);
}

// A solid 60 x 100 sprite on a light grey canvas.
struct Grounded {
  RgbaImage canvas = RgbaImage(400, 300, {220, 220, 220, 255});
  RgbaImage sprite = RgbaImage(60, 100, {90, 60, 40, 255});
};

TEST(ProductShadows, ContactScoresInsideAndOnTheLastRow) {
  Grounded inside;
  const auto scores = draw_product_shadows(inside.canvas, inside.sprite, 170, 100, material_class_for(""));
  ASSERT_TRUE(scores.has_value()) << scores.error();
  EXPECT_EQ(scores->grounding, 100);
  EXPECT_EQ(scores->shadow_contact, 100);
  // Shadows darken the ground under the product and leave far pixels alone.
  EXPECT_LT(inside.canvas.at(200, 201).r, 220);
  EXPECT_EQ(inside.canvas.at(10, 10), (Rgba{220, 220, 220, 255}));

  Grounded on_edge;
  const auto edge_scores = draw_product_shadows(on_edge.canvas, on_edge.sprite, 170, 200, material_class_for(""));
  ASSERT_TRUE(edge_scores.has_value());
  EXPECT_EQ(edge_scores->grounding, 100);
  EXPECT_EQ(edge_scores->shadow_contact, 86);  // each column measures 97 of 112

  Grounded empty;
  EXPECT_EQ(draw_product_shadows(empty.canvas, RgbaImage(5, 5), 0, 0, material_class_for(""))->grounding, 0);
}

TEST(ProductShadows, CastShadowFallsAwayFromTheBrighterSide) {
  // Left of the product the ground is bright, right of it darker: the cast
  // shadow lands to the right of the product's foot.
  const auto shadow_balance = [](std::uint8_t left_ground, std::uint8_t right_ground) {
    RgbaImage canvas(400, 400);
    for (std::uint32_t y = 0; y < 400; ++y) {
      for (std::uint32_t x = 0; x < 400; ++x) {
        const std::uint8_t v = x < 200 ? left_ground : right_ground;
        canvas.set(x, y, {v, v, v, 255});
      }
    }
    const RgbaImage before = canvas;
    RgbaImage sprite(40, 300, {90, 60, 40, 255});
    EXPECT_TRUE(draw_product_shadows(canvas, sprite, 180, 40, material_class_for("")).has_value());
    // Darkening beside the foot (rows below the contact row 340), left and right.
    long left = 0;
    long right = 0;
    for (std::uint32_t y = 341; y < 360; ++y) {
      for (std::uint32_t x = 150; x < 180; ++x) left += before.at(x, y).r - canvas.at(x, y).r;
      for (std::uint32_t x = 220; x < 250; ++x) right += before.at(x, y).r - canvas.at(x, y).r;
    }
    return right - left;
  };
  EXPECT_GT(shadow_balance(200, 200), 0);   // equal: falls right
  EXPECT_LT(shadow_balance(100, 200), 0);   // brighter right: falls left
}

}  // namespace
}  // namespace lumora::imaging
