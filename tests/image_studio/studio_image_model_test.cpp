// The studio's image-model calls against the fake image service: which
// failures are ridden out and with which waits, what the reference is sent
// as, and the three kinds of background.
#include "image_studio/studio_image_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ranges>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/service_config.h"
#include "common/json/text_reader.h"
#include "fakes/fake_openai_server.h"
#include "imaging/image_library.h"
#include "support/detailed_picture.h"
#include "support/file_probe.h"
#include "support/oriented_jpeg.h"
#include "support/png_bytes.h"
#include "support/scoped_tmpdir.h"
#include "support/temp_dir.h"

namespace lumora::image_studio {
namespace {

using lumora::testing::FakeAnswer;
using lumora::testing::FakeOpenAiServer;
using namespace std::chrono_literals;

FakeAnswer image_answer(std::string_view bytes) {
  return FakeAnswer::json(200, R"({"data":[{"b64_json":")" + base64_encode(bytes) + R"("}]})");
}

std::string png_of(std::uint32_t width, std::uint32_t height, imaging::Rgba colour) {
  return *imaging::encode_png(imaging::RgbaImage(width, height, colour));
}

class StudioImageModel : public ::testing::Test {
 protected:
  StudioImageModel() {
    reference_ = dir_ / "参考.webp";
    lumora::testing::write_bytes(reference_, "WEBPBYTES");
    context_.base_url = server_.base_url();
    context_.image_model = "gpt-image-1";
    context_.api_key = "sk-media";
    server_.on("POST", "/images/edits", image_answer(png_of(8, 8, {1, 2, 3, 255})));
  }

  // Calls with a pause that only writes down what it was asked to wait.
  Result<ai_gateway::GeneratedProductImage> call() {
    return call_image_model_with_retry(context_, "白底主图", reference_, false,
                                       [this](std::chrono::milliseconds wait) { waits_.push_back(wait); });
  }

  lumora::testing::TempDir dir_;
  std::filesystem::path reference_;
  FakeOpenAiServer server_;
  StudioImageContext context_;
  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(StudioImageModel, RateLimitsAreWaitedOutTwiceAndOtherFailuresAtOnce) {
  struct Case {
    std::string_view name;
    std::vector<FakeAnswer> failures;  // answered before the standing success
    std::size_t calls;
    std::vector<std::chrono::milliseconds> waits;
    std::string_view error;  // empty: the image came back
  };
  const Case cases[] = {
      {"one 429", {FakeAnswer::error(429, "slow down")}, 2, {20s}, ""},
      {"rate limit wording in any case",
       {FakeAnswer::error(400, "Rate Limit reached"), FakeAnswer::error(400, "TPM/IPM LIMIT exceeded")},
       3,
       {20s, 45s},
       ""},
      {"three 429 in a row",
       {FakeAnswer::error(429, "first"), FakeAnswer::error(429, "second"), FakeAnswer::error(429, "third")},
       3,
       {20s, 45s},
       "参考图编辑返回 HTTP 429 Too Many Requests: third"},
      {"401 is not retried", {FakeAnswer::error(401, "invalid key")}, 1, {}, "参考图编辑返回 HTTP 401 Unauthorized: invalid key"},
      {"a rate limit after another failure is never reached",
       {FakeAnswer::error(500, "boom"), FakeAnswer::error(429, "later")},
       1,
       {},
       "参考图编辑返回 HTTP 500 Internal Server Error: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    server_.on("POST", "/images/edits", image_answer(png_of(8, 8, {1, 2, 3, 255})));
    for (const auto& failure : c.failures) server_.enqueue("POST", "/images/edits", failure);
    waits_.clear();

    auto image = call();
    EXPECT_EQ(server_.request_count(), c.calls);
    EXPECT_EQ(waits_, c.waits);
    if (c.error.empty()) {
      ASSERT_TRUE(image.has_value()) << image.error();
      EXPECT_EQ(image->route, "REFERENCE_EDIT_UNCONTROLLED");
    } else {
      ASSERT_FALSE(image.has_value());
      EXPECT_EQ(image.error(), c.error);
    }
  }
}

TEST_F(StudioImageModel, AtTheCloseARateLimitIsTheAnswerAndNoFurtherCallGoes) {
  struct Case {
    std::string_view name;
    bool closed_before;  // the close was asked for before the first call came back
    std::vector<std::chrono::milliseconds> waits;
  };
  const Case cases[] = {
      {"close wakes the first wait", false, {20s}},
      {"close already asked for", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    server_.on("POST", "/images/edits", image_answer(png_of(8, 8, {1, 2, 3, 255})));
    for (int i = 0; i < 3; ++i) server_.enqueue("POST", "/images/edits", FakeAnswer::error(429, "busy"));
    waits_.clear();
    StopSignal closing;
    if (c.closed_before) closing.request();

    auto image = call_image_model_with_retry(
        context_, "白底主图", reference_, false,
        [&](std::chrono::milliseconds wait) {
          waits_.push_back(wait);
          closing.request();
        },
        &closing);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), "参考图编辑返回 HTTP 429 Too Many Requests: busy");
    EXPECT_EQ(server_.request_count(), 1u);
    EXPECT_EQ(waits_, c.waits);
  }
}

TEST_F(StudioImageModel, WaitsAreServiceSettings) {
  const ServiceConfig shortened(*json::parse(R"({"image_studio.rate_limit_first_wait_ms":5,)"
                                             R"("image_studio.rate_limit_second_wait_ms":7})"));
  ScopedServiceConfigOverride override(shortened);
  for (int i = 0; i < 3; ++i) server_.enqueue("POST", "/images/edits", FakeAnswer::error(429, "busy"));
  EXPECT_FALSE(call().has_value());
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{5ms, 7ms}));
}

TEST_F(StudioImageModel, ReferenceIsSentAsItsExtensionSaysWithTheConfiguredModel) {
  // The SiliconFlow form would turn Kolors into its edit model if set
  // images allowed substitution; they never do.
  context_.base_url = server_.base_url("/siliconflow/v1");
  context_.image_model = " Kwai-Kolors/Kolors ";
  server_.on("POST", "/images/generations", image_answer(png_of(8, 8, {1, 2, 3, 255})));
  auto image = call();
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->model, "Kwai-Kolors/Kolors");
  const auto body = *server_.last_request().json();
  EXPECT_EQ(body.find("model")->as_string(), "Kwai-Kolors/Kolors");
  EXPECT_EQ(body.find("image")->as_string(), "data:image/webp;base64," + base64_encode("WEBPBYTES"));

