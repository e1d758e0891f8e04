// The image steps module's one exported function: the table of the image
// functions, filled with this build's own (see image_steps_module.h). Only
// the module is built from this file.

#include "common/system_log.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "imaging/image_steps_module.h"
#include "imaging/mask_runner.h"

namespace lumora::imaging {
namespace {

// Entries stand in the order in which the table type declares its fields, as designated
// initialisers demand. The loader compares `version` and `table_size` before it calls any other
// entry, so both must come from the same build as the program. Names with overloads go through
// lambdas without captures, which pick the overload by parameter type and turn into plain function
// pointers.
constexpr ImageStepsTable kTable{
    .version = LUMORA_VERSION,
    .table_size = sizeof(ImageStepsTable),
    .enable_system_log = enable_system_log,
    .unref_object = [](void* object) { VipsObjectUnref{}(object); },
    .free_memory = [](void* memory) { GFree{}(memory); },
    .image_width = image_width,
    .image_height = image_height,
    .image_has_alpha = image_has_alpha,
    .image_loader_name = image_loader_name,
    .start_image_library = start_image_library,
    .image_library_error = image_library_error,
    .vips_from_rgba = [](const RgbaImage& image) { return vips_image_from(image); },
    .vips_from_grey = [](const GreyImage& image) { return vips_image_from(image); },
    .rgba_from_vips = rgba_from_vips,
    .grey_from_vips = grey_from_vips,
    .resize_to = resize_to,
    .resize_rgba = resize_rgba,
    .blur_rgba = [](const RgbaImage& image, double sigma) { return gaussian_blur(image, sigma); },
    .blur_grey = [](const GreyImage& image, double sigma) { return gaussian_blur(image, sigma); },
    .png_of_rgba = [](const RgbaImage& image) { return encode_png(image); },
    .png_of_grey = [](const GreyImage& image) { return encode_png(image); },
    .png_of_vips = [](VipsImage* image) { return encode_png(image); },
    .png_fast = encode_png_fast,
    .png_default = encode_png_default,
    .jpeg_of_vips = encode_jpeg,
    .resample_linear = resample_linear,
    .shrink_by_box = shrink_by_box,
    .cover_fit_rgba = cover_fit_rgba,
    .read_image_file_size = read_image_file_size,
    .concurrency_begin = begin_image_concurrency,
    .concurrency_end = end_image_concurrency,
    .decode_image_file = decode_image_file,
    .decode_image_bytes = decode_image_bytes,
    .decode_rgba_file = decode_rgba_file,
    .check_decoded_size = check_decoded_size,
    .check_photo_file = check_photo_file,
    .upright_photo_copy = upright_photo_copy,
    .run_mask = [](const MaskRunnerSettings& settings, const RgbaImage& photo) {
      // A new runner for each call, so nothing is carried from one photo to the next in the runner
      // object.
      return OnnxMaskRunner().run(settings, photo);
    },
};

}  // namespace
}  // namespace lumora::imaging

// extern "C" keeps the name unmangled, and default visibility keeps it exported, so that the
// loader's dlsym can find it by text. The table has static storage: the pointer stays good as long
// as the module is loaded, and nobody frees it.
extern "C" __attribute__((visibility("default"))) const lumora::imaging::ImageStepsTable* lumora_image_steps_table() {
  return &lumora::imaging::kTable;
}
