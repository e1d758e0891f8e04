#include "listing/reference_download.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>
#include <type_traits>
#include <vector>

#include "common/ids.h"
#include "common/system_error.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "net/http_client.h"
#include "net/web_address.h"
#include "platform/durable_file.h"

namespace lumora::listing {

namespace {

// The size a picture is stored at: inside kMaxReferenceImageSide on both
// sides, aspect ratio kept, each side rounded and at least 1.
std::pair<int, int> stored_size(int width, int height) {
  const int limit = static_cast<int>(kMaxReferenceImageSide);
  if (width <= limit && height <= limit) return {width, height};
  const double ratio = std::min(static_cast<double>(limit) / width, static_cast<double>(limit) / height);
  auto side = [ratio](int length) { return std::max(1, static_cast<int>(std::lround(length * ratio))); };
  return {side(width), side(height)};
}

// Box reduction of one sample type: every source pixel belongs to exactly
// one target pixel (columns x*w/W up to (x+1)*w/W, rows likewise), and each
// target pixel is the average of its source pixels, rounded to the nearest
// for integer samples. A target row's source rows are summed into one
// accumulator row (exact integer sums for integer samples), then each run
// of columns; the extra memory is a row, not a copy of the picture.
//
// The pixel cap and the 96-pixel floor bound the longer side at 416,666
// pixels, so a target pixel gathers at most 175 columns by 260 rows (the
// shorter side's rounding included): 32-bit sums hold 8- and 16-bit
// samples (175 x 260 x 65535 < 2^32).
template <class Sample>
void box_reduce(const VipsImage* source, VipsImage* target) {
  constexpr bool kNarrowUnsigned = std::is_unsigned_v<Sample> && sizeof(Sample) <= 2;
  using Sum = std::conditional_t<kNarrowUnsigned, std::uint32_t, double>;
  const std::size_t w = static_cast<std::size_t>(source->Xsize), h = static_cast<std::size_t>(source->Ysize);
  const std::size_t bands = static_cast<std::size_t>(source->Bands);
  const std::size_t tw = static_cast<std::size_t>(target->Xsize), th = static_cast<std::size_t>(target->Ysize);
  std::vector<Sum> row_sums(w * bands);
  for (std::size_t y = 0; y < th; ++y) {
    const std::size_t y0 = y * h / th, y1 = (y + 1) * h / th;
    std::fill(row_sums.begin(), row_sums.end(), Sum{0});
    for (std::size_t sy = y0; sy < y1; ++sy) {
      // Restrict: 8-bit samples could otherwise alias the sums, which keeps
      // the compiler from vectorising the loop.
      const Sample* __restrict row = reinterpret_cast<const Sample*>(VIPS_IMAGE_ADDR(source, 0, static_cast<int>(sy)));
      Sum* __restrict sums = row_sums.data();
      for (std::size_t i = 0, n = row_sums.size(); i < n; ++i) sums[i] += static_cast<Sum>(row[i]);
    }
    auto* out = reinterpret_cast<Sample*>(VIPS_IMAGE_ADDR(target, 0, static_cast<int>(y)));
    for (std::size_t x = 0; x < tw; ++x) {
      const std::size_t x0 = x * w / tw, x1 = (x + 1) * w / tw;
      const Sum* first = row_sums.data() + x0 * bands;
      const std::size_t span = (x1 - x0) * bands;
      const std::size_t count = (x1 - x0) * (y1 - y0);
      for (std::size_t b = 0; b < bands; ++b) {
        Sum sum = 0;
        for (std::size_t i = b; i < span; i += bands) sum += first[i];
        if constexpr (kNarrowUnsigned) {
          out[x * bands + b] = static_cast<Sample>((sum + count / 2) / count);
        } else if constexpr (std::is_integral_v<Sample>) {
          out[x * bands + b] = static_cast<Sample>(std::floor(sum / static_cast<double>(count) + 0.5));
        } else {
          out[x * bands + b] = static_cast<Sample>(sum / static_cast<double>(count));
        }
      }
    }
  }
}

// The picture shrunk to width x height by the box reduction, in its own
// bands, sample format and interpretation.
Result<imaging::VipsImagePtr> shrink_by_box(VipsImage* source, int width, int height) {
  imaging::VipsImagePtr target(vips_image_new_memory());
  if (!target) return fail(imaging::image_library_error());
  vips_image_init_fields(target.get(), width, height, source->Bands, source->BandFmt, source->Coding, source->Type,
                         source->Xres, source->Yres);
  if (vips_image_write_prepare(target.get()) != 0) return fail(imaging::image_library_error());
  switch (source->BandFmt) {
    case VIPS_FORMAT_UCHAR:
      box_reduce<std::uint8_t>(source, target.get());
      break;
    case VIPS_FORMAT_CHAR:
      box_reduce<std::int8_t>(source, target.get());
      break;
    case VIPS_FORMAT_USHORT:
      box_reduce<std::uint16_t>(source, target.get());
      break;
    case VIPS_FORMAT_SHORT:
      box_reduce<std::int16_t>(source, target.get());
      break;
    case VIPS_FORMAT_UINT:
      box_reduce<std::uint32_t>(source, target.get());
      break;
    case VIPS_FORMAT_INT:
      box_reduce<std::int32_t>(source, target.get());
      break;
    case VIPS_FORMAT_FLOAT:
      box_reduce<float>(source, target.get());
      break;
    case VIPS_FORMAT_DOUBLE:
      box_reduce<double>(source, target.get());
      break;
    default:
      return fail(std::string("unsupported sample format"));
  }
  return target;
}

// PNG bytes in the picture's own bands and sample size. Light compression
// with the "sub" filter: a 2400-pixel photo encodes about 4 times faster
// than at the library's default level, for some 15 % more bytes.
Result<std::string> encode_png_as_decoded(VipsImage* image) {
  void* png = nullptr;
  std::size_t size = 0;
  if (vips_pngsave_buffer(image, &png, &size, "strip", TRUE, "compression", 1, "filter", VIPS_FOREIGN_PNG_FILTER_SUB,
                          nullptr) != 0) {
    return fail(imaging::image_library_error());
  }
  std::unique_ptr<void, imaging::GFree> owner(png);
  return std::string(static_cast<const char*>(png), size);
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The body of the picture at `url`, or the refusal of the download steps.
Result<std::string> fetch_image_bytes(const WebReferenceServices& services, std::string_view url) {
  auto client = net::HttpClient::create(net::HttpClientOptions{
      .timeouts = services.download_timeouts,
      .user_agent = std::string(kWebReferenceUserAgent),
      .max_body_bytes = kMaxReferenceImageBytes,
      .checked = services.download,
  });
  if (!client) return fail("参考图下载客户端创建失败: " + client.error());
  auto response = net::with_address(url, [&](const net::WebAddress& address) { return client->get(address); });
  if (!response) {
    const net::HttpError& error = response.error();
    if (error.kind == net::HttpError::Kind::kSend) return fail("参考图下载失败: " + error.message);
    if (error.status && !is_success(*error.status)) {
      return fail("参考图下载返回 HTTP " + std::to_string(*error.status));
    }
    if (error.kind == net::HttpError::Kind::kTooLarge) {
      if (error.declared_length) return fail(std::string("参考图文件超过 10 MB，已跳过"));
      return fail(std::string("参考图为空或超过 10 MB，已跳过"));
    }
    return fail("参考图下载内容读取失败: " + error.message);
  }
  if (!is_success(response->status)) return fail("参考图下载返回 HTTP " + std::to_string(response->status));
  if (response->body.empty() || response->body.size() > kMaxReferenceImageBytes) {
    return fail(std::string("参考图为空或超过 10 MB，已跳过"));
  }
  return std::move(response->body);
}

}  // namespace

Result<std::string> validate_online_reference_url(std::string_view url) {
  auto address = net::parse_web_address(url);
  if (!address) return fail("参考图来源地址无效: " + address.error());
  if (address->scheme != "https") return fail(std::string("在线参考图只允许使用 HTTPS 来源"));
  if (!address->has_host()) return fail(std::string("在线参考图来源缺少域名"));
  // The parser has already folded the host to lower case (and to its ASCII form).
  if (!net::is_domain_name_host(*address->host)) return fail(std::string("在线参考图来源不能是本机或 IP 地址"));
  return *address->host;
}

Result<DownloadedReferenceImage> download_reference_image(const WebReferenceServices& services, std::string_view url,
                                                          const std::filesystem::path& folder,
                                                          std::string_view file_stem) {
  LUMORA_TRY(validate_online_reference_url(url));
  std::string bytes = LUMORA_TRY(fetch_image_bytes(services, url));

  // The header's size is checked against the pixel caps before any pixel is decoded.
  auto decoded = imaging::decode_image_bytes(std::move(bytes));
  if (!decoded) return fail("参考图不是可用图片: " + decoded.error());
  imaging::VipsImagePtr image = std::move(*decoded);
  const int width = vips_image_get_width(image.get());
  const int height = vips_image_get_height(image.get());
  if (width < static_cast<int>(kMinReferenceImageSide) || height < static_cast<int>(kMinReferenceImageSide)) {
    return fail(std::string("参考图尺寸过小，无法可靠核验"));
  }
  if (const auto [stored_width, stored_height] = stored_size(width, height);
      stored_width != width || stored_height != height) {
    auto shrunk = shrink_by_box(image.get(), stored_width, stored_height);
    if (!shrunk) return fail("保存参考图失败: " + shrunk.error());
    image = std::move(*shrunk);
  }

  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("创建参考图目录失败: " + error_code_text(error));

  auto png = encode_png_as_decoded(image.get());
  if (!png) return fail("保存参考图失败: " + png.error());
  image.reset();
  DownloadedReferenceImage saved;
  saved.file_name = std::string(file_stem) + "-" + uuid_hyphenated(random_uuid_v4()) + ".png";
  const std::filesystem::path file = folder / saved.file_name;
  if (auto written = platform::replace_file_durably(file, *png); !written) {
    return fail("保存参考图失败: " + written.error());
  }
  saved.local_path = std::filesystem::canonical(file, error);
  if (error) return fail("参考图保存后无法定位: " + error_code_text(error));
  return saved;
}

}  // namespace lumora::listing
