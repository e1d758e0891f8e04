/*
 * Measures how bright a canvas is on both sides of a slot, then uses that estimate to tint a
 * sprite's half-transparent pixels and to score how well the sprite's own shading agrees. The
 * shadow step does not take the estimate: it reads the canvas again near the sprite's foot, lays
 * two blurred shadow layers over it and grades the second. Tint, score and shadows all start from
 * the sprite's alpha bounding box; without one they change nothing and yield zero scores. The
 * estimate has to be taken before the shadows are drawn, because they darken the canvas it
 * samples.
 */
#include "imaging/light_and_shadows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/text.h"
#include "imaging/image_library.h"
#include "imaging/saturating.h"

namespace lumora::imaging {
namespace {

// Clamping before the cast matters, since converting an out-of-range double to an 8-bit integer is
// undefined.
std::uint8_t score(double value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 100.0)); }

std::uint32_t luma_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixel(x, y);
  return luma({p[0], p[1], p[2]});
}

constexpr std::array<std::string_view, 4> kPlasticWords = {"塑料", "abs", "树脂", "硅胶"};
constexpr std::array<std::string_view, 5> kMetalWords = {"金属", "不锈钢", "铝合金", "钢", "合金"};
constexpr std::array<std::string_view, 3> kGlassWords = {"玻璃", "水晶", "透明杯"};
constexpr std::array<std::string_view, 4> kPlushWords = {"毛绒", "布艺", "织物", "玩偶"};

// Values follow the field order of MaterialClass. Shadow drawing casts cast_shadow_strength + 18
// and column_shadow_peak to int8_t, so a new class must keep the strength at or below 109 and the
// peak at or below 127.
constexpr MaterialClass kMetalAndPlastic{"metal_and_plastic", 0.06F, 42, 126.0F, 0.9F, 0.075F, 120};
constexpr MaterialClass kGlass{"glass", 0.10F, 22, 102.0F, 0.62F, 0.05F, 82};
constexpr MaterialClass kPlush{"plush", 0.02F, 42, 82.0F, 1.18F, 0.10F, 108};
constexpr MaterialClass kMetal{"metal", 0.08F, 50, 145.0F, 0.72F, 0.06F, 126};
constexpr MaterialClass kPlain{"plain", 0.04F, 36, 112.0F, 0.82F, 0.075F, 112};

