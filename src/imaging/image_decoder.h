// The one decoder of every image step: photos the seller imports, pictures
// an image model sent back, candidates found on the web, cached cut-outs.
// All of them are treated as hostile. The pixel size, bands and sample size
// are read from the header first, before any pixel memory is taken, so a
// small compressed file can never decode into gigabytes: a picture whose
// pixels or decoded bytes would pass the caps is decoded reduced by a power
// of two until it fits them, a few rows at a time (today's phones shoot 50
// and 200 megapixels; every step works far below that), and one over
// kMaxSourcePixels is refused. Only the common raster formats are decoded
// (no vector, document or catch-all loaders), recognised by their content. A damaged file fails instead of coming out
// partly grey.
//
// The EXIF orientation is applied here, explicitly, for every source: the
// pixels a step gets are upright, whichever library call read them, so a
// model's mask and the photo it was made from always line up.
//
// Errors are the cause alone; each step puts its own refusal text before it.
// A picture the library cannot recognise or read through is said in Chinese
// (damaged or of an unsupported format, named by its file name when read
// from a file), never in the library's own words.
//
// Thread-safety: may be called from any thread at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "imaging/image_library.h"
#include "imaging/rgba_image.h"

namespace lumora::imaging {

inline constexpr std::uint64_t kMaxImagePixels = 40'000'000;
// The largest picture read at all (reduced): a 200-megapixel phone photo
// (16320 x 12240) passes.
inline constexpr std::uint64_t kMaxSourcePixels = 256'000'000;
// The decoded size the pixel cap gives at 4 bytes a pixel (8-bit RGBA). A
// picture with narrower pixels is still held to kMaxImagePixels; one with
// wider pixels (16-bit or floating-point samples) to this.
inline constexpr std::uint64_t kMaxImageDecodedBytes = kMaxImagePixels * 4;

// The decoded picture, upright, within the caps, in memory, in the format
// the file holds (bands and sample size as decoded); or the cause of the
// refusal.
Result<VipsImagePtr> decode_image_file(const std::filesystem::path& file);
Result<VipsImagePtr> decode_image_bytes(std::string bytes);

// The same, converted to 8-bit RGBA.
Result<RgbaImage> decode_rgba_file(const std::filesystem::path& file);

// A photo as a service that reads the stored pixels must be sent it: empty
// when the file is upright as stored (EXIF orientation 1 or none) or when
// its header is no picture this decoder reads (the caller's photo check
// judges that); else the picture upright and within the caps, its metadata
// dropped, as a JPEG (a PNG when it has alpha), with that extension.
struct UprightPhoto {
  std::string bytes;
  std::string extension;  // ".jpg" or ".png"
};
Result<std::optional<UprightPhoto>> upright_photo_copy(const std::filesystem::path& file);

// Refuses a width x height picture of `pixel_bytes` bytes a pixel that
// passes either cap; the cause names the size.
Status check_decoded_size(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes);

// The largest photo a step reads or sends.
inline constexpr std::uint64_t kMaxPhotoFileBytes = 20 * 1024 * 1024;

// The one check of a photo a step reads from disk before it is sent to a
// model or worked on: a regular file (opened without blocking, so a FIFO is
// refused, not waited on) of 1 byte to kMaxPhotoFileBytes, whose content is
// a JPEG, PNG or WebP, whose header size is at most kMaxSourcePixels, and
// that decodes whole, reduced within the caps as above (read once top to
// bottom, failing on the first damaged byte); no pixels are kept past the
// call. Each refusal is a Chinese text naming the photo by its file name. Callers that resolve a reference check its folder first.
// A picture this program wrote itself (a long detail page may pass the
// photo's size) is held to `max_file_bytes` instead.
Status check_photo_file(const std::filesystem::path& file, std::uint64_t max_file_bytes = kMaxPhotoFileBytes);

}  // namespace lumora::imaging
