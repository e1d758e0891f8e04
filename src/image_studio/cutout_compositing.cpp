#include "image_studio/cutout_compositing.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "imaging/pixel_routines.h"
#include "imaging/product_compositing.h"

namespace lumora::image_studio {
namespace {

using imaging::RgbaImage;

// The contact shadow darkens by at most this share, at the ellipse centre.
constexpr float kShadowStrength = 0.18f;

std::uint8_t to_channel(float value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f)); }

struct Placement {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The scaled product's size and its top left corner on the canvas; refused
// when the scaled layer would pass the pixel cap (a needle-thin cut-out
// scaled to the kind's width), before any size leaves floating point.
Result<Placement> place_product(const RgbaImage& layer, CutoutPlacement share, std::uint32_t width,
                                std::uint32_t height) {
  const float target_width = std::trunc(static_cast<float>(width) * share.width_share);
  const float scale = target_width / static_cast<float>(layer.width());
  const float scaled_width = std::max(1.0f, std::round(static_cast<float>(layer.width()) * scale));
  const float scaled_height = std::max(1.0f, std::round(static_cast<float>(layer.height()) * scale));
  if (static_cast<double>(scaled_width) * scaled_height > static_cast<double>(imaging::kMaxImagePixels))
    return fail(fmt::format("{}{:.0f} x {:.0f}", imaging::kCompositeSizeRefused, scaled_width, scaled_height));
  Placement placed;
  placed.width = static_cast<std::uint32_t>(scaled_width);
  placed.height = static_cast<std::uint32_t>(scaled_height);
  placed.x = width > placed.width ? (width - placed.width) / 2 : 0;
  const std::int64_t centre = static_cast<std::int64_t>(std::trunc(share.centre_height * static_cast<float>(height)));
  const std::int64_t lowest = height > placed.height ? std::int64_t{height} - placed.height : 0;
  placed.y = static_cast<std::uint32_t>(std::clamp(centre - std::int64_t{placed.height / 2}, std::int64_t{0}, lowest));
  return placed;
}

// Where the product shows inside its placed layer. The cut-out keeps the
// photo's whole frame, the product somewhere in it: a shadow under the
// frame's bottom edge would leave the product standing above its own shadow
// by whatever room the photo had under it. A layer with nothing visible
// keeps its placed box.
Placement visible_part(const RgbaImage& product, const Placement& placed) {
  auto box = imaging::alpha_bounding_box(product);
  if (!box) return placed;
  return {placed.x + box->x, placed.y + box->y, box->width, box->height};
}

// Darkens an ellipse under the product's bottom edge, deepest at its centre.
void darken_contact_shadow(RgbaImage& canvas, const Placement& product) {
  const float product_width = static_cast<float>(product.width);
  const float shadow_width = std::max(1.08f * product_width, 16.0f);
  const float shadow_height = std::max(0.17f * product_width, 8.0f);
  const float cx = static_cast<float>(product.x) + 0.5f * product_width;
  const float cy = static_cast<float>(product.y) + static_cast<float>(product.height) - 0.1f * shadow_height;
  const float rx = std::max(shadow_width / 2.0f, 1.0f);
  const float ry = std::max(shadow_height / 2.0f, 1.0f);
  // Only the ellipse's bounding box can hold pixels with q < 1.
  const auto first = [](float centre, float radius) {
    return static_cast<std::uint32_t>(std::max(0.0f, std::floor(centre - radius)));
  };
  const auto end = [](float centre, float radius, std::uint32_t size) {
    return static_cast<std::uint32_t>(std::clamp(std::ceil(centre + radius) + 1.0f, 0.0f, static_cast<float>(size)));
  };
  const std::uint32_t right = end(cx, rx, canvas.width());
  const std::uint32_t bottom = end(cy, ry, canvas.height());
  for (std::uint32_t j = first(cy, ry); j < bottom; ++j) {
    for (std::uint32_t i = first(cx, rx); i < right; ++i) {
      const float dx = (static_cast<float>(i) - cx) / rx;
      const float dy = (static_cast<float>(j) - cy) / ry;
      const float q = std::sqrt(dx * dx + dy * dy);
      if (q >= 1.0f) continue;
      const float k = 1.0f - kShadowStrength * (1.0f - q) * (1.0f - q);
      std::uint8_t* pixel = canvas.pixel(i, j);
      for (int c = 0; c < 3; ++c) pixel[c] = to_channel(static_cast<float>(pixel[c]) * k);
    }
  }
}

// Source-over of the product's visible pixels; the canvas becomes opaque
// wherever the product shows. Whatever falls off the canvas is dropped.
void blend_product(RgbaImage& canvas, const RgbaImage& product, const Placement& at) {
  const std::uint32_t rows = std::min(product.height(), canvas.height() - std::min(canvas.height(), at.y));
  const std::uint32_t columns = std::min(product.width(), canvas.width() - std::min(canvas.width(), at.x));
  for (std::uint32_t v = 0; v < rows; ++v) {
    for (std::uint32_t u = 0; u < columns; ++u) {
      const std::uint8_t* src = product.pixel(u, v);
      if (src[3] == 0) continue;
      const float a = static_cast<float>(src[3]) / 255.0f;
      std::uint8_t* dst = canvas.pixel(at.x + u, at.y + v);
      for (int c = 0; c < 3; ++c)
        dst[c] = to_channel(static_cast<float>(dst[c]) * (1.0f - a) + static_cast<float>(src[c]) * a);
      dst[3] = 255;
    }
  }
}

Result<RgbaImage> cover_background(RgbaImage background, std::uint32_t width, std::uint32_t height) {
  if (background.width() == width && background.height() == height) return background;
  auto picture = LUMORA_TRY(imaging::vips_image_from(background));
  return imaging::cover_fit_rgba(picture.get(), width, height);
}

}  // namespace

CutoutPlacement cutout_placement(std::string_view kind) {
  if (kind == "main") return {0.66f, 0.52f};
  if (kind == "sku") return {0.70f, 0.52f};
  if (kind == "scene") return {0.44f, 0.70f};
  if (kind == "selling") return {0.50f, 0.68f};
  if (kind == "detail") return {0.86f, 0.50f};
  return {};
}

Result<RgbaImage> composite_local_cutout(RgbaImage background, RgbaImage layer, std::string_view kind,
                                         std::uint32_t width, std::uint32_t height) {
  if (layer.empty()) return fail(kEmptyCutout);
  if (width == 0 || height == 0) return RgbaImage{};
  RgbaImage canvas = LUMORA_TRY(cover_background(std::move(background), width, height));

  const Placement placed = LUMORA_TRY(place_product(layer, cutout_placement(kind), width, height));
  const RgbaImage product =
      LUMORA_TRY(imaging::resize_rgba(layer, placed.width, placed.height, imaging::ResizeFilter::kLanczos3));

  darken_contact_shadow(canvas, visible_part(product, placed));
  blend_product(canvas, product, placed);
  return canvas;
}

}  // namespace lumora::image_studio
