#include "imaging/image_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "common/text.h"

namespace lumora::imaging {
namespace {

// Raster formats a product picture comes in. Vector and document loaders
// (SVG, PDF), text matrices (CSV) and the catch-all loaders are left out.
constexpr std::array<std::string_view, 8> kAllowedLoaders = {
    "jpegload_source", "pngload_source", "webpload_source", "gifload_source",
    "tiffload_source", "heifload_source", "jp2kload_source", "jxlload_source"};

struct SourceUnref {
  void operator()(VipsSource* source) const { g_object_unref(source); }
};
using SourcePtr = std::unique_ptr<VipsSource, SourceUnref>;

// The picture's bytes as a source the library owns: the library keeps
// finished operations in a process-wide cache, and those must never point
// into memory freed when the caller returns.
SourcePtr owned_source(std::string_view bytes) {
  VipsBlob* blob = vips_blob_copy(bytes.data(), bytes.size());
  VipsSource* source = vips_source_new_from_blob(blob);
  vips_area_unref(VIPS_AREA(blob));
  return SourcePtr(source);
}

std::string shown_name(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  return name.empty() || !is_valid_utf8(name) ? std::string("（无法显示的文件名）") : name;
}

// What a picture the library cannot recognise or read through says, with
// its file name when it has one. The library's own texts name its modules
// ("VipsJpeg: Premature end of input file", "source is not in a known
// format"), nothing a seller can act on; they are dropped from its buffer
// so the next failure starts clean.
std::string unreadable_picture(std::string_view shown) {
  vips_error_clear();
  if (shown.empty()) return "图片已损坏或格式不受支持，无法读取";
  return "图片「" + std::string(shown) + "」已损坏或格式不受支持，无法读取";
}

// What a file of a format no step reads says: the kind a seller knows it
// by, never the loader's name ("svgload_source" means nothing to them).
std::string unsupported_format(std::string_view loader) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kKinds = {{
      {"svgload", "SVG 矢量图"}, {"pdfload", "PDF 文档"}, {"csvload", "文本表格"}, {"matrixload", "文本表格"}}};
  for (const auto& [prefix, kind] : kKinds) {
    if (loader.starts_with(prefix)) return "不支持的图片格式（" + std::string(kind) + "）";
  }
  return "不支持的图片格式";
}

// Opens the picture without decoding it: only the header is read here.
// Read top to bottom once: the copy into memory below is then the only
// full-size buffer (random access would decode into a buffer of its own
// first).
Result<VipsImagePtr> open_header(VipsSource* source, std::string_view shown) {
  const char* loader_type = vips_foreign_find_load_source(source);
  if (loader_type == nullptr) return fail(unreadable_picture(shown));
  const char* loader = vips_nickname_find(g_type_from_name(loader_type));
  const std::string_view name = loader != nullptr ? loader : loader_type;
  if (std::ranges::find(kAllowedLoaders, name) == kAllowedLoaders.end()) {
    vips_error_clear();
    return fail(unsupported_format(name));
  }
  VipsImagePtr image(vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                VIPS_FAIL_ON_ERROR, nullptr));
  if (!image) return fail(unreadable_picture(shown));
  return image;
}

std::string size_text(std::uint64_t width, std::uint64_t height) {
  return "图片尺寸 " + std::to_string(width) + "×" + std::to_string(height);
}

// Refuses a picture with a side or an area over `cap` pixels.
Status check_pixels(std::uint64_t width, std::uint64_t height, std::uint64_t cap) {
  if (width > cap || height > cap || width * height > cap) {
    return fail(size_text(width, height) + " 超过 " + std::to_string(cap) + " 像素上限");
  }
  return {};
}

std::uint64_t pixel_bytes_of(VipsImage* image) {
  return static_cast<std::uint64_t>(vips_image_get_bands(image)) *
         static_cast<std::uint64_t>(vips_format_sizeof(vips_image_get_format(image)));
}

