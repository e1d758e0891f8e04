/*
 * Builds the finished picture in an order that matters. The raw layer is checked and cleaned, its
 * visible box sets the sprite's size, and that size with the horizontal place decides which strip
 * of the background is searched for a contact row. The light is estimated while the canvas still
 * shows only the background. The tinted sprite then goes into the shadow drawing on the canvas and
 * is laid over the result last.
 */
#include "imaging/product_compositing.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "imaging/edge_cleanup.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "imaging/layout_templates.h"
#include "imaging/light_and_shadows.h"
#include "imaging/pixel_routines.h"
#include "imaging/product_layer.h"
#include "imaging/saturating.h"

namespace lumora::imaging {
namespace {

// The sprite's rectangle in canvas pixels, filled in stages: size_product sets w and h, then x
// follows, and y comes last because find_contact_row needs the other three.
struct Slot {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 1;
  std::uint32_t h = 1;
};

// Scales the product box into 92 % of the product area, keeping its aspect
// ratio unless a side limit cuts in.
void size_product(const ProductArea& area, const PixelBox& box, Slot& slot) {
  // An 800 x 600 area and a 400 x 400 box give min(2, 1.5) x 0.92 = 1.38, so 552 x 552. The box
  // sides are never 0 here, as alpha_bounding_box adds 1 to each span.
  const double scale = std::min(static_cast<double>(area.width) / box.width,
                                static_cast<double>(area.height) / box.height) * 0.92;
  const auto fit = [](double length, std::uint32_t limit) {
    const double rounded = std::round(length);
    const double highest = std::max(limit, 1U);
    if (rounded < 1.0) return 1U;
    return static_cast<std::uint32_t>(std::min(rounded, highest));
  };
  slot.h = fit(box.height * scale, area.height);
  slot.w = fit(box.width * scale, area.width);
}

// The contact row: a strong horizontal brightness edge near the first
// contact row c0 (the front edge of a table top), else c0 itself.
std::uint32_t find_contact_row(const RgbaImage& canvas, const Slot& slot, std::uint32_t c0) {
  const std::uint32_t radius = std::max(slot.h / 6, 8U);
  // The bounds keep k - 2 and k + 2, the two rows compared below, within the picture.
  const std::uint32_t top = std::max(sub_sat(c0, radius), 2U);
  const std::uint32_t bottom = std::min(sub_sat(canvas.height(), 3), add_sat(c0, radius));
  const std::uint32_t inset = std::max(slot.w / 6, 1U);
  const std::uint32_t sx0 = add_sat(slot.x, inset);
  const std::uint32_t sx1 = std::max(add_sat(sx0, 1), sub_sat(add_sat(slot.x, slot.w), inset));
  double best_score = 0.0;
  std::uint32_t best_row = c0;
  for (std::uint32_t k = top; k <= bottom; ++k) {
    const double step = std::fabs(row_mean_luma(canvas, sx0, sx1, sub_sat(k, 2)) - row_mean_luma(canvas, sx0, sx1, add_sat(k, 2)));
    // Each row away from c0 costs 0.05, so a step of 12 at 40 rows scores 10 and loses to a step
    // of 11 at 10 rows, which scores 10.5.
    const double score = step - 0.05 * std::fabs(static_cast<double>(c0) - static_cast<double>(k));
    if (score > best_score) {
      best_score = score;
      best_row = k;
    }
  }
  return best_score >= 5.0 ? best_row : c0;
}

Result<GreyImage> resize_grey(const GreyImage& image, std::uint32_t width, std::uint32_t height) {
  // At equal size the mask keeps its hard 0 or 255 edge; otherwise the triangle filter grades it.
  if (image.width() == width && image.height() == height) return image;
  auto source = LUMORA_TRY(vips_image_from(image));
  auto scaled = LUMORA_TRY(resize_to(source.get(), static_cast<int>(width), static_cast<int>(height), ResizeFilter::kTriangle));
  return grey_from_vips(scaled.get());
}

// The product sprite: the cropped layer scaled premultiplied (so no dark
// fringe creeps in), its edge the smoothly scaled two-valued mask.
Result<RgbaImage> build_sprite(RgbaImage layer, const GreyImage& mask, std::uint32_t w, std::uint32_t h) {
  for (std::size_t i = 0; i < layer.bytes().size(); i += 4) {
    std::uint8_t* p = &layer.bytes()[i];
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * p[3] + 127) / 255);
  }
  const RgbaImage scaled =
      layer.width() == w && layer.height() == h ? std::move(layer) : LUMORA_TRY(resize_rgba(layer, w, h, ResizeFilter::kTriangle));
  const GreyImage scaled_mask = LUMORA_TRY(resize_grey(mask, w, h));
  RgbaImage sprite(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t m = scaled_mask.at(x, y);
      if (m <= 3) continue;
      const std::uint8_t* s = scaled.pixel(x, y);
      // The colours are divided by their alpha again: 100 at alpha 128 gives (25500 + 64) / 128 =
      // 199. The floor of 1 avoids a division by zero where the mask is set but the scaled alpha
      // is 0, and the cap below keeps the quotient within a byte.
      const std::uint32_t a = std::max<std::uint32_t>(s[3], 1);
      std::uint8_t* out = sprite.pixel(x, y);
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>((s[c] * 255U + a / 2) / a, 255));
      out[3] = m;
    }
  }
  return sprite;
}

