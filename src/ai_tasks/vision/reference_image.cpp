#include "ai_tasks/vision/reference_image.h"

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "ai_tasks/task_frame.h"
#include "common/text.h"

namespace lumora::ai_tasks {
namespace {

constexpr std::string_view kUnreadable = "无法读取候选参考图: ";
constexpr std::string_view kEmptyOrTooLarge = "候选参考图为空或超过 10 MB";
constexpr std::string_view kNotAnImage = "候选参考图不是有效图片: ";
constexpr std::string_view kTooSmall = "候选参考图尺寸过小，无法可靠核验";
constexpr std::string_view kPreparationFailed = "候选参考图预处理失败: ";

// Raster formats a product picture comes in. Vector and document loaders
// (SVG, PDF), text matrices (CSV) and the catch-all loaders are left out: a
// file from the web should meet as little parser as possible.
constexpr std::array<std::string_view, 8> kAllowedLoaders = {
    "jpegload_source", "pngload_source", "webpload_source", "gifload_source",
    "tiffload_source", "heifload_source", "jp2kload_source", "jxlload_source"};

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, ImageUnref>;

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};

bool start_image_library() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = VIPS_INIT("lumora") == 0; });
  return started;
}

// The image library keeps its error texts in one process-wide buffer; take
// what is there (and clear it) so the next failure starts clean.
std::string image_library_error() {
  std::unique_ptr<char, GFree> copy(vips_error_buffer_copy());
  std::string text = copy ? std::string(trim(copy.get())) : std::string();
  if (text.empty()) text = "图像库未给出原因";
  return text;
}

struct SourceUnref {
  void operator()(VipsSource* source) const { g_object_unref(source); }
};

// The picture's bytes as a source the image library owns: the library keeps
// finished operations in a process-wide cache, and those must never point
// into memory this function frees when it returns.
std::unique_ptr<VipsSource, SourceUnref> owned_source(std::string_view bytes) {
  VipsBlob* blob = vips_blob_copy(bytes.data(), bytes.size());
  VipsSource* source = vips_source_new_from_blob(blob);
  vips_area_unref(VIPS_AREA(blob));
  return std::unique_ptr<VipsSource, SourceUnref>(source);
}

// Opens the picture without decoding it: only the header is read here, so
// the pixel size can be judged before any pixel memory is taken.
Result<ImagePtr> open_header(VipsSource* source) {
  const char* loader_type = vips_foreign_find_load_source(source);
  if (loader_type == nullptr) return fail(std::string(kNotAnImage) + image_library_error());
  const char* loader = vips_nickname_find(g_type_from_name(loader_type));
  const std::string_view name = loader != nullptr ? loader : loader_type;
  if (std::ranges::find(kAllowedLoaders, name) == kAllowedLoaders.end()) {
    return fail(std::string(kNotAnImage) + "不支持的图片格式（" + std::string(name) + "）");
  }
  // A damaged file fails here or at decoding instead of coming out as a
  // partly grey picture.
  ImagePtr image(vips_image_new_from_source(source, "", "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
  if (!image) return fail(std::string(kNotAnImage) + image_library_error());
  return image;
}

// Decodes the picture whole, after its header has shown that its pixels
// stay within the cap.
Result<ImagePtr> decode_within_pixel_cap(std::string bytes) {
  if (!start_image_library()) return fail(std::string(kNotAnImage) + "图像库无法启动");
  auto source = owned_source(bytes);
  bytes = std::string();
  if (!source) return fail(std::string(kPreparationFailed) + image_library_error());
  ImagePtr header = LUMORA_TRY(open_header(source.get()));
  const int width = vips_image_get_width(header.get());
  const int height = vips_image_get_height(header.get());
  const std::string size_text = "图片尺寸 " + std::to_string(width) + "×" + std::to_string(height);
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > kMaxReferenceImagePixels) {
    return fail(std::string(kNotAnImage) + size_text + " 超过 " + std::to_string(kMaxReferenceImagePixels) +
                " 像素上限");
  }
  // Bands times sample size, as the decoder will lay the pixels out; at
  // most 4 bytes a pixel this is within the pixel cap already.
  const std::uint64_t pixel_bytes =
      static_cast<std::uint64_t>(vips_image_get_bands(header.get())) *
      static_cast<std::uint64_t>(vips_format_sizeof(vips_image_get_format(header.get())));
  if (pixels * pixel_bytes > kMaxReferenceImageDecodedBytes) {
    return fail(std::string(kNotAnImage) + size_text + "（每像素 " + std::to_string(pixel_bytes) + " 字节）解码后超过 " +
                std::to_string(kMaxReferenceImageDecodedBytes) + " 字节上限");
  }
  ImagePtr decoded(vips_image_copy_memory(header.get()));
  if (!decoded) return fail(std::string(kNotAnImage) + image_library_error());
  return decoded;
}

}  // namespace

ResampledSize reference_box_size(int width, int height) {
  const double factor = std::min(static_cast<double>(kReferenceImageBox) / width,
                                 static_cast<double>(kReferenceImageBox) / height);
  auto side = [factor](int length) { return std::max(1, static_cast<int>(std::floor(length * factor + 0.5))); };
  return {side(width), side(height)};
}

Result<std::string> prepare_reference_image_data_url(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return fail(std::string(kUnreadable) + error.message());
  if (size == 0 || size > kMaxReferenceImageBytes) return fail(std::string(kEmptyOrTooLarge));

  // The file may have changed since it was measured: read no more than the
  // limit allows and judge the bytes actually read.
  auto bytes = read_file_capped(file, kMaxReferenceImageBytes);
  if (!bytes) return fail(std::string(kNotAnImage) + bytes.error());
  if (bytes->empty() || bytes->size() > kMaxReferenceImageBytes) return fail(std::string(kEmptyOrTooLarge));

  ImagePtr decoded = LUMORA_TRY(decode_within_pixel_cap(std::move(*bytes)));
  const int width = vips_image_get_width(decoded.get());
  const int height = vips_image_get_height(decoded.get());
  if (width < kMinReferenceImageSide || height < kMinReferenceImageSide) return fail(std::string(kTooSmall));

  const ResampledSize target = reference_box_size(width, height);
  VipsImage* resized_raw = nullptr;
  if (vips_resize(decoded.get(), &resized_raw, static_cast<double>(target.width) / width, "vscale",
                  static_cast<double>(target.height) / height, "kernel", VIPS_KERNEL_LINEAR, nullptr) != 0) {
    return fail(std::string(kPreparationFailed) + image_library_error());
  }
  ImagePtr resized(resized_raw);
  // The resampler may round a side one pixel off the exact target; the
  // size rule is exact, so settle the canvas to it.
  if (vips_image_get_width(resized.get()) != target.width || vips_image_get_height(resized.get()) != target.height) {
    VipsImage* settled = nullptr;
    if (vips_embed(resized.get(), &settled, 0, 0, target.width, target.height, "extend", VIPS_EXTEND_COPY,
                   nullptr) != 0) {
      return fail(std::string(kPreparationFailed) + image_library_error());
    }
    resized.reset(settled);
  }

  void* png = nullptr;
  std::size_t png_size = 0;
  if (vips_pngsave_buffer(resized.get(), &png, &png_size, nullptr) != 0) {
    return fail(std::string(kPreparationFailed) + image_library_error());
  }
  std::unique_ptr<void, GFree> png_owner(png);
  return data_url("image/png", std::string_view(static_cast<const char*>(png), png_size));
}

}  // namespace lumora::ai_tasks
