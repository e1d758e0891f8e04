/*
 * Fetches one web picture and stores it as a PNG of bounded size. The address is judged first,
 * then the body is fetched under a byte limit, decoded, measured, shrunk if needed, encoded and
 * written. Each step has its own refusal text for the seller, and the folder and file are created
 * only after the picture has passed the checks.
 */
#include "listing/reference_download.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <system_error>

#include "common/ids.h"
#include "common/system_error.h"
#include "common/text.h"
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
  // The smaller ratio wins, so both sides fit: 4800 x 1200 gives 0.5 and 2, hence 0.5 and 2400 x
  // 600.
  const double ratio = std::min(static_cast<double>(limit) / width, static_cast<double>(limit) / height);
  // Rounding can reach 0 for a very thin picture, which is no valid size: 6000 x 1 has the ratio
  // 0.4, and 1 * 0.4 rounds to 0, raised to 1.
  auto side = [ratio](int length) { return std::max(1, static_cast<int>(std::lround(length * ratio))); };
  return {side(width), side(height)};
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Whether the start of a body is an HTML document: after a byte-order mark
// and white space, markup naming an HTML document, its head or its body. An
// SVG picture or other XML is no web page.
bool looks_like_web_page(std::string_view body) {
  // The first 1024 bytes are enough for the test and keep a picture of several megabytes from
  // being copied to lower case.
  std::string_view rest = body.substr(0, 1024);
  // Removed before trimming, since the mark is not white space and would hide the "<" behind it.
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  rest = trim_start(rest);
  // Ends the test early for binary pictures; a PNG, for one, starts with the byte 0x89.
  if (!rest.starts_with('<')) return false;
  const std::string lowered = ascii_lower(rest);
  return std::ranges::any_of(std::array<std::string_view, 4>{"<!doctype html", "<html", "<head", "<body"},
                             [&](std::string_view tag) { return lowered.find(tag) != std::string::npos; });
}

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
    // The status goes before the size: an error page over the limit that came with a 404 is
    // reported as HTTP 404, not as an oversized picture.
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
  // A success status can still come with an empty body, which the client's size limit does not
  // cover.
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
  // Must stay ahead of the lines below, which dereference the optional host.
  if (!address->has_host()) return fail(std::string("在线参考图来源缺少域名"));
  // The parser has already folded the host to lower case (and to its ASCII form).
  if (!net::is_domain_name_host(*address->host)) return fail(std::string("在线参考图来源不能是本机或 IP 地址"));
  return *address->host;
}

Result<DownloadedReferenceImage> download_reference_image(const WebReferenceServices& services, std::string_view url,
                                                          const std::filesystem::path& folder,
                                                          std::string_view file_stem) {
  // Only the verdict matters here, the returned host is dropped. It runs first, so a refused
  // address causes no request.
  LUMORA_TRY(validate_online_reference_url(url));
  std::string bytes = LUMORA_TRY(fetch_image_bytes(services, url));

  // The header's size is checked against the pixel caps before any pixel is decoded.
  const bool web_page = looks_like_web_page(bytes);
  // The bytes are moved away here, which is why the web page test has to run before it.
  auto decoded = imaging::decode_image_bytes(std::move(bytes));
  // The web page test only picks the wording: a body that decodes is accepted whatever it looked
  // like, and a failed one gets the hint on copying the picture's address if it was HTML.
  if (!decoded) {
    return fail("参考图不是可用图片: " + (web_page ? std::string(kReferenceIsWebPageText) : decoded.error()));
  }
  imaging::VipsImagePtr image = std::move(*decoded);
  const int width = imaging::image_width(image.get());
  const int height = imaging::image_height(image.get());
  // Measured on the picture as downloaded, before any shrinking. One short side is enough to
  // refuse it: 96 x 96 passes, 2000 x 95 does not.
  if (width < static_cast<int>(kMinReferenceImageSide) || height < static_cast<int>(kMinReferenceImageSide)) {
    return fail(std::string("参考图尺寸过小，无法可靠核验"));
  }
  if (const auto [stored_width, stored_height] = stored_size(width, height);
      stored_width != width || stored_height != height) {
    auto shrunk = imaging::shrink_by_box(image.get(), stored_width, stored_height);
    if (!shrunk) return fail("保存参考图失败: " + shrunk.error());
    image = std::move(*shrunk);
  }

  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("创建参考图目录失败: " + error_code_text(error));

  auto png = imaging::encode_png_fast(image.get());
  if (!png) return fail("保存参考图失败: " + png.error());
  // The encoded bytes are all that is needed from here on, so the decoded pixels are released
  // before the disk write.
  image.reset();
  DownloadedReferenceImage saved;
  saved.file_name = std::string(file_stem) + "-" + uuid_hyphenated(random_uuid_v4()) + ".png";
  const std::filesystem::path file = folder / saved.file_name;
  if (auto written = platform::replace_file_durably(file, *png); !written) {
    return fail("保存参考图失败: " + written.error());
  }
  // canonical() needs an existing file, so it can only follow the write.
  saved.local_path = std::filesystem::canonical(file, error);
  if (error) return fail("参考图保存后无法定位: " + error_code_text(error));
  return saved;
}

}  // namespace lumora::listing
