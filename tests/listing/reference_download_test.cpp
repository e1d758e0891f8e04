// Reference downloads from the loopback HTTPS fixture host, its names
// pinned to 127.0.0.1 and its certificate trusted as the test settings
// allow; real PNG, JPEG and WebP bodies made by the image library.
#include "listing/reference_download.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/fixture_page_server.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "net/address_screen.h"
#include "net/http_failure_texts.h"
#include "support/png_bytes.h"
#include "support/temp_dir.h"
#include "support/honoured_test_overrides.h"

namespace lumora::listing {
namespace {

// The error text of a result, or "" when it succeeded.
template <class T>
std::string error_of(const Result<T>& result) {
  // Lets a test compare errors without a branch; an unexpected success shows up as an empty text
  // in the failure message.
  return result ? std::string() : result.error();
}

using lumora::testing::FixturePage;
using lumora::testing::FixturePageServer;
using lumora::testing::TempDir;

// The same name is used for the fixture server, the host pin and every URL built by url(), so the
// three have to change together.
constexpr std::string_view kImageHost = "images.example.test";

// A width x height picture with `bands` bands (a gradient, so a box
// average differs from a point sample) in the format of `suffix`.
std::string encoded_picture(int width, int height, std::string_view suffix, int bands = 3) {
  // The image library has to be running before the first vips call below.
  EXPECT_TRUE(imaging::start_image_library());
  VipsImage* ramp = nullptr;
  // vips_xyz gives an image whose pixels hold their own coordinates; band 0, taken out next, is
  // the x position.
  EXPECT_EQ(vips_xyz(&ramp, width, height, nullptr), 0);
  imaging::VipsImagePtr ramp_owner(ramp);
  VipsImage* sum = nullptr;
  VipsImage* x = nullptr;
  EXPECT_EQ(vips_extract_band(ramp, &x, 0, nullptr), 0);
  imaging::VipsImagePtr x_owner(x);
  // Scales x to the full range of a byte: at width 640 the last column, 639, becomes 255. The max
  // keeps a picture one pixel wide from dividing by zero.
  EXPECT_EQ(vips_linear1(x, &sum, 255.0 / std::max(1, width - 1), 0.0, "uchar", TRUE, nullptr), 0);
  imaging::VipsImagePtr sum_owner(sum);
  VipsImage* joined = sum;
  imaging::VipsImagePtr joined_owner;
  if (bands > 1) {
    // The vector repeats one borrowed pointer; sum_owner still holds the only reference this
    // function has to release. With a single band this block is skipped and joined_owner stays
    // empty, so sum is not released twice.
    std::vector<VipsImage*> copies(static_cast<std::size_t>(bands), sum);
    EXPECT_EQ(vips_bandjoin(copies.data(), &joined, bands, nullptr), 0);
    joined_owner.reset(joined);
    VipsImage* typed = nullptr;
    // The joined bands are marked as sRGB, so that the encoder treats them as colour. The copy
    // keeps its own reference to its input, which is why the owner can be reset to it on the next
    // line.
    EXPECT_EQ(vips_copy(joined, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
    joined_owner.reset(typed);
    joined = typed;
  }
  void* bytes = nullptr;
  std::size_t size = 0;
  // The suffix picks the encoder, so one function serves PNG, JPEG and WebP.
  EXPECT_EQ(vips_image_write_to_buffer(joined, std::string(suffix).c_str(), &bytes, &size, nullptr), 0)
      << imaging::image_library_error();
  std::unique_ptr<void, imaging::GFree> owner(bytes);
  // The bytes are copied with their explicit size, since a picture can contain zero bytes, and
  // before the owner frees the buffer.
  return std::string(static_cast<const char*>(bytes), size);
}

class ReferenceDownloadTest : public ::testing::Test {
 protected:
  // Declared first, so it is constructed before the server and the services and destroyed after
  // them.
  const testing::HonouredTestOverrides honoured_;

  void SetUp() override {
    services_.download.ca_file = pages_.certificate_file().string();
    services_.download.host_pins = {{std::string(kImageHost), "127.0.0.1"}};
    services_.download.resolver = [](std::string_view) -> Result<std::vector<std::string>> {
      return std::vector<std::string>{"127.0.0.1"};
    };
  }

  // The port is asked from the running server, so a URL can be built only once pages_ exists.
  std::string url(std::string_view path) const {
    return "https://" + std::string(kImageHost) + ":" + std::to_string(pages_.port()) + std::string(path);
  }

  // A text starting with "/" is a page of the fixture host; anything else is passed on unchanged,
  // which lets the refusal cases give whole addresses.
  Result<DownloadedReferenceImage> download(std::string_view path_or_url) {
    const std::string text = path_or_url.starts_with("/") ? url(path_or_url) : std::string(path_or_url);
    return download_reference_image(services_, text, folder_ / "refs" / "draft-1");
  }

  // A refused download need not have created the folder, and a directory_iterator on a missing
  // path throws, so a missing folder counts as zero files.
  std::size_t files_saved() const {
    if (!std::filesystem::exists(folder_ / "refs" / "draft-1")) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder_ / "refs" / "draft-1"),
                                                  std::filesystem::directory_iterator()));
  }