ListingSourceTextRegion source_region_of(const Slot& slot, const ListingImageItem& item) {
  // A 1000 x 1000 item gives a margin of 5, so a slot at x = 100 with width 300 is reported as x =
  // 95 and width 310.
  const std::uint32_t g = std::max(std::min(item.width, item.height) / 200, 2U);
  ListingSourceTextRegion region;
  region.x = sub_sat(slot.x, g);
  region.y = sub_sat(slot.y, g);
  region.width = std::min(sub_sat(item.width, region.x), add_sat(slot.w, 2 * g));
  region.height = std::min(sub_sat(item.height, region.y), add_sat(slot.h, 2 * g));
  region.source = kSourceProductPixels;
  return region;
}

}  // namespace

Result<CompositeResult> composite_product_layer(RgbaImage background, RgbaImage layer, const ListingImageItem& item) {
  LUMORA_TRY(check_cutout_coverage(layer));
  LUMORA_TRY(alpha_bounding_box(layer));
  EdgeCleanup cleaned = clean_layer_edges(layer);
  layer = RgbaImage();
  // Checked a second time because the cleaning may have taken away pixels that the first check
  // counted.
  LUMORA_TRY(check_cutout_coverage(cleaned.layer));
  const PixelBox box = LUMORA_TRY(alpha_bounding_box(cleaned.layer));

  // The plan item's size bounds the sprite: keep it under the decoder's cap.
  if (auto size = check_decoded_size(item.width, item.height, 4); !size) {
    return fail(kCompositeSizeRefused + size.error());
  }
  const ProductArea area = product_area_for_template(item.layout_template, item.width, item.height);
  Slot slot;
  size_product(area, box, slot);

  RgbaImage canvas = std::move(background);
  // Has to come before canvas.height() - 1 below, which would wrap for a height of 0.
  if (canvas.empty()) return fail(kCompositeSizeRefused + std::string("空白背景"));
  slot.x = add_sat(area.x, sub_sat(area.width, slot.w) / 2);
  const std::uint32_t y_low = add_sat(area.y, sub_sat(area.height, slot.h));
  // The aim is a product bottom at 78 % of the area's height. With area.y 100, height 600 and
  // slot.h 300 that bottom is row 568, so y0 = 268; a slot.h of 552 would give 16, which is raised
  // to area.y.
  const std::uint32_t y_goal = sub_sat(add_sat(area.y, static_cast<std::uint32_t>(static_cast<std::uint64_t>(area.height) * 78 / 100)), slot.h);
  const std::uint32_t y0 = std::min(std::max(y_goal, area.y), y_low);
  const std::uint32_t c0 = std::min(add_sat(y0, slot.h), canvas.height() - 1);
  const std::uint32_t contact_row = find_contact_row(canvas, slot, c0);
  slot.y = sub_sat(contact_row, slot.h);

  const LightEstimate light = estimate_light(canvas, slot.x, slot.y, slot.w, slot.h);

  RgbaImage cropped = cleaned.layer.crop(box.x, box.y, box.width, box.height);
  // Cut with the same box as the layer, so that mask and colour pixels line up in build_sprite.
  const GreyImage mask = alpha_mask_bits(cleaned.layer.width(), cleaned.layer.height(), cleaned.layer)
                             .crop(box.x, box.y, box.width, box.height);
  if (cropped.width() != mask.width() || cropped.height() != mask.height()) return fail(kLayerMaskSizeMismatch);
  RgbaImage sprite = LUMORA_TRY(build_sprite(std::move(cropped), mask, slot.w, slot.h));

  const MaterialClass& material =
      material_class_for(item.prompt + " " + item.background_prompt + " " + item.supporting_copy);
  ListingCommercialBlendQuality quality;
  // The tint works on the sprite itself, so the lighting score has to follow it to rate the final
  // colours.
  quality.material_blend_score = apply_material_tint(sprite, material, light);
  quality.lighting_match_score = lighting_match_score(sprite, light);
  const ShadowScores shadows = LUMORA_TRY(draw_product_shadows(canvas, sprite, slot.x, slot.y, material));
  quality.grounding_score = shadows.grounding;
  quality.shadow_contact_score = shadows.shadow_contact;
  quality.edge_integrity_score = cleaned.edge_integrity_score;
  overlay_rgba(canvas, sprite, slot.x, slot.y);
  quality.issues = commercial_blend_issues(quality, cleaned.changed > 0 || cleaned.removed > 0);

  return CompositeResult{std::move(canvas), std::move(quality), source_region_of(slot, item)};
}

}  // namespace lumora::imaging
