// The image library (libvips) as every image step meets it: one start-up
// per process, its error texts, and owning handles for its objects. Only
// files of this folder and the few steps that resample or encode with the
// library include this header.
//
// The library and the model runtime are not linked into the programs: the
// functions here, the decoder's and the mask runner's live in the image
// steps module (image_steps_module.h), loaded at the first image step.
// Outside this folder's module files a library image is an opaque handle:
// its size and its loader are asked through this header, never of the
// library itself.
//
// Thread-safety: start_image_library() may be called from any thread at
// once; the library itself is thread-safe once started.
#pragma once

#include <vips/vips.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"
#include "imaging/rgba_image.h"

namespace lumora::imaging {

// Starts the library the first time it is called; later calls return the
// first outcome.
bool start_image_library();

// The library keeps its error texts in one process-wide buffer: takes what
// is there (and clears it) so the next failure starts clean. Never empty.
std::string image_library_error();

struct VipsObjectUnref {
  void operator()(void* object) const;
};
using VipsImagePtr = std::unique_ptr<VipsImage, VipsObjectUnref>;

struct GFree {
  void operator()(void* memory) const;
};

// The library image's pixel size.
int image_width(VipsImage* image);
int image_height(VipsImage* image);

// Whether the library image has an alpha band (a picture without one is
// opaque whatever its pixels).
bool image_has_alpha(VipsImage* image);

// The name of the loader that read the picture ("pngload_source"...), or
// empty when it carries none.
std::string image_loader_name(VipsImage* image);

// A library image over a copy of the pixels (RGBA: 4 bands, grey: 1 band,
// 8-bit, sRGB or black-and-white interpretation).
Result<VipsImagePtr> vips_image_from(const RgbaImage& image);
Result<VipsImagePtr> vips_image_from(const GreyImage& image);

// The image in memory as 8-bit RGBA: colour spaces are turned into sRGB,
// wider samples cast down, a missing alpha band added as opaque.
Result<RgbaImage> rgba_from_vips(VipsImage* image);

// The image's first band as 8-bit grey.
Result<GreyImage> grey_from_vips(VipsImage* image);

enum class ResizeFilter { kTriangle, kLanczos3 };

// The image scaled to exactly width x height with the filter, its support
// widened by the factor when reducing (no box pre-shrink).
Result<VipsImagePtr> resize_to(VipsImage* image, int width, int height, ResizeFilter filter);
Result<RgbaImage> resize_rgba(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                              ResizeFilter filter);

// Gaussian blur of sigma (the library's kernel extent), each band alone,
// edges extended.
Result<RgbaImage> gaussian_blur(const RgbaImage& image, double sigma);
Result<GreyImage> gaussian_blur(const GreyImage& image, double sigma);

// PNG bytes of the image (no metadata). Errors carry the library's text.
Result<std::string> encode_png(const RgbaImage& image);
Result<std::string> encode_png(const GreyImage& image);
// The same for a library image, in the bands and sample size it has.
Result<std::string> encode_png(VipsImage* image);
// PNG bytes in the picture's own bands and sample size, lighter still
// (level 1, the "sub" filter, no metadata): a 2400-pixel photo encodes
// about 4 times faster than at the library's default level, for some 15 %
// more bytes.
Result<std::string> encode_png_fast(VipsImage* image);
// PNG bytes with the library's own default settings.
Result<std::string> encode_png_default(VipsImage* image);
// JPEG bytes of the picture (quality 92, no metadata); a transparent one
// stands on white, as a JPEG has no transparency.
Result<std::string> encode_jpeg(VipsImage* image);

// Writes the image as a PNG file (created or replaced). Errors are the
// library's text or the system's cause.
Status write_png_file(const std::filesystem::path& file, const RgbaImage& image);
// The same for a library image, in the bands and sample size it has (a
// decoded picture keeps its colour type).
Status write_png_file(const std::filesystem::path& file, VipsImage* image);

// The picture scaled to exactly width x height by the library's own
// resampler with the linear kernel (its default reduce gap, unlike
// resize_to), a side that lands one pixel off settled by repeating the edge.
Result<VipsImagePtr> resample_linear(VipsImage* image, int width, int height);

// The picture shrunk to width x height (each at most its own side) by box
// reduction: every source pixel belongs to exactly one target pixel and each
// target pixel is their average, rounded to the nearest for integer samples;
// in the picture's own bands, sample format and interpretation.
Result<VipsImagePtr> shrink_by_box(VipsImage* image, int width, int height);

// The picture scaled, aspect kept, with Lanczos3 until it covers width x
// height (each scaled side rounded, at least the target), then cut to
// exactly width x height around the centre (the left or top offset being
// half the excess, rounded down); as 8-bit RGBA.
Result<RgbaImage> cover_fit_rgba(VipsImage* image, std::uint32_t width, std::uint32_t height);

struct ImageFileSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The pixel size an image file's header declares, without decoding its
// pixels; or the library's text.
Result<ImageFileSize> read_image_file_size(const std::filesystem::path& file);

// The library's worker threads per pipeline, set while an owner lives.
// Several image jobs running side by side each get a pool of that many
// threads, so a run of parallel jobs sets it low. The setting is
// process-wide: the latest owner's value holds, and the setting from before
// the first owner comes back when the last one ends (any thread, any order).
class ScopedImageConcurrency {
 public:
  explicit ScopedImageConcurrency(int threads);
  ~ScopedImageConcurrency();
  ScopedImageConcurrency(const ScopedImageConcurrency&) = delete;
  ScopedImageConcurrency& operator=(const ScopedImageConcurrency&) = delete;
};

}  // namespace lumora::imaging
