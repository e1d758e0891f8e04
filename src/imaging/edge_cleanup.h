// Cleaning the soft edge of a product cut-out before compositing: nearly
// transparent pixels that still look like the old background are dropped,
// the other semi-transparent pixels lose the background's share of their
// colour, are pulled towards the nearest solid product colour and get a
// firmer opacity curve. Then the remaining edge is scored against the
// interior. A hard-edged layer (alpha 0 or 255 only) passes unchanged with
// score 100. Pure; never fails.
#pragma once

#include <cstdint>

#include "imaging/rgba_image.h"

namespace lumora::imaging {

struct EdgeCleanup {
  RgbaImage layer;              // same size as the input
  std::uint64_t changed = 0;    // edge pixels whose colour or alpha changed
  std::uint64_t removed = 0;    // fringe pixels made fully transparent
  std::uint8_t edge_integrity_score = 100;
};

// The opacity curve of the cleaned edge: smoothstep of (a / 255 - 0.02) / 0.96.
std::uint8_t reshaped_alpha(std::uint8_t alpha);

EdgeCleanup clean_layer_edges(const RgbaImage& layer);

}  // namespace lumora::imaging
