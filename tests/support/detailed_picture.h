#pragma once

// A stand-in for an image model's photograph: light, well exposed, with
// texture and edges everywhere, so the local quality checks score it high
// and no part of it reads as a dark product to the cut-out model. Each
// `variant` lays the pattern out differently, so no two variants look alike.

#include <cstdint>

#include "imaging/rgba_image.h"

namespace lumora::testing {

imaging::RgbaImage detailed_picture(std::uint32_t width, std::uint32_t height, std::uint32_t variant);

// The detailed picture inside a frame `frame` pixels wide that is fully
// transparent, its pixels black: the ground a model leaves when it chose a
// transparent background.
imaging::RgbaImage detailed_picture_on_transparent_ground(std::uint32_t width, std::uint32_t height,
                                                           std::uint32_t frame);

// The detailed picture tinted red (or blue), its other channel cleared, so
// pictures made from it tell which of two answers they came from.
imaging::RgbaImage tinted_detailed_picture(std::uint32_t width, std::uint32_t height, std::uint32_t variant,
                                           bool red);

// Whether a picture made from a tinted one reads red rather than blue: its
// red outweighs its blue over every seventh pixel of every seventh row.
bool reads_more_red_than_blue(const imaging::RgbaImage& picture);

}  // namespace lumora::testing