template <std::size_t N>
bool holds_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::ranges::any_of(words, [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// The lowest row of a sprite column whose alpha is above 23, within the box.
std::optional<std::uint32_t> lowest_solid_row(const RgbaImage& sprite, const PixelBox& box, std::uint32_t column) {
  // The test compares before the decrement takes effect in the body, so the unsigned counter
  // visits box.y itself and still stops when box.y is 0.
  for (std::uint32_t row = box.y + box.height; row-- > box.y;) {
    if (sprite.pixel(column, row)[3] > 23) return row;
  }
  return std::nullopt;
}

Result<ShadowScores> draw_shadows_of_box(RgbaImage& canvas, const RgbaImage& sprite, const PixelBox& box,
                                         std::uint32_t x, std::uint32_t y, const MaterialClass& material) {
  const std::uint32_t width = canvas.width();
  const std::uint32_t height = canvas.height();
  // The row just under the product's lowest box row, held on the canvas when the product reaches
  // or passes the bottom edge.
  const std::uint32_t cy = std::min(add_sat(add_sat(y, box.y), box.height), height - 1);
  const std::uint32_t cx = std::min(add_sat(add_sat(x, box.x), box.width / 2), width - 1);
  // The shadow colour is a fifth of the ground colour under the product, so it keeps the hue of
  // the ground. It is copied here, before any overlay changes that pixel.
  const std::uint8_t* ground = canvas.pixel(cx, cy);
  const Rgb shadow{static_cast<std::uint8_t>(ground[0] / 5), static_cast<std::uint8_t>(ground[1] / 5),
                   static_cast<std::uint8_t>(ground[2] / 5)};

  // The shadow falls away from the brighter side of the ground.
  const std::uint32_t half_width = box.width / 2 >= 5 ? box.width / 2 : 4;
  const std::uint32_t sample_row = std::min(sub_sat(cy, std::max(box.height / 8, 2U)), height - 1);
  const std::uint32_t left_column = std::min(sub_sat(cx, half_width), width - 1);
  const std::uint32_t right_column = std::min(add_sat(cx, half_width), width - 1);
  // A brighter or equal left side gives 1, which moves both the cast shadow and the main contact
  // ellipse to the right.
  const std::int64_t sign = luma_at(canvas, left_column, sample_row) >= luma_at(canvas, right_column, sample_row) ? 1 : -1;

  // Cast shadow: the lowest 22 % of the product, sheared and dropped.
  RgbaImage cast(width, height);
  const std::uint32_t cast_from = box.y + box.height * 78 / 100;
  const std::uint32_t drop = std::max(box.height / 45, 2U);
  for (std::uint32_t ys = cast_from; ys < sprite.height(); ++ys) {
    for (std::uint32_t xs = 0; xs < sprite.width(); ++xs) {
      const std::uint32_t a = sprite.pixel(xs, ys)[3];
      if (a < 16) continue;
      // Height above the box bottom drives both shifts. With a box 450 high, drop is 10 and the
      // topmost cast row has dy 99: it moves sideways by 99 / 2 + 3 = 52 and lands 10 + 99 / 12 =
      // 18 rows below cy. Signed 64-bit values let the target fall outside the canvas, where the
      // next check discards it.
      const std::int64_t dy = static_cast<std::int64_t>(box.y) + box.height - ys;
      const std::int64_t tx = static_cast<std::int64_t>(x) + xs + sign * (dy / 2 + 3);
      const std::int64_t ty = static_cast<std::int64_t>(cy) + drop + dy / 12;
      if (tx < 0 || tx >= width || ty < 0 || ty >= height) continue;
      // Scales the sprite's alpha by the class strength, so an opaque pixel of plain material gets
      // alpha 36. Where several source pixels land on one target, the last one written wins.
      cast.set(static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty),
               {shadow.r, shadow.g, shadow.b, static_cast<std::uint8_t>(a * material.cast_shadow_strength / 255)});
    }
  }
  // A larger divisor gives a sharper shadow: with a shorter side of 1000, plush blurs at about
  // 12.2 and metal at about 6.9.
  const double cast_sigma =
      std::clamp(static_cast<double>(std::min(width, height)) / material.cast_blur_divisor, 3.0, 13.0);
  // The shadow is blurred on its own transparent layer, so the background under it stays sharp.
  overlay_rgba(canvas, LUMORA_TRY(gaussian_blur(cast, cast_sigma)), 0, 0);

  // Contact shadow: one wide ellipse and one small ellipse under each column.
  RgbaImage contact(width, height);
  const auto peak = static_cast<std::int8_t>(material.cast_shadow_strength + 18);
  const float main_rx = std::round(material.contact_width_factor * static_cast<float>(box.width));
  const float main_ry = std::round(material.contact_height_factor * static_cast<float>(box.height));
  stamp_soft_ellipse(contact, shadow, static_cast<std::int64_t>(cx) + sign * std::max<std::int64_t>(box.width / 18, 1),
                     cy, std::max<std::int64_t>(static_cast<std::int64_t>(main_rx), 10),
                     std::max<std::int64_t>(static_cast<std::int64_t>(main_ry), 4), peak);
  // The small ellipses scale with the box but have floors, and the vertical radius is also capped
  // at 8 so that contact stays a thin line under tall products.
  const std::int64_t column_rx = std::max<std::int64_t>(box.width / 12, 3);
  const std::int64_t column_ry = std::min<std::int64_t>(std::max<std::int64_t>(box.height / 70, 2), 8);
  const auto column_peak = static_cast<std::int8_t>(material.column_shadow_peak);
  struct Foot {
    std::uint32_t column;
    std::uint32_t row;
  };
  std::vector<Foot> feet;
  // Only columns with a solid pixel become feet, so gaps in the silhouette are not counted against
  // the scores. Each ellipse is centred one row below its column's lowest solid pixel and
  // therefore follows an uneven base.
  for (std::uint32_t xs = box.x; xs < box.x + box.width; ++xs) {
    const auto row = lowest_solid_row(sprite, box, xs);
    if (!row) continue;
    feet.push_back({xs, *row});
    stamp_soft_ellipse(contact, shadow, static_cast<std::int64_t>(x) + xs, static_cast<std::int64_t>(y) + *row + 1,
                       column_rx, column_ry, column_peak);
  }

  // Scores are measured on the contact layer before it is blurred.
  ShadowScores scores;
  if (!feet.empty()) {
    std::uint64_t covered = 0;
    std::uint64_t strength_sum = 0;
    // Each foot is judged by the strongest alpha from the row below it down through column_ry more
    // rows. Coordinates are clamped, so a foot past the canvas edge is measured on the last column
    // or row.
    for (const Foot& foot : feet) {
      const std::uint32_t column = std::min(add_sat(x, foot.column), width - 1);
      std::uint32_t strongest = 0;
      for (std::int64_t j = 0; j <= column_ry; ++j) {
        const std::uint64_t row = std::min<std::uint64_t>(static_cast<std::uint64_t>(y) + foot.row + 1 + j, height - 1);
        strongest = std::max<std::uint32_t>(strongest, contact.pixel(column, static_cast<std::uint32_t>(row))[3]);
      }
      // A foot counts as grounded from a quarter of the peak, which is 28 for plain material. With
      // 150 of 200 feet covered, grounding is 75; shadow_contact instead averages the strengths
      // relative to the full peak.
      if (strongest >= material.column_shadow_peak / 4U) ++covered;
      strength_sum += strongest;
    }
    const std::uint64_t n = feet.size();
    scores.grounding = static_cast<std::uint8_t>(std::min<std::uint64_t>(covered * 100 / n, 100));
    scores.shadow_contact = static_cast<std::uint8_t>(
        std::min<std::uint64_t>(strength_sum * 100 / (material.column_shadow_peak * n), 100));
  }
  const double contact_sigma = std::clamp(static_cast<double>(std::min(width, height)) / 240.0, 1.5, 5.0);
  overlay_rgba(canvas, LUMORA_TRY(gaussian_blur(contact, contact_sigma)), 0, 0);
  return scores;
}

}  // namespace