  FixturePageServer pages_{{std::string(kImageHost)}};
  WebReferenceServices services_;
  TempDir folder_;
};

TEST(ReferenceAddress, AcceptsOnlyPublicHttpsDomainNames) {
  struct Case {
    std::string_view url;
    std::string_view answer;  // the host, or the refusal
  };
  const Case cases[] = {
      {"https://IMG.Example.COM/a.jpg", "img.example.com"},
      {"  HTTPS://img.example.com/a.jpg ", "img.example.com"},
      {"https://例子.测试/a.jpg", "xn--fsqu00a.xn--0zwm56d"},
      {"http://img.example.com/a.jpg", "在线参考图只允许使用 HTTPS 来源"},
      {"ftp://img.example.com/a.jpg", "在线参考图只允许使用 HTTPS 来源"},
      {"data:image/png;base64,AAAA", "在线参考图只允许使用 HTTPS 来源"},
      {"https://localhost/a.jpg", "在线参考图来源不能是本机或 IP 地址"},
      {"https://LocalHost:8443/a.jpg", "在线参考图来源不能是本机或 IP 地址"},
      {"https://printer.local/a.jpg", "在线参考图来源不能是本机或 IP 地址"},
      {"https://93.184.216.34/a.jpg", "在线参考图来源不能是本机或 IP 地址"},
      {"https://2130706433/a.jpg", "在线参考图来源不能是本机或 IP 地址"},
      {"https://[::1]/a.jpg", "在线参考图来源不能是本机或 IP 地址"},
  };
  for (const Case& c : cases) {
    auto answer = validate_online_reference_url(c.url);
    EXPECT_EQ(answer ? *answer : answer.error(), c.answer) << c.url;
  }
  // Only the beginning is compared, because the rest of the text carries the detail of the parse
  // failure.
  auto invalid = validate_online_reference_url("not a url");
  EXPECT_TRUE(error_of(invalid).starts_with("参考图来源地址无效: ")) << error_of(invalid);
}

TEST_F(ReferenceDownloadTest, StoresJpegPngAndWebpSourcesAsPngFiles) {
  struct Case {
    std::string_view suffix;
    int width, height, bands;
    int stored_width, stored_height;
  };
  // The longer side is limited to 2400 and the other follows in proportion: 4800×1200 is halved to
  // 2400×600, and 2401×100 becomes 2400×100 because 99.96 rounds to 100. A side of exactly 2400 is
  // left alone, and 96×96 passes where a side of 95 is refused further down.
  const Case cases[] = {
      {".jpg", 640, 480, 3, 640, 480},    {".png", 96, 96, 4, 96, 96},         {".webp", 300, 200, 3, 300, 200},
      {".png", 4800, 1200, 3, 2400, 600}, {".png", 2400, 2400, 1, 2400, 2400}, {".jpg", 2401, 100, 3, 2400, 100},
  };
  for (const Case& c : cases) {
    // The content type is a neutral one for every format, so acceptance has to rest on the bytes
    // of the body.
    pages_.set_page("/picture", {.content_type = "application/octet-stream",
                                 .body = encoded_picture(c.width, c.height, c.suffix, c.bands)});
    auto saved = download("/picture");
    ASSERT_TRUE(saved) << c.suffix << " " << saved.error();
    // Ten characters of "reference-", four of ".png" and 36 between them.
    EXPECT_EQ(saved->file_name.size(), 50u);
    EXPECT_TRUE(saved->file_name.starts_with("reference-") && saved->file_name.ends_with(".png"));
    // canonical resolves links in the path of the temporary folder and fails if the file does not
    // exist, so this also proves that the file was written.
    EXPECT_EQ(saved->local_path, std::filesystem::canonical(folder_ / "refs" / "draft-1" / saved->file_name));
    auto stored = imaging::decode_image_file(saved->local_path);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(vips_image_get_width(stored->get()), c.stored_width) << c.suffix;
    EXPECT_EQ(vips_image_get_height(stored->get()), c.stored_height) << c.suffix;
    // Kept in its decoded colour format: the bands of the source (JPEG and WebP have no alpha).
    EXPECT_EQ(vips_image_get_bands(stored->get()), c.bands) << c.suffix;
  }
  // The address was the same each time, so one file per case shows that every download gets its
  // own name and overwrites none.
  EXPECT_EQ(files_saved(), std::size(cases));
}

TEST_F(ReferenceDownloadTest, AShrunkPictureAveragesTheSourcePixelsOfEachTarget) {
  // Columns alternate black and white: a box average of each pair is grey,
  // a point sample would be black or white.
  imaging::RgbaImage stripes(4800, 100);
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 4800; ++x) {
      // 0 and 254 average to exactly 127. With 255 the mean would be 127.5 and the expected value
      // would depend on rounding.
      const std::uint8_t v = x % 2 == 0 ? 0 : 254;
      stripes.set(x, y, {v, v, v, 255});
    }
  }
  auto png = imaging::encode_png(stripes);
  ASSERT_TRUE(png);
  pages_.set_page("/stripes.png", {.content_type = "image/png", .body = *png});
  auto saved = download("/stripes.png");
  ASSERT_TRUE(saved) << saved.error();
  auto stored = imaging::decode_rgba_file(saved->local_path);
  ASSERT_TRUE(stored);
  // 4800 columns shrink by two to 2400, so each target pixel covers one black and one white
  // column; the 100 rows become 50.
  EXPECT_EQ(stored->width(), 2400u);
  EXPECT_EQ(stored->height(), 50u);
  // The first and the last pixel are checked, so a shift at either edge would show as well.
  EXPECT_EQ(stored->at(0, 0).r, 127);
  EXPECT_EQ(stored->at(2399, 49).g, 127);
}