std::uint64_t reduced_side(std::uint64_t side, std::uint64_t factor) { return (side + factor - 1) / factor; }

// The smallest power of two that brings the picture within both caps; 0
// when not even one pixel fits (a picture of absurdly many bands).
std::uint64_t reduction_factor(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes) {
  for (std::uint64_t factor = 1;; factor *= 2) {
    const std::uint64_t pixels = reduced_side(width, factor) * reduced_side(height, factor);
    if (pixels <= kMaxImagePixels && pixels * pixel_bytes <= kMaxImageDecodedBytes) return factor;
    if (pixels == 1) return 0;
  }
}

// The picture as it will be decoded, not yet decoded: the header itself, or
// for a picture over the caps (a phone photo of 50 or 200 megapixels) the
// picture reduced by a power of two to fit them, read and reduced a few
// rows at a time so no full-size buffer is ever taken. A JPEG is reduced
// by its decoder (up to 8 times); the rest of the reduction averages boxes
// of pixels. Refusals are the cause alone.
Result<VipsImagePtr> open_within_caps(VipsSource* source, VipsImagePtr header, std::string_view shown) {
  const auto width = static_cast<std::uint64_t>(vips_image_get_width(header.get()));
  const auto height = static_cast<std::uint64_t>(vips_image_get_height(header.get()));
  const std::uint64_t pixel_bytes = pixel_bytes_of(header.get());
  // A picture too large to be read at all, even reduced, is refused.
  LUMORA_TRY(check_pixels(width, height, kMaxSourcePixels));
  std::uint64_t factor = reduction_factor(width, height, pixel_bytes);
  if (factor == 0) return fail(check_decoded_size(width, height, pixel_bytes).error());
  if (factor == 1) return header;
  if (image_loader_name(header.get()) == "jpegload_source") {
    const int shrink = static_cast<int>(std::min<std::uint64_t>(factor, 8));
    header.reset();
    VipsImagePtr shrunk(vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                   VIPS_FAIL_ON_ERROR, "shrink", shrink, nullptr));
    if (!shrunk) return fail(unreadable_picture(shown));
    header = std::move(shrunk);
    factor /= static_cast<std::uint64_t>(shrink);
    if (factor == 1) return header;
  }
  VipsImage* reduced = nullptr;
  const double by = static_cast<double>(factor);
  if (vips_shrink(header.get(), &reduced, by, by, nullptr) != 0) return fail(unreadable_picture(shown));
  return VipsImagePtr(reduced);
}

struct RegionUnref {
  void operator()(VipsRegion* region) const { g_object_unref(region); }
};

// Reads every row of the picture once, top to bottom, a strip at a time,
// in the calling thread, into `into` (a memory image of the same size and
// format, whose buffer the strips are decoded straight into) when there is
// one. Not the library's own copy into memory: that one spreads the strips
// over its worker threads, and a strip the decoder fails on (a file cut
// short, a damaged row) is blacked out in the loader's row cache for any
// other worker waiting on it, who copies it on as pixels; the copy then at
// times answers success (the loader's error left in the error buffer, the
// image not marked killed, whatever the fail_on level), the picture black
// or grey where its bytes are missing. Read here, the failing strip's own
// request answers the failure every time, whatever the library's thread
// count, and nothing process-wide is changed. The decoder reads one row
// after the other in any case, so only a reduction of a huge photo loses
// its spread over the threads.
bool read_rows(VipsImage* image, VipsImage* into) {
  std::unique_ptr<VipsRegion, RegionUnref> region(vips_region_new(image));
  std::unique_ptr<VipsRegion, RegionUnref> target(into != nullptr ? vips_region_new(into) : nullptr);
  if (!region || (into != nullptr && !target)) return false;
  int tile_width = 0;
  int tile_height = 0;
  int strip_rows = 0;
  vips_get_tile_size(image, &tile_width, &tile_height, &strip_rows);
  strip_rows = std::max(strip_rows, 1);
  const int width = vips_image_get_width(image);
  const int height = vips_image_get_height(image);
  for (int top = 0; top < height; top += strip_rows) {
    VipsRect strip{0, top, width, std::min(strip_rows, height - top)};
    if (!target) {
      if (vips_region_prepare(region.get(), &strip) != 0) return false;
      continue;
    }
    if (vips_region_image(target.get(), &strip) != 0 ||
        vips_region_prepare_to(region.get(), target.get(), &strip, 0, top) != 0) {
      return false;
    }
  }
  return true;
}