std::string_view light_direction_text(LightDirection direction) {
  switch (direction) {
    case LightDirection::kLeft: return "LEFT";
    case LightDirection::kRight: return "RIGHT";
    // Leaves the switch for the shared return below, which also gives every path a result.
    case LightDirection::kOverhead: break;
  }
  return "OVERHEAD";
}

LightEstimate estimate_light(const RgbaImage& canvas, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                             std::uint32_t h) {
  // Each sample is half the slot wide, but at least 8 pixels, and stops 2 pixels short of the
  // slot. For x 400 and w 300 the left one spans 250 to 398 and the right one 702 to 852.
  // Saturating arithmetic keeps a slot near the edge from wrapping round.
  const std::uint32_t sample_width = w / 2 >= 9 ? w / 2 : 8;
  const std::uint32_t bottom = std::min(canvas.height(), add_sat(y, h));
  const Rgb left = rect_mean_colour(canvas, sub_sat(x, sample_width), y, sub_sat(x, 2), bottom);
  const std::uint32_t right_start = add_sat(add_sat(x, w), 2);
  const Rgb right = rect_mean_colour(canvas, right_start, y, add_sat(right_start, sample_width), bottom);
  const std::uint32_t left_luma = luma(left);
  const std::uint32_t right_luma = luma(right);
  LightEstimate light;
  light.difference = left_luma > right_luma ? left_luma - right_luma : right_luma - left_luma;
  // Differences of 0 to 2 are too small to name a side.
  if (light.difference < 3) light.direction = LightDirection::kOverhead;
  else light.direction = left_luma < right_luma ? LightDirection::kRight : LightDirection::kLeft;
  // A brightness difference of 80 or more is full strength; 20 gives 25.
  light.strength = static_cast<std::uint8_t>(
      std::min(std::round(static_cast<float>(light.difference) / 80.0F * 100.0F), 100.0F));
  light.environment = {static_cast<std::uint8_t>((left.r + right.r) / 2), static_cast<std::uint8_t>((left.g + right.g) / 2),
                       static_cast<std::uint8_t>((left.b + right.b) / 2)};
  return light;
}