TEST_F(ReferenceDownloadTest, RefusesWithTheTextOfEachStepAndLeavesNoFile) {
  // The two bodies lie on either side of the size limit. The one of exactly the limit must get as
  // far as decoding and fail there, which shows that the limit itself is allowed.
  const std::string exactly_limit(kMaxReferenceImageBytes, '\0');
  const std::string over_limit(kMaxReferenceImageBytes + 1, '\0');
  const std::string ramp_jpeg = encoded_picture(800, 600, ".jpg");
  struct Case {
    std::string_view name;
    FixturePage page;
    std::string expected;  // the whole text, or its beginning when it ends with ": "
  };
  // The cases follow a download through its steps: status, declared length, received length,
  // decoding, pixel size and redirects. The declared length is refused although the body is a
  // single byte, so that check uses the header; the case without a length has to be caught while
  // or after reading. Redirect targets get the same host rules as the first address.
  const Case cases[] = {
      {"not found", {.status = 404, .content_type = "text/plain", .body = "gone"}, "参考图下载返回 HTTP 404"},
      {"declared too large",
       {.content_type = "image/png", .body = "x", .declared_length = kMaxReferenceImageBytes + 1},
       "参考图文件超过 10 MB，已跳过"},
      {"too large without a length",
       {.content_type = "image/png", .body = over_limit, .sends_length = false},
       "参考图为空或超过 10 MB，已跳过"},
      {"empty", {.content_type = "image/png", .body = ""}, "参考图为空或超过 10 MB，已跳过"},
      {"exactly the limit goes on to decoding",
       {.content_type = "image/png", .body = exactly_limit},
       "参考图不是可用图片: "},
      {"svg",
       {.content_type = "image/svg+xml",
        .body =
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="400"><rect width="400" height="400"/></svg>)"},
       "参考图不是可用图片: 不支持的图片格式（SVG 矢量图）"},
      // The seller pasted the address of a page, not of its picture.
      {"html", {.body = "<html><body>not a picture</body></html>"},
       "参考图不是可用图片: " + std::string(kReferenceIsWebPageText)},
      {"a shop's product page",
       {.content_type = "text/html; charset=utf-8",
        .body = "\xEF\xBB\xBF\n  <!DOCTYPE html>\n<HTML lang=\"zh\"><head><title>商品详情</title></head></HTML>"},
       "参考图不是可用图片: " + std::string(kReferenceIsWebPageText)},
      {"text that is no page", {.content_type = "image/png", .body = "<not html at all>"},
       "参考图不是可用图片: 图片已损坏或格式不受支持，无法读取"},
      // Cut short, its Content-Length the bytes that were sent.
      {"a JPEG cut short",
       {.content_type = "image/jpeg", .body = ramp_jpeg.substr(0, ramp_jpeg.size() / 2)},
       "参考图不是可用图片: 图片已损坏或格式不受支持，无法读取"},
      {"a header past the pixel cap",
       {.content_type = "image/png", .body = lumora::testing::png_declaring(20000, 20000)},
       "参考图不是可用图片: 图片尺寸 20000×20000 超过"},
      {"too small",
       {.content_type = "image/png", .body = encoded_picture(95, 400, ".png")},
       "参考图尺寸过小，无法可靠核验"},
      {"redirect to this machine",
       {.status = 302, .body = "", .headers = {{"Location", "https://localhost/a.png"}}},
       "参考图下载失败: " + std::string(net::kRefusedHostNameText)},
      {"redirect to an IP address",
       {.status = 301, .body = "", .headers = {{"Location", "https://93.184.216.34/a.png"}}},
       "参考图下载失败: " + std::string(net::kRefusedHostNameText)},
  };
  for (const Case& c : cases) {
    // Each case replaces the page at the same path, so the cases have to run one after another.
    pages_.set_page("/case", c.page);
    auto saved = download("/case");
    ASSERT_FALSE(saved) << c.name;
    // Expected texts ending in ": " or in "超过" are compared as a beginning only, because a
    // variable detail follows; all others must match in full. A new case whose complete text ends
    // that way would be checked less strictly.
    if (c.expected.ends_with(": ") || c.expected.ends_with("超过")) {
      EXPECT_TRUE(saved.error().starts_with(c.expected)) << c.name << ": " << saved.error();
    } else {
      EXPECT_EQ(saved.error(), c.expected) << c.name;
    }
  }
  // Counted after all the cases, so a file left behind by any of them fails here.
  EXPECT_EQ(files_saved(), 0u);
  // These addresses must give exactly the text of the address check, without the prefix that a
  // failed transfer adds.
  for (std::string_view refused : {"http://images.example.test/a.png", "https://localhost/a.png",
                                   "https://cam.local/a.png", "https://127.0.0.1/a.png", "https://[::1]/a.png"}) {
    EXPECT_EQ(error_of(download(refused)), error_of(validate_online_reference_url(refused))) << refused;
  }
}

