// The picture an image model answers is the ground of a finished product
// picture. A model may answer a PNG with transparent or half-transparent
// pixels (a "transparent background" it chose itself); kept as they are,
// a shop page would show its own background through them, or the black
// such pixels usually hold, and the texts typeset on the picture would be
// coloured for that invisible black. The picture is laid on white once,
// where it is decoded, before it is fitted, composited or typeset.
//
// Thread-safety: plain functions over the caller's images.
#pragma once

#include <string>

#include "common/result.h"
#include "imaging/image_library.h"
#include "imaging/rgba_image.h"

namespace lumora::imaging {

// Every pixel composed over white and made fully opaque, in place. A
// seller's product PNG with a transparent ground is cut out as their photo
// viewer shows it: on white, never on the black its clear pixels usually
// hold, which a segmentation model takes for part of the product.
void lay_on_white(RgbaImage& image);

// The decoded picture itself when every pixel is opaque (it keeps the
// colour type it was decoded with); else an 8-bit RGBA copy laid on white.
Result<VipsImagePtr> opaque_model_picture(VipsImagePtr picture);

// The model's answer decoded (decode_image_bytes, its refusals as they are)
// and made opaque as above.
Result<VipsImagePtr> decode_model_picture(std::string bytes);

}  // namespace lumora::imaging
