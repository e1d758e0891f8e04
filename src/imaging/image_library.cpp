/*
 * Turns the program's own pixel buffers into libvips pictures and back, and scales, blurs, cuts
 * and encodes them in between. A buffer goes in through vips_image_from, passes through library
 * operations run by step(), and comes out through rgba_from_vips, grey_from_vips or an encoder.
 * The library works lazily: an operation mostly adds to a pipeline, and pixels are computed when a
 * picture is written to memory or encoded, so a damaged source may fail only there. Calls share
 * the start-up, the library's error buffer and the counted thread setting at the end.
 */
#include "imaging/image_library.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/text.h"
#include "imaging/image_steps_module.h"

namespace lumora::imaging {
namespace {

// `options` are name and value pairs handed straight to the library's variadic call; the closing
// nullptr ends that list, and without it the call would read on past its arguments.
template <class... Options>
Result<std::string> save_png_with(VipsImage* image, Options... options) {
  void* png = nullptr;
  std::size_t size = 0;
  if (vips_pngsave_buffer(image, &png, &size, options..., nullptr) != 0) return fail(image_library_error());
  // The library allocated the buffer, so it goes back through g_free; the handle does that once
  // the bytes are copied into the string, also if that copy throws.
  std::unique_ptr<void, GFree> owner(png);
  return std::string(static_cast<const char*>(png), size);
}

Result<std::string> save_png(VipsImage* image) {
  // Metadata is dropped: a cut-out or a composite carries no camera data.
  // Light deflate: level 2 encodes about three times faster than the
  // default for a slightly larger file.
  return save_png_with(image, "strip", TRUE, "compression", 2);
}

// The library copies the pixels, so the caller's vector may change or go away while the picture
// lives. Rows are packed: 10 x 5 in RGBA is 10 * 5 * 4 = 200 bytes.
Result<VipsImagePtr> from_memory(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t height,
                                 int bands, VipsInterpretation interpretation) {
  if (!start_image_library()) return fail(std::string("图像库无法启动"));
  if (width == 0 || height == 0) return fail(std::string("图片尺寸为空"));
  VipsImagePtr image(vips_image_new_from_memory_copy(bytes.data(), bytes.size(), static_cast<int>(width),
                                                     static_cast<int>(height), bands, VIPS_FORMAT_UCHAR));
  if (!image) return fail(image_library_error());
  // The call above takes no interpretation; colour conversions and the alpha test go by this tag,
  // so it has to be set before the picture is handed on.
  image->Type = interpretation;
  return image;
}

// Runs one library operation that makes a new image from `in`.
template <class Operation>
Result<VipsImagePtr> step(VipsImage* in, Operation operation) {
  // On success `out` carries one reference, which the returned handle takes over. The new picture
  // keeps its own hold on `in`, so callers may overwrite their input handle with the result, as
  // rgba_from_vips does.
  VipsImage* out = nullptr;
  if (operation(in, &out) != 0) return fail(image_library_error());
  return VipsImagePtr(out);
}

}  // namespace

void VipsObjectUnref::operator()(void* object) const { g_object_unref(object); }

void GFree::operator()(void* memory) const { g_free(memory); }

int image_width(VipsImage* image) { return vips_image_get_width(image); }

int image_height(VipsImage* image) { return vips_image_get_height(image); }

bool image_has_alpha(VipsImage* image) { return vips_image_hasalpha(image) != 0; }

std::string image_loader_name(VipsImage* image) {
  const char* loader = nullptr;
  if (vips_image_get_string(image, VIPS_META_LOADER, &loader) != 0 || loader == nullptr) {
    image_library_error();  // a missing loader name leaves a text behind
    return {};
  }
  return loader;
}

bool start_image_library() {
  static std::once_flag once;
  static bool started = false;
  // Callers on other threads wait here until the first one is done, so `started` is settled before
  // it is read; a failed start is kept as well and not tried again.
  std::call_once(once, [] {
    started = VIPS_INIT("lumora") == 0;
    // Every picture here is worked on once: the library's operation cache
    // would only keep finished pictures (a decoded photo, an encoded PNG)
    // alive long after their step, up to 100 MB per process.
    if (started) vips_cache_set_max(0);
  });
  return started;
}

std::string image_library_error() {
  // The copy call also clears the buffer. It has to be drained after each failure, even an ignored
  // one as in image_loader_name, or the old text would be joined to the next cause.
  std::unique_ptr<char, GFree> copy(vips_error_buffer_copy());
  std::string text = copy ? std::string(trim(copy.get())) : std::string();
  if (text.empty()) text = "图像库未给出原因";
  return text;
}

Result<VipsImagePtr> vips_image_from(const RgbaImage& image) {
  return from_memory(image.bytes(), image.width(), image.height(), 4, VIPS_INTERPRETATION_sRGB);
}

Result<VipsImagePtr> vips_image_from(const GreyImage& image) {
  return from_memory(image.bytes(), image.width(), image.height(), 1, VIPS_INTERPRETATION_B_W);
}

Result<RgbaImage> rgba_from_vips(VipsImage* image) {
  if (!start_image_library()) return fail(std::string("图像库无法启动"));
  // The handle will unref when it ends or is replaced, but the caller still owns `image`: the
  // extra reference taken next balances that, so the caller's own is untouched.
  VipsImagePtr current(image);
  g_object_ref(image);
  if (vips_image_get_interpretation(current.get()) != VIPS_INTERPRETATION_sRGB ||
      vips_image_get_format(current.get()) != VIPS_FORMAT_UCHAR) {
    // Grey, CMYK, 16-bit and float pictures all end as 8-bit sRGB; the
    // alpha band, when there is one, is carried along and scaled alike.
    current = LUMORA_TRY(step(current.get(), [](VipsImage* in, VipsImage** out) {
      return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
    }));
    if (vips_image_get_format(current.get()) != VIPS_FORMAT_UCHAR) {
      current = LUMORA_TRY(step(current.get(), [](VipsImage* in, VipsImage** out) {
        return vips_cast(in, out, VIPS_FORMAT_UCHAR, nullptr);
      }));
    }
  }
  // Three bands gain an opaque alpha, four pass, and of more the first four stay. A
  // black-and-white picture became three bands above; one or two bands left at this point are
  // refused.
  const int bands = vips_image_get_bands(current.get());
  if (bands == 3) {
    current = LUMORA_TRY(step(current.get(), [](VipsImage* in, VipsImage** out) {
      return vips_bandjoin_const1(in, out, 255.0, nullptr);
    }));
  } else if (bands > 4) {
    current = LUMORA_TRY(step(current.get(), [](VipsImage* in, VipsImage** out) {
      return vips_extract_band(in, out, 0, "n", 4, nullptr);
    }));
  } else if (bands != 4) {
    return fail("不支持的通道数 " + std::to_string(bands));
  }
  const auto width = static_cast<std::uint32_t>(vips_image_get_width(current.get()));
  const auto height = static_cast<std::uint32_t>(vips_image_get_height(current.get()));
  std::size_t size = 0;
  // Runs the whole pipeline and returns packed rows, width * height * 4 bytes: 100 x 50 gives
  // 20000. The size test below must come before the memcpy, which copies `size` bytes into the new
  // image.
  std::unique_ptr<void, GFree> pixels(vips_image_write_to_memory(current.get(), &size));
  if (!pixels) return fail(image_library_error());
  RgbaImage out(width, height);
  if (size != out.bytes().size()) return fail(std::string("解码后的像素大小不符"));
  std::memcpy(out.bytes().data(), pixels.get(), size);
  return out;
}

// Extracting band 0 makes a new picture, so no extra reference to `image` is needed. No colour
// conversion takes place: for an RGB picture the result is its red band, not its brightness.
Result<GreyImage> grey_from_vips(VipsImage* image) {
  if (!start_image_library()) return fail(std::string("图像库无法启动"));
  VipsImagePtr band = LUMORA_TRY(step(image, [](VipsImage* in, VipsImage** out) {
    return vips_extract_band(in, out, 0, nullptr);
  }));
  if (vips_image_get_format(band.get()) != VIPS_FORMAT_UCHAR) {
    band = LUMORA_TRY(step(band.get(), [](VipsImage* in, VipsImage** out) {
      return vips_cast(in, out, VIPS_FORMAT_UCHAR, nullptr);
    }));
  }
  const auto width = static_cast<std::uint32_t>(vips_image_get_width(band.get()));
  const auto height = static_cast<std::uint32_t>(vips_image_get_height(band.get()));
  std::size_t size = 0;
  std::unique_ptr<void, GFree> pixels(vips_image_write_to_memory(band.get(), &size));
  if (!pixels) return fail(image_library_error());
  GreyImage out(width, height);
  if (size != out.bytes().size()) return fail(std::string("解码后的像素大小不符"));
  std::memcpy(out.bytes().data(), pixels.get(), size);
  return out;
}

Result<VipsImagePtr> resize_to(VipsImage* image, int width, int height, ResizeFilter filter) {
  const int from_width = vips_image_get_width(image);
  const int from_height = vips_image_get_height(image);
  if (width <= 0 || height <= 0 || from_width <= 0 || from_height <= 0) return fail(std::string("缩放尺寸为空"));
  const VipsKernel kernel = filter == ResizeFilter::kTriangle ? VIPS_KERNEL_LINEAR : VIPS_KERNEL_LANCZOS3;
  // The two sides are scaled independently, so the aspect changes if the target's differs: 1000 x
  // 500 to 300 x 300 uses 0.3 across and 0.6 down. The casts to double matter, as whole-number
  // division would give 0 here.
  VipsImagePtr resized = LUMORA_TRY(step(image, [&](VipsImage* in, VipsImage** out) {
    return vips_resize(in, out, static_cast<double>(width) / from_width, "vscale",
                       static_cast<double>(height) / from_height, "kernel", kernel, "gap", 0.0, nullptr);
  }));
  // The resampler may land a side one pixel off the exact size: settle the
  // canvas to it, repeating the edge.
  if (vips_image_get_width(resized.get()) != width || vips_image_get_height(resized.get()) != height) {
    resized = LUMORA_TRY(step(resized.get(), [&](VipsImage* in, VipsImage** out) {
      return vips_embed(in, out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr);
    }));
  }
  return resized;
}

Result<RgbaImage> resize_rgba(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                              ResizeFilter filter) {
  VipsImagePtr vips = LUMORA_TRY(vips_image_from(image));
  VipsImagePtr resized =
      LUMORA_TRY(resize_to(vips.get(), static_cast<int>(width), static_cast<int>(height), filter));
  return rgba_from_vips(resized.get());
}

Result<RgbaImage> gaussian_blur(const RgbaImage& image, double sigma) {
  VipsImagePtr vips = LUMORA_TRY(vips_image_from(image));
  VipsImagePtr blurred = LUMORA_TRY(step(vips.get(), [&](VipsImage* in, VipsImage** out) {
    return vips_gaussblur(in, out, sigma, nullptr);
  }));
  return rgba_from_vips(blurred.get());
}

Result<GreyImage> gaussian_blur(const GreyImage& image, double sigma) {
  VipsImagePtr vips = LUMORA_TRY(vips_image_from(image));
  VipsImagePtr blurred = LUMORA_TRY(step(vips.get(), [&](VipsImage* in, VipsImage** out) {
    return vips_gaussblur(in, out, sigma, nullptr);
  }));
  return grey_from_vips(blurred.get());
}

Result<std::string> encode_png(const RgbaImage& image) {
  VipsImagePtr vips = LUMORA_TRY(vips_image_from(image));
  return save_png(vips.get());
}

Result<std::string> encode_png(const GreyImage& image) {
  VipsImagePtr vips = LUMORA_TRY(vips_image_from(image));
  return save_png(vips.get());
}

Result<std::string> encode_png(VipsImage* image) { return save_png(image); }

Result<std::string> encode_png_fast(VipsImage* image) {
  return save_png_with(image, "strip", TRUE, "compression", 1, "filter", VIPS_FOREIGN_PNG_FILTER_SUB);
}

// With no options the list is just the ending nullptr. "strip" is therefore not set, unlike in the
// other encoders here, and metadata the picture carries is not asked to be dropped.
Result<std::string> encode_png_default(VipsImage* image) { return save_png_with(image); }

Result<std::string> encode_jpeg(VipsImage* image) {
  // Holds the flattened picture until the function ends; `image` is pointed at it below, so it
  // must outlive the save.
  VipsImagePtr flat;
  if (vips_image_hasalpha(image)) {
    // White at full scale of the picture's samples (255, or 65535 for a
    // 16-bit picture).
    const double full = vips_image_get_format(image) == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
    // One value a colour band: a grey picture's white is one value.
    const std::vector<double> bands(static_cast<std::size_t>(std::max(1, vips_image_get_bands(image) - 1)), full);
    // RGBA gives 4 - 1 = 3 values of white, grey with alpha 2 - 1 = 1. The array is a counted
    // library object: it is released right after the flatten and before the result is tested, so
    // both paths give it back.
    VipsArrayDouble* white = vips_array_double_new(bands.data(), static_cast<int>(bands.size()));
    VipsImage* out = nullptr;
    const int flattened = vips_flatten(image, &out, "background", white, "max_alpha", full, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (flattened != 0) return fail(image_library_error());
    flat.reset(out);
    image = flat.get();
  }
  void* buffer = nullptr;
  std::size_t length = 0;
  if (vips_jpegsave_buffer(image, &buffer, &length, "Q", 92, "strip", TRUE, nullptr) != 0) {
    return fail(image_library_error());
  }
  std::unique_ptr<void, GFree> owner(buffer);
  return std::string(static_cast<const char*>(buffer), length);
}

Result<VipsImagePtr> resample_linear(VipsImage* image, int width, int height) {
  const int from_width = vips_image_get_width(image);
  const int from_height = vips_image_get_height(image);
  if (width <= 0 || height <= 0 || from_width <= 0 || from_height <= 0) return fail(std::string("缩放尺寸为空"));
  VipsImagePtr resized = LUMORA_TRY(step(image, [&](VipsImage* in, VipsImage** out) {
    return vips_resize(in, out, static_cast<double>(width) / from_width, "vscale",
                       static_cast<double>(height) / from_height, "kernel", VIPS_KERNEL_LINEAR, nullptr);
  }));
  if (vips_image_get_width(resized.get()) != width || vips_image_get_height(resized.get()) != height) {
    resized = LUMORA_TRY(step(resized.get(), [&](VipsImage* in, VipsImage** out) {
      return vips_embed(in, out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr);
    }));
  }
  return resized;
}

Result<RgbaImage> cover_fit_rgba(VipsImage* image, std::uint32_t width, std::uint32_t height) {
  const double from_width = vips_image_get_width(image);
  const double from_height = vips_image_get_height(image);
  if (width == 0 || height == 0 || from_width <= 0 || from_height <= 0) return fail(std::string("缩放尺寸为空"));
  // The larger ratio makes both sides cover the target: 1000 x 500 to 300 x 300 takes max(0.3,
  // 0.6) = 0.6, scales to 600 x 300, and cuts from left (600 - 300) / 2 = 150, top 0.
  const double factor = std::max(width / from_width, height / from_height);
  const auto scaled_side = [&](double side, std::uint32_t target) {
    // Never below the target, so the offsets below cannot turn negative and the cut stays inside
    // the scaled picture.
    return std::max<double>(target, std::max(1.0, std::round(side * factor)));
  };
  const int scaled_width = static_cast<int>(scaled_side(from_width, width));
  const int scaled_height = static_cast<int>(scaled_side(from_height, height));
  VipsImagePtr scaled = LUMORA_TRY(resize_to(image, scaled_width, scaled_height, ResizeFilter::kLanczos3));
  const int left = (scaled_width - static_cast<int>(width)) / 2;
  const int top = (scaled_height - static_cast<int>(height)) / 2;
  VipsImagePtr cut = LUMORA_TRY(step(scaled.get(), [&](VipsImage* in, VipsImage** out) {
    return vips_extract_area(in, out, left, top, static_cast<int>(width), static_cast<int>(height), nullptr);
  }));
  return rgba_from_vips(cut.get());
}

Result<ImageFileSize> read_image_file_size(const std::filesystem::path& file) {
  if (!start_image_library()) return fail(std::string("图像库无法启动"));
  // Opening reads the header only; the pixels stay on disk.
  VipsImagePtr header(vips_image_new_from_file(file.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!header) return fail(image_library_error());
  return ImageFileSize{static_cast<std::uint32_t>(vips_image_get_width(header.get())),
                       static_cast<std::uint32_t>(vips_image_get_height(header.get()))};
}

namespace {

// The owners alive at once and the setting from before the first of them.
std::mutex concurrency_mutex;
// Both are guarded by the mutex. With a setting of 8: A begins with 2 (8 is saved), B begins with
// 4 (4 holds), A ends (still 4), B ends and 8 returns.
int concurrency_owners = 0;
int concurrency_before = 0;

}  // namespace

void begin_image_concurrency(int threads) {
  start_image_library();
  std::lock_guard lock(concurrency_mutex);
  if (concurrency_owners++ == 0) concurrency_before = vips_concurrency_get();
  vips_concurrency_set(std::max(1, threads));
}

void end_image_concurrency() {
  std::lock_guard lock(concurrency_mutex);
  // Each end must match one earlier begin; a stray one would take the count below zero, and the
  // next begin would then not save the setting.
  if (--concurrency_owners == 0) vips_concurrency_set(concurrency_before);
}

ScopedImageConcurrency::ScopedImageConcurrency(int threads) { begin_image_concurrency(threads); }

ScopedImageConcurrency::~ScopedImageConcurrency() { end_image_concurrency(); }

}  // namespace lumora::imaging
