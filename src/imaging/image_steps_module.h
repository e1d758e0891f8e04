// The image steps module: the image library (libvips) and the model runtime
// (OpenCV) are linked into a shared module, liblumora_image_steps.so, that
// the programs load at their first image step instead of at start, so a
// start never pays for loading and relocating the hundred libraries behind
// them. The module holds this folder's files that call either library
// (image_library, box_shrink, image_decoder, mask_runner) and hands the
// program one table of their functions; in the programs the functions of
// image_library.h, image_decoder.h and OnnxMaskRunner call through it, so
// callers keep those headers as their API. Tests and tools that link the
// image code directly never load the module.
//
// The module is found beside the program (a build tree) or in
// ../lib/lumora/modules from it (an installed program). A module that is missing,
// cannot be loaded, or belongs to another build is refused once and for
// the process: every image step then fails with image_steps_load_error()
// instead of running.
//
// Thread-safety: the table is loaded once, from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "imaging/mask_runner.h"
#include "imaging/rgba_image.h"

namespace lumora::imaging {

inline constexpr std::string_view kImageStepsModuleFile = "liblumora_image_steps.so";
// The module's one exported symbol: a function answering the table.
inline constexpr std::string_view kImageStepsEntry = "lumora_image_steps_table";

struct ImageStepsTable {
  // The build the module belongs to (LUMORA_VERSION) and the table's size:
  // a module of another build is refused.
  const char* version;
  std::size_t table_size;

  // Turns the module's own copy of the system log on (see system_log.h),
  // as the program's is.
  void (*enable_system_log)();

  void (*unref_object)(void* object);
  void (*free_memory)(void* memory);
  int (*image_width)(VipsImage* image);
  int (*image_height)(VipsImage* image);
  bool (*image_has_alpha)(VipsImage* image);
  std::string (*image_loader_name)(VipsImage* image);
  bool (*start_image_library)();
  std::string (*image_library_error)();
  Result<VipsImagePtr> (*vips_from_rgba)(const RgbaImage& image);
  Result<VipsImagePtr> (*vips_from_grey)(const GreyImage& image);
  Result<RgbaImage> (*rgba_from_vips)(VipsImage* image);
  Result<GreyImage> (*grey_from_vips)(VipsImage* image);
  Result<VipsImagePtr> (*resize_to)(VipsImage* image, int width, int height, ResizeFilter filter);
  Result<RgbaImage> (*resize_rgba)(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                                   ResizeFilter filter);
  Result<RgbaImage> (*blur_rgba)(const RgbaImage& image, double sigma);
  Result<GreyImage> (*blur_grey)(const GreyImage& image, double sigma);
  Result<std::string> (*png_of_rgba)(const RgbaImage& image);
  Result<std::string> (*png_of_grey)(const GreyImage& image);
  Result<std::string> (*png_of_vips)(VipsImage* image);
  Result<std::string> (*png_fast)(VipsImage* image);
  Result<std::string> (*png_default)(VipsImage* image);
  Result<std::string> (*jpeg_of_vips)(VipsImage* image);
  Result<VipsImagePtr> (*resample_linear)(VipsImage* image, int width, int height);
  Result<VipsImagePtr> (*shrink_by_box)(VipsImage* image, int width, int height);
  Result<RgbaImage> (*cover_fit_rgba)(VipsImage* image, std::uint32_t width, std::uint32_t height);
  Result<ImageFileSize> (*read_image_file_size)(const std::filesystem::path& file);
  void (*concurrency_begin)(int threads);
  void (*concurrency_end)();
  Result<VipsImagePtr> (*decode_image_file)(const std::filesystem::path& file);
  Result<VipsImagePtr> (*decode_image_bytes)(std::string bytes);
  Result<RgbaImage> (*decode_rgba_file)(const std::filesystem::path& file);
  Status (*check_decoded_size)(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes);
  Status (*check_photo_file)(const std::filesystem::path& file, std::uint64_t max_file_bytes);
  Result<std::optional<UprightPhoto>> (*upright_photo_copy)(const std::filesystem::path& file);
  Result<GreyImage> (*run_mask)(const MaskRunnerSettings& settings, const RgbaImage& photo);
};

// ScopedImageConcurrency's two halves, defined with it.
void begin_image_concurrency(int threads);
void end_image_concurrency();

using ImageStepsEntry = const ImageStepsTable* (*)();

// The loaded table, loading the module the first time; null when it could
// not be loaded (image_steps_load_error() says why). Only in the programs.
const ImageStepsTable* image_steps();

// The seller's text for a module that could not be loaded, naming the file
// looked for; empty while the module loads or has loaded.
std::string image_steps_load_error();

// Where a program in `executable_dir` looks for the module, in order.
std::vector<std::filesystem::path> image_steps_module_candidates(const std::filesystem::path& executable_dir);

}  // namespace lumora::imaging
