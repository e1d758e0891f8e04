// The stages of compositing that make a placed product belong to its
// generated background: the light around the product slot, the material
// class from the plan item's words, the environment tint of the product's
// soft edge, the lighting agreement score, and the cast and contact shadows
// with the grounding and contact scores. Each stage changes only the image
// it is given.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "imaging/pixel_routines.h"
#include "imaging/rgba_image.h"

namespace lumora::imaging {

enum class LightDirection { kLeft, kRight, kOverhead };

// "LEFT", "RIGHT" or "OVERHEAD".
std::string_view light_direction_text(LightDirection direction);

struct LightEstimate {
  LightDirection direction = LightDirection::kOverhead;
  std::uint8_t strength = 0;     // 0..100
  std::uint32_t difference = 0;  // brightness difference of the two side samples
  Rgb environment;
};

// Samples the background beside the product slot (x, y, w, h) on the canvas.
LightEstimate estimate_light(const RgbaImage& canvas, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                             std::uint32_t h);

struct MaterialClass {
  std::string_view name;
  float edge_tint;
  std::uint8_t cast_shadow_strength;
  float cast_blur_divisor;
  float contact_width_factor;
  float contact_height_factor;
  std::uint8_t column_shadow_peak;
};

// The class whose words the text holds (compared after lower-casing): metal
// and plastic, glass, plush, metal, else plain.
const MaterialClass& material_class_for(std::string_view text);

// Tints the sprite's soft edge (alpha 16..249) with the environment colour,
// less on the side away from the light; yields materialBlendScore.
std::uint8_t apply_material_tint(RgbaImage& sprite, const MaterialClass& material, const LightEstimate& light);

// Agreement of the sprite's own shading with the light direction.
std::uint8_t lighting_match_score(const RgbaImage& sprite, const LightEstimate& light);

struct ShadowScores {
  std::uint8_t grounding = 0;
  std::uint8_t shadow_contact = 0;
};

// Draws the cast shadow and the contact shadow of the sprite placed at
// (x, y) onto the canvas, before the product itself is laid over it. Fails
// only when the image library cannot blur.
Result<ShadowScores> draw_product_shadows(RgbaImage& canvas, const RgbaImage& sprite, std::uint32_t x,
                                          std::uint32_t y, const MaterialClass& material);

}  // namespace lumora::imaging