// The picture decoded into memory by read_rows, or null on the first
// failure.
VipsImagePtr rows_in_memory(VipsImage* image) {
  VipsImagePtr decoded(vips_image_new_memory());
  if (!decoded || vips_image_pipelinev(decoded.get(), VIPS_DEMAND_STYLE_THINSTRIP, image, nullptr) != 0 ||
      vips_image_write_prepare(decoded.get()) != 0) {
    return {};
  }
  if (!read_rows(image, decoded.get())) return {};
  return decoded;
}

// `shown` names the picture in a refusal (empty for bytes, which have no name).
Result<VipsImagePtr> decode_source(VipsSource* source, std::string_view shown) {
  VipsImagePtr header = LUMORA_TRY(open_header(source, shown));
  VipsImagePtr within = LUMORA_TRY(open_within_caps(source, std::move(header), shown));
  VipsImagePtr decoded = rows_in_memory(within.get());
  within.reset();
  if (!decoded) return fail(unreadable_picture(shown));
  // Upright by the EXIF orientation (1 to 8; a missing tag is 1). Turning
  // keeps the pixel count, so the caps above still hold. An upright
  // picture is answered as it is, without a second full-size copy.
  if (vips_image_get_orientation(decoded.get()) == 1) return decoded;
  VipsImage* upright = nullptr;
  if (vips_autorot(decoded.get(), &upright, nullptr) != 0) return fail(image_library_error());
  VipsImagePtr upright_owner(upright);
  VipsImagePtr settled(vips_image_copy_memory(upright));
  if (!settled) return fail(image_library_error());
  return settled;
}

// The formats a seller's photo may come in.
constexpr std::array<std::string_view, 3> kPhotoLoaders = {"jpegload_source", "pngload_source", "webpload_source"};

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Status check_photo_file(const std::filesystem::path& file, std::uint64_t max_file_bytes) {
  const std::string name = "照片「" + shown_name(file) + "」";
  Descriptor opened{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (opened.fd < 0) return fail(name + "无法打开");
  struct stat facts {};
  if (::fstat(opened.fd, &facts) != 0 || !S_ISREG(facts.st_mode)) return fail(name + "不是普通文件");
  if (facts.st_size <= 0) return fail(name + "是空文件");
  if (static_cast<std::uint64_t>(facts.st_size) > max_file_bytes) {
    return fail(name + "超过 " + std::to_string(max_file_bytes >> 20) + " MB");
  }
  if (!start_image_library()) return fail(std::string("图像库无法启动"));
  SourcePtr source(vips_source_new_from_descriptor(opened.fd));
  if (!source) return fail(name + "无法读取");
  const char* loader_type = vips_foreign_find_load_source(source.get());
  const char* loader = loader_type != nullptr ? vips_nickname_find(g_type_from_name(loader_type)) : nullptr;
  const std::string_view loader_name = loader != nullptr ? loader : (loader_type != nullptr ? loader_type : "");
  if (std::ranges::find(kPhotoLoaders, loader_name) == kPhotoLoaders.end()) {
    vips_error_clear();
    return fail(name + "不是 JPEG、PNG 或 WebP 图片");
  }
  VipsImagePtr header(vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                 VIPS_FAIL_ON_ERROR, nullptr));
  if (!header) {
    vips_error_clear();
    return fail(name + "已损坏或不完整，无法读取图片信息");
  }
  auto within = open_within_caps(source.get(), std::move(header), {});
  if (!within) {
    vips_error_clear();
    return fail(name + within.error());
  }
  // Every pixel decoded once, top to bottom, a strip at a time and dropped
  // at once: a truncated or damaged file fails here, every time, and no
  // full-size buffer is taken.
  if (!read_rows(within->get(), nullptr)) {
    vips_error_clear();
    return fail(name + "已损坏或不完整，无法解码");
  }
  return {};
}