  const std::pair<std::string, std::string_view> names[] = {
      {"a.JPG", "image/jpeg"},   {"a.jpeg", "image/jpeg"}, {"a.WebP", "image/webp"}, {"a.png", "image/png"},
      {"a.bmp", "image/png"},    {"photo", "image/png"},   {".jpg", "image/png"},    {"a.jp\xff", "image/png"},
      {"dir.jpg/a", "image/png"},
  };
  for (const auto& [name, mime] : names) EXPECT_EQ(reference_mime_type(name), mime) << name;
}

// Image services read the stored pixels as they are: a phone photo stored
// sideways or upside down with its EXIF orientation goes out upright (as
// the local steps see it), through a copy that is gone after the call; an
// upright photo goes out byte for byte.
TEST_F(StudioImageModel, PhotoIsSentUprightAsTheLocalStepsSeeIt) {
  ASSERT_TRUE(imaging::start_image_library());
  lumora::testing::TempDir scratch;
  // The copies go to the system's temporary folder: here, one of the test's own.
  const lumora::testing::ScopedTmpdir tmpdir(scratch.path());
  // Upright: 60 wide, 80 tall, red in the top-left corner.
  imaging::RgbaImage upright(60, 80, {128, 128, 128, 255});
  for (std::uint32_t y = 0; y < 20; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) upright.set(x, y, {230, 20, 20, 255});
  // What the camera stores for each orientation, so that a viewer shows `upright`.
  const auto turned = [&](int orientation) {
    imaging::VipsImagePtr source = *imaging::vips_image_from(upright);
    VipsImage* out = nullptr;
    if (orientation == 6) vips_rot(source.get(), &out, VIPS_ANGLE_D270, nullptr);
    else if (orientation == 3) vips_rot(source.get(), &out, VIPS_ANGLE_D180, nullptr);
    else vips_copy(source.get(), &out, nullptr);
    imaging::VipsImagePtr owner(out);
    return *imaging::rgba_from_vips(out);
  };
  for (const int orientation : {6, 3, 1}) {
    SCOPED_TRACE(orientation);
    const std::string stored = lumora::testing::jpeg_with_orientation(turned(orientation), orientation);
    reference_ = dir_ / "手机 照片.jpg";
    lumora::testing::write_bytes(reference_, stored);
    ASSERT_TRUE(call().has_value());

    const auto request = server_.last_request();
    const auto* image = request.part("image");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->content_type, "image/jpeg");
    if (orientation == 1) {
      EXPECT_EQ(image->data, stored);
    }
    // The stored pixels, as a service reads them: no turning here.
    imaging::VipsImagePtr sent(vips_image_new_from_buffer(image->data.data(), image->data.size(), "", nullptr));
    ASSERT_TRUE(sent);
    auto pixels = imaging::rgba_from_vips(sent.get());
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width(), 60u);
    EXPECT_EQ(pixels->height(), 80u);
    EXPECT_GT(pixels->at(8, 8).r, 180);
    EXPECT_LT(pixels->at(50, 70).r, 160);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  }

  // A sideways photo in a colour profile (here a print shop's CMYK, with its
  // profile and without one) loses the profile with the metadata: the copy
  // is turned into sRGB first.
  imaging::VipsImagePtr red = *imaging::vips_image_from(imaging::RgbaImage(80, 60, {200, 60, 60, 255}));
  VipsImage* rgb = nullptr;
  VipsImage* cmyk = nullptr;
  ASSERT_EQ(vips_extract_band(red.get(), &rgb, 0, "n", 3, nullptr), 0);
  imaging::VipsImagePtr rgb_owner(rgb);
  ASSERT_EQ(vips_icc_transform(rgb, &cmyk, "cmyk", "input_profile", "srgb", "embedded", FALSE, nullptr), 0)
      << imaging::image_library_error();
  imaging::VipsImagePtr cmyk_owner(cmyk);
  for (const bool with_profile : {true, false}) {
    SCOPED_TRACE(with_profile ? "CMYK with its profile" : "CMYK without a profile");
    VipsImage* tagged = nullptr;
    ASSERT_EQ(vips_copy(cmyk, &tagged, nullptr), 0);
    imaging::VipsImagePtr tagged_owner(tagged);
    vips_image_set_int(tagged, VIPS_META_ORIENTATION, 6);
    if (!with_profile) vips_image_remove(tagged, VIPS_META_ICC_NAME);
    void* bytes = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(vips_jpegsave_buffer(tagged, &bytes, &size, "Q", 95, nullptr), 0) << imaging::image_library_error();
    lumora::testing::write_bytes(reference_, std::string(static_cast<const char*>(bytes), size));
    g_free(bytes);
    ASSERT_TRUE(call().has_value());
    const auto request = server_.last_request();
    const std::string& sent_bytes = request.part("image")->data;
    imaging::VipsImagePtr sent(vips_image_new_from_buffer(sent_bytes.data(), sent_bytes.size(), "", nullptr));
    ASSERT_TRUE(sent);
    EXPECT_EQ(vips_image_get_bands(sent.get()), 3);
    EXPECT_EQ(imaging::image_width(sent.get()), 60);
    auto pixels = imaging::rgba_from_vips(sent.get());
    ASSERT_TRUE(pixels);
    EXPECT_NEAR(pixels->at(30, 40).r, 200, 24);
    EXPECT_NEAR(pixels->at(30, 40).g, 60, 24);
  }
}

