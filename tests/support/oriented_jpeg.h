// A JPEG as a phone camera writes it: the pixels as the sensor stored them
// and an EXIF orientation telling a viewer how to turn them.
#pragma once

#include <string>

#include "imaging/rgba_image.h"

namespace lumora::testing {

// A JPEG of the image as stored: a viewer applying `orientation` (1 to 8)
// shows it turned.
std::string jpeg_with_orientation(const imaging::RgbaImage& stored, int orientation);

}  // namespace lumora::testing