const MaterialClass& material_class_for(std::string_view text) {
  const std::string lowered = to_lower(text);
  const bool metal = holds_any(lowered, kMetalWords);
  // The order of the tests decides mixed texts: metal with plastic comes before glass, and glass
  // and plush come before metal alone. Plastic words without a metal word select nothing here, so
  // such a text can end as plain.
  if (metal && holds_any(lowered, kPlasticWords)) return kMetalAndPlastic;
  if (holds_any(lowered, kGlassWords)) return kGlass;
  if (holds_any(lowered, kPlushWords)) return kPlush;
  if (metal) return kMetal;
  return kPlain;
}

std::uint8_t apply_material_tint(RgbaImage& sprite, const MaterialClass& material, const LightEstimate& light) {
  const auto box = alpha_bounding_box(sprite);
  if (!box) return 0;
  const std::uint32_t centre = box->x + box->width / 2;
  const float environment[3] = {static_cast<float>(light.environment.r), static_cast<float>(light.environment.g),
                                static_cast<float>(light.environment.b)};
  bool tinted = false;
  for (std::uint32_t y = 0; y < sprite.height(); ++y) {
    for (std::uint32_t x = 0; x < sprite.width(); ++x) {
      std::uint8_t* p = sprite.pixel(x, y);
      // Nearly clear and nearly opaque pixels keep their colour; alpha is never changed.
      if (p[3] < 16 || p[3] > 249) continue;
      const bool away = (light.direction == LightDirection::kLeft && x > centre) ||
                        (light.direction == LightDirection::kRight && x < centre);
      // For glass, an environment value of 200 turns a channel of 120 into 128 on the lit side,
      // and into 122 on the far side, where k is 0.025. Overhead light has no far side.
      const float k = away ? material.edge_tint / 4.0F : material.edge_tint;
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<std::uint8_t>(std::clamp(std::round(k * environment[c] + (1.0F - k) * p[c]), 0.0F, 255.0F));
      }
      tinted = true;
    }
  }
  // 100 means at least one pixel was blended; 82 means the sprite has no soft edge to blend.
  return tinted ? 100 : 82;
}

std::uint8_t lighting_match_score(const RgbaImage& sprite, const LightEstimate& light) {
  const auto box = alpha_bounding_box(sprite);
  if (!box) return 0;
  // Without a clear light side there is nothing to disagree with, so the score is fixed. A
  // difference of 5 still names a direction, but its strength of 6 ends here.
  if (light.direction == LightDirection::kOverhead || light.strength < 8) return 86;
  const std::uint32_t middle = box->x + box->width / 2;
  std::uint64_t sums[2] = {0, 0};
  std::uint64_t counts[2] = {0, 0};
  for (std::uint32_t y = box->y; y < box->y + box->height; ++y) {
    for (std::uint32_t x = box->x; x < box->x + box->width; ++x) {
      const std::uint8_t* p = sprite.pixel(x, y);
      if (p[3] <= 31) continue;
      const int side = x < middle ? 0 : 1;
      sums[side] += luma({p[0], p[1], p[2]});
      ++counts[side];
    }
  }
  // Guards the divisions below when one half of the box has no pixel with alpha above 31.
  if (counts[0] == 0 || counts[1] == 0) return 72;
  const double left = static_cast<double>(sums[0]) / static_cast<double>(counts[0]);
  const double right = static_cast<double>(sums[1]) / static_cast<double>(counts[1]);
  // Positive when the sprite's brighter half faces the light.
  const double diff = light.direction == LightDirection::kRight ? right - left : left - right;
  // Agreement scores 90 to 100: a diff of 5 gives 93. Below -2 the score falls from 82 by the size
  // of the mismatch, at most 20, so -10 gives 72.
  if (diff >= 2.0) return score(88.0 + std::min(diff, 12.0));
  if (diff >= -2.0) return 82;
  return static_cast<std::uint8_t>(std::clamp(std::round(82.0 - std::min(-diff, 20.0)), 60.0, 82.0));
}

Result<ShadowScores> draw_product_shadows(RgbaImage& canvas, const RgbaImage& sprite, std::uint32_t x,
                                          std::uint32_t y, const MaterialClass& material) {
  const auto box = alpha_bounding_box(sprite);
  // The empty-canvas check must come first, because the drawing code computes width - 1 and height
  // - 1 in unsigned arithmetic. Having nothing to draw counts as success with zero scores.
  if (!box || canvas.empty()) return ShadowScores{};
  return draw_shadows_of_box(canvas, sprite, *box, x, y, material);
}

}  // namespace lumora::imaging
