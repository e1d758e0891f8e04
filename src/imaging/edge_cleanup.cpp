/*
 * Repairs the semi-transparent pixels of a cut-out in one pass, then scores the repaired edge in a
 * second. The first pass takes the background estimate and the nearby solid colours from the input
 * layer and writes only to the result, so an already repaired pixel never influences the next one.
 * The score comes last because it measures the final colours and opacities.
 */
#include "imaging/edge_cleanup.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "imaging/pixel_routines.h"

namespace lumora::imaging {
namespace {

using Colour = std::array<float, 3>;

std::uint8_t to_byte(float value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0F, 255.0F)); }

double rgb_distance(const std::uint8_t* pixel, const Colour& colour) {
  double sum = 0.0;
  for (int c = 0; c < 3; ++c) {
    const double d = static_cast<double>(pixel[c]) - static_cast<double>(colour[static_cast<std::size_t>(c)]);
    sum += d * d;
  }
  return std::sqrt(sum);
}

// Mean colour of the (nearly) transparent pixels: what the layer was cut
// from. White when there is none.
Colour background_colour(const RgbaImage& layer) {
  std::uint64_t sums[3] = {0, 0, 0};
  std::uint64_t count = 0;
  for (std::uint32_t y = 0; y < layer.height(); ++y) {
    for (std::uint32_t x = 0; x < layer.width(); ++x) {
      const std::uint8_t* p = layer.pixel(x, y);
      if (p[3] > 4) continue;
      for (int c = 0; c < 3; ++c) sums[c] += p[c];
      ++count;
    }
  }
  if (count == 0) return {255.0F, 255.0F, 255.0F};
  // The division drops the fraction, so each channel mean is a whole number.
  return {static_cast<float>(sums[0] / count), static_cast<float>(sums[1] / count),
          static_cast<float>(sums[2] / count)};
}

// Takes 0.55 points off per unit of mean RGB distance between edge pixels and their nearest solid
// colour: a mean of 40 scores 78, and about 182 or more scores 0. Pixels with no solid colour to
// compare with are left out.
std::uint8_t edge_integrity(const RgbaImage& cleaned) {
  double total = 0.0;
  std::uint64_t count = 0;
  for (std::uint32_t y = 0; y < cleaned.height(); ++y) {
    for (std::uint32_t x = 0; x < cleaned.width(); ++x) {
      const std::uint8_t* p = cleaned.pixel(x, y);
      if (p[3] < 16 || p[3] > 239) continue;
      const auto solid = nearest_opaque_colour(cleaned, x, y);
      if (!solid) continue;
      total += rgb_distance(p, {static_cast<float>(solid->r), static_cast<float>(solid->g),
                                static_cast<float>(solid->b)});
      ++count;
    }
  }
  if (count == 0) return 100;
  return static_cast<std::uint8_t>(std::clamp(std::round(100.0 - 0.55 * (total / count)), 0.0, 100.0));
}

}  // namespace

// Rounding widens the flat ends: alpha 11 or less gives 0 and 244 or more gives 255. In between,
// 64 falls to 37 and 191 rises to 218.
std::uint8_t reshaped_alpha(std::uint8_t alpha) {
  const float s = std::clamp((alpha / 255.0F - 0.02F) / 0.96F, 0.0F, 1.0F);
  return to_byte((3.0F - 2.0F * s) * s * s * 255.0F);
}

EdgeCleanup clean_layer_edges(const RgbaImage& layer) {
  EdgeCleanup result;
  result.layer = layer;
  const Colour background = background_colour(layer);
  for (std::uint32_t y = 0; y < layer.height(); ++y) {
    for (std::uint32_t x = 0; x < layer.width(); ++x) {
      const std::uint8_t* in = layer.pixel(x, y);
      const std::uint8_t alpha = in[3];
      if (alpha == 0 || alpha == 255) continue;
      std::uint8_t* out = result.layer.pixel(x, y);
      if (alpha < 32 && rgb_distance(in, background) < 72.0) {
        std::fill(out, out + 4, 0);
        ++result.removed;
        continue;
      }
      const float a = alpha / 255.0F;
      const float k = 1.0F - a;
      // The floor limits the division below to a 25-fold gain on very faint pixels.
      const float d = std::max(a, 0.04F);
      const auto solid = nearest_opaque_colour(layer, x, y);
      const std::array<std::uint8_t, 3> solid_colour =
          solid ? std::array<std::uint8_t, 3>{solid->r, solid->g, solid->b} : std::array<std::uint8_t, 3>{};
      const float w = std::min(k, 0.72F);
      for (std::size_t c = 0; c < 3; ++c) {
        // Undoes the blend pixel = a * product + k * background. With alpha 51, channel 210 and
        // background 255, this gives (210 - 204) / 0.2 = 30; a solid colour of 40 at weight 0.72
        // then makes it 37.
        const float decontaminated = std::clamp((in[c] - k * background[c]) / d, 0.0F, 255.0F);
        out[c] = solid ? to_byte(decontaminated * (1.0F - w) + solid_colour[c] * w) : to_byte(decontaminated);
      }
      // This can reach 0 too; such a pixel keeps its new colour and counts as changed, not
      // removed.
      out[3] = reshaped_alpha(alpha);
      if (!std::equal(in, in + 4, out)) ++result.changed;
    }
  }
  result.edge_integrity_score = edge_integrity(result.layer);
  return result;
}

}  // namespace lumora::imaging