TEST_F(ReferenceDownloadTest, ABodyThatNeverEndsIsAReadFailureAtTheTimeOut) {
  // The server sends the first bytes and then keeps the connection open, so only the time limit
  // can end the download.
  pages_.set_page("/slow.png", {.content_type = "image/png", .body = "\x89PNG", .keeps_loading = true});
  // A short total keeps the test quick; the other limits stay as they are.
  services_.download_timeouts.total = std::chrono::milliseconds(300);
  // The prefix names the reading of the content, not the download as a whole as in the redirect
  // cases, because the answer had already begun when the time ran out.
  EXPECT_EQ(error_of(download("/slow.png")), "参考图下载内容读取失败: " + std::string(net::kAnswerTimedOutText));
  EXPECT_EQ(files_saved(), 0u);
}

TEST_F(ReferenceDownloadTest, AFolderThatCannotBeCreatedIsReported) {
  // The picture itself is acceptable, so the folder is the only step left that can fail.
  pages_.set_page("/picture", {.content_type = "image/png", .body = encoded_picture(200, 200, ".png")});
  std::filesystem::create_directories(folder_ / "blocked");
  { std::ofstream(folder_ / "blocked" / "file") << "x"; }
  // "file" is a regular file, so no directory can be created beneath it.
  auto saved = download_reference_image(services_, url("/picture"), folder_ / "blocked" / "file" / "draft");
  // Only the prefix is fixed; the reason after it is left open.
  EXPECT_TRUE(error_of(saved).starts_with("创建参考图目录失败: ")) << error_of(saved);
}

}  // namespace
}  // namespace lumora::listing