TEST_F(StudioImageModel, WhiteAndGradientBackgroundsNeedNoModel) {
  context_.image_model = "";
  struct Case {
    std::string kind;
    imaging::Rgba top;
    imaging::Rgba bottom;
  };
  const Case cases[] = {
      {"main", {255, 255, 255, 255}, {255, 255, 255, 255}},
      {"sku", {255, 255, 255, 255}, {255, 255, 255, 255}},
      {"detail", {246, 246, 248, 255}, {228, 229, 234, 255}},
  };
  for (const auto& c : cases) {
    ImageStudioPlanItem item;
    item.kind = c.kind;
    auto background = generate_empty_desk_background(item, context_, 30, 50);
    ASSERT_TRUE(background.has_value()) << c.kind << ": " << background.error();
    EXPECT_EQ(background->width(), 30u);
    EXPECT_EQ(background->height(), 50u);
    EXPECT_EQ(background->at(0, 0), c.top) << c.kind;
    EXPECT_EQ(background->at(29, 49), c.bottom) << c.kind;
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST(StudioGradient, EasesDownTheRowsAndKeepsEachRowOneColour) {
  const auto gradient = studio_gradient_background(4, 3);
  // The middle row: t = 0.5, e = 0.25, each channel truncated.
  const imaging::Rgba rows[] = {{246, 246, 248, 255}, {241, 241, 244, 255}, {228, 229, 234, 255}};
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(gradient.at(x, y), rows[y]) << x << "," << y;

  EXPECT_TRUE(studio_gradient_background(0, 10).empty());
  EXPECT_TRUE(studio_gradient_background(10, 0).empty());
  EXPECT_EQ(studio_gradient_background(2, 1).at(1, 0), rows[0]);
}

TEST_F(StudioImageModel, DeskBackgroundIsOneSubstitutableCallScaledToTheSize) {
  // The SiliconFlow form: portrait is its "768x1024", and the retired model
  // may be replaced for backgrounds.
  context_.base_url = server_.base_url("/siliconflow/v1");
  context_.image_model = "black-forest-labs/FLUX.1-schnell";
  server_.on("POST", "/images/generations", image_answer(png_of(300, 200, {90, 60, 30, 255})));
  ImageStudioPlanItem item;
  item.kind = "scene";
  item.index = 5;

  auto background = generate_empty_desk_background(item, context_, 90, 160);
  ASSERT_TRUE(background.has_value()) << background.error();
  EXPECT_EQ(background->width(), 90u);
  EXPECT_EQ(background->height(), 160u);
  EXPECT_EQ(background->at(45, 80), (imaging::Rgba{90, 60, 30, 255}));

  ASSERT_EQ(server_.request_count(), 1u);
  const auto body = *server_.last_request().json();
  EXPECT_EQ(body.find("model")->as_string(), "Kwai-Kolors/Kolors");
  EXPECT_EQ(body.find("image_size")->as_string(), "768x1024");
  EXPECT_EQ(body.find("image"), nullptr);
  std::vector<std::string> lines;
  for (const auto line : std::views::split(std::string_view(body.find("prompt")->as_string()), '\n'))
    lines.emplace_back(std::string_view(line));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "生成一张“空桌面”的室内摄影照片，用作电商画面的背景。");
  EXPECT_EQ(lines[1], "环境：浅色原木桌面，背景是虚化的米白色墙面，右上方柔和顶光，整体干净偏暖");
  EXPECT_EQ(desk_environment(4), desk_environment(0));
  EXPECT_NE(desk_environment(3), desk_environment(0));
}

// A lent service's name, screened by the step: the picture call and the
// desk background's call connect to the screened address only, with the
// name as the host they ask. No resolver answers a ".test" name, so a
// request that arrives came through that address, not a second lookup.
TEST_F(StudioImageModel, ALentServicesCallsConnectToTheScreenedAddressOnly) {
  const std::string host = "images.lent.test";
  const std::string authority = host + ":" + std::to_string(server_.port());
  context_.base_url = "http://" + authority + "/v1";
  context_.pinned_host = net::PinnedHost{host, {"127.0.0.1"}};
  server_.on("POST", "/images/generations", image_answer(png_of(300, 200, {90, 60, 30, 255})));
  ImageStudioPlanItem item;
  item.kind = "scene";

  auto image = call();
  ASSERT_TRUE(image.has_value()) << image.error();
  auto background = generate_empty_desk_background(item, context_, 90, 160);
  ASSERT_TRUE(background.has_value()) << background.error();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_EQ(request.header("Host"), authority) << request.path;
}

TEST_F(StudioImageModel, DeskBackgroundFailuresAreTold) {
  ImageStudioPlanItem item;
  item.kind = "selling";

  server_.on("POST", "/images/generations", image_answer("<html>not a picture</html>"));
  auto undecodable = generate_empty_desk_background(item, context_, 64, 64);
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_TRUE(undecodable.error().starts_with(kBackgroundUndecodable)) << undecodable.error();

  // A picture cut short is no background, grey where its bytes are missing.
  const std::string whole = *imaging::encode_png(lumora::testing::detailed_picture(256, 256, 1));
  server_.on("POST", "/images/generations", image_answer(whole.substr(0, whole.size() / 2)));
  auto cut = generate_empty_desk_background(item, context_, 64, 64);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), std::string(kBackgroundUndecodable) + "图片已损坏或格式不受支持，无法读取");

  // Refused before a pixel is decoded: the header declares 40 001 x 1 001 pixels.
  server_.on("POST", "/images/generations", image_answer(lumora::testing::png_declaring(40'001, 1'001)));
  auto oversized = generate_empty_desk_background(item, context_, 64, 64);
  ASSERT_FALSE(oversized.has_value());
  EXPECT_TRUE(oversized.error().starts_with(kBackgroundUndecodable)) << oversized.error();

  // The gateway's text unchanged, and no retry for a background.
  server_.reset();
  server_.on("POST", "/images/generations", FakeAnswer::error(429, "busy"));
  auto limited = generate_empty_desk_background(item, context_, 64, 64);
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error(), "文生图返回 HTTP 429 Too Many Requests: busy");
  EXPECT_EQ(server_.request_count(), 1u);

  context_.image_model = " ";
  auto unconfigured = generate_empty_desk_background(item, context_, 64, 64);
  ASSERT_FALSE(unconfigured.has_value());
  EXPECT_EQ(unconfigured.error(), "尚未配置生图模型");
}

}  // namespace
}  // namespace lumora::image_studio