Status check_decoded_size(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes) {
  LUMORA_TRY(check_pixels(width, height, kMaxImagePixels));
  if (width * height * pixel_bytes > kMaxImageDecodedBytes) {
    return fail(size_text(width, height) + "（每像素 " + std::to_string(pixel_bytes) + " 字节）解码后超过 " +
                std::to_string(kMaxImageDecodedBytes) + " 字节上限");
  }
  return {};
}

Result<VipsImagePtr> decode_image_file(const std::filesystem::path& file) {
  if (!start_image_library()) return fail(std::string("图像库无法启动"));
  const std::string shown = shown_name(file);
  SourcePtr source(vips_source_new_from_file(file.c_str()));
  if (!source) {
    vips_error_clear();
    return fail("图片「" + shown + "」无法打开，请检查文件是否存在");
  }
  return decode_source(source.get(), shown);
}

Result<VipsImagePtr> decode_image_bytes(std::string bytes) {
  if (!start_image_library()) return fail(std::string("图像库无法启动"));
  SourcePtr source = owned_source(bytes);
  bytes = std::string();
  if (!source) return fail(unreadable_picture({}));
  return decode_source(source.get(), {});
}

Result<std::optional<UprightPhoto>> upright_photo_copy(const std::filesystem::path& file) {
  if (!start_image_library()) return fail(std::string("图像库无法启动"));
  {
    SourcePtr source(vips_source_new_from_file(file.c_str()));
    if (!source) {
      vips_error_clear();
      return std::optional<UprightPhoto>();
    }
    auto header = open_header(source.get(), {});
    if (!header || vips_image_get_orientation(header->get()) == 1) {
      // Upright as stored, or no picture (the caller's photo check says which).
      vips_error_clear();
      return std::optional<UprightPhoto>();
    }
  }
  VipsImagePtr upright = LUMORA_TRY(decode_image_file(file));
  // The copy drops the metadata, its colour profile with it: a photo in a
  // wide-gamut profile (a phone's Display P3) or in CMYK (the library's own
  // CMYK profile when it has none) is turned into sRGB first, so the copy
  // shows the colours the photo meant. A profile the library cannot apply
  // leaves the pixels as they are.
  if (vips_image_get_typeof(upright.get(), VIPS_META_ICC_NAME) != 0 ||
      vips_image_get_interpretation(upright.get()) == VIPS_INTERPRETATION_CMYK) {
    VipsImage* in_srgb = nullptr;
    if (vips_icc_transform(upright.get(), &in_srgb, "srgb", "embedded", TRUE, nullptr) == 0) {
      upright.reset(in_srgb);
    } else {
      vips_error_clear();
    }
  }
  UprightPhoto copy;
  if (vips_image_hasalpha(upright.get())) {
    copy.bytes = LUMORA_TRY(encode_png_default(upright.get()));
    copy.extension = ".png";
    return std::optional<UprightPhoto>(std::move(copy));
  }
  copy.bytes = LUMORA_TRY(encode_jpeg(upright.get()));
  copy.extension = ".jpg";
  return std::optional<UprightPhoto>(std::move(copy));
}

Result<RgbaImage> decode_rgba_file(const std::filesystem::path& file) {
  VipsImagePtr decoded = LUMORA_TRY(decode_image_file(file));
  return rgba_from_vips(decoded.get());
}

}  // namespace lumora::imaging
