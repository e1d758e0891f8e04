/*
 * Checks the quality report and the composition fingerprint of image files on disk. The pictures
 * are drawn in code, encoded, written to a temporary directory and read back through the public
 * functions, so decoding by file extension is part of what is tested. Each case fixes the warnings
 * in their order, the score and selected measurements. Fingerprints from one picture are then
 * passed in as earlier ones to test the repetition rule.
 */
#include "imaging/local_image_quality.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "image_fixtures.h"
#include "imaging/image_library.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::imaging {
namespace {

using namespace imaging::testing;
using lumora::testing::TempDir;
using lumora::testing::write_bytes;

// These texts are written out again here and compared in full, so a change of wording in the
// library fails the tests. The order in the expected lists matters as well.
constexpr const char* kLowInformation = "画面信息量偏低，建议人工确认主体是否清晰";
constexpr const char* kUnderExposed = "画面大面积欠曝，商品细节可能不可见";
constexpr const char* kOverExposed = "画面大面积过曝或空白，商品信息不足";
constexpr const char* kFlat = "画面对比与层次过低，不像可用的电商素材";
constexpr const char* kRepeated = "与前面图片构图过于相似，建议更换分镜后重试";

// With three equal channels the luminance is the grey value itself whatever the channel weights,
// which lets the tests state exact means such as 128.0.
Rgba grey(std::uint8_t value) { return Rgba{value, value, value, 255}; }

// Blocks of 20 px in grey values between 30 and 229: well exposed, full of
// edges and contrast at any thumbnail size.
RgbaImage detailed(std::uint32_t width, std::uint32_t height) {
  RgbaImage image(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t bx = x / 20;
      const std::uint32_t by = y / 20;
      // The remainder keeps the value within 30 to 229, so the cast loses nothing. Block (1, 1)
      // gives 37 + 91 + 13 = 141 and so 171. The product term makes the step between two columns
      // differ from row to row.
      const auto value = static_cast<std::uint8_t>(30 + (bx * 37 + by * 91 + bx * by * 13) % 200);
      image.set(x, y, grey(value));
    }
  }
  return image;
}

// 96 x 20 (already thumbnail-sized): the first `dark_pixels` pixels in row
// order black, the rest a checker of 100 and 200.
RgbaImage partly_dark(std::uint32_t dark_pixels) {
  RgbaImage image(96, 20);
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 96; ++x) {
      // Counts pixels row by row across all 1920. 1248 dark ones fill exactly 13 rows and make a
      // share of 0.65; one more makes 0.6505, reported as 0.651.
      const bool dark = y * 96 + x < dark_pixels;
      image.set(x, y, dark ? grey(0) : grey((x + y) % 2 == 0 ? 100 : 200));
    }
  }
  return image;
}

RgbaImage vertical_ramp(std::uint32_t height) {
  RgbaImage image(1, height);
  // Grey rises by one per row from 20, so 200 rows end at 219. Above 236 rows the cast would wrap
  // round to black.
  for (std::uint32_t y = 0; y < height; ++y) image.set(0, y, grey(static_cast<std::uint8_t>(20 + y)));
  return image;
}

std::string webp_of(const RgbaImage& image) {
  VipsImagePtr vips = *vips_image_from(image);
  void* bytes = nullptr;
  std::size_t size = 0;
  // libvips takes its options as name and value pairs, and the closing nullptr ends that list.
  // Lossless keeps the pixels as drawn.
  EXPECT_EQ(vips_webpsave_buffer(vips.get(), &bytes, &size, "lossless", TRUE, nullptr), 0);
  // The encoder allocates the buffer and the caller has to release it. Taking ownership before the
  // copy means it is freed even if building the string throws.
  std::unique_ptr<void, GFree> freed(bytes);
  // The size is passed along because encoded pictures contain zero bytes, at which a plain C
  // string would end.
  return std::string(static_cast<const char*>(bytes), size);
}

// Returns the path so that the call can stand directly inside a check. The fingerprint test writes
// several pictures under one name, each replacing the last.
std::filesystem::path write_png(const TempDir& dir, const std::string& name, const RgbaImage& image) {
  write_bytes(dir / name, png_of(image));
  return dir / name;
}

TEST(LocalImageQuality, MeasuresSyntheticImages) {
  TempDir dir;
  // The expected width and height are the target handed to the check, not the size of the drawn
  // picture. A row may differ in the two on purpose.
  struct Case {
    std::string name;
    RgbaImage image;
    std::uint32_t expected_width;
    std::uint32_t expected_height;
    std::vector<std::string> warnings;
    int score;
    // The default does nothing, so a row can leave it out. An empty std::function would throw when
    // the loop calls it.
    std::function<void(const json::Value&)> check = [](const json::Value&) {};
  };
  // The scores follow from fixed deductions from 100: 40 for a wrong size, 20 for low information,
  // 25 for under- or over-exposure and 15 for flatness. Black at the right size gives 100 - 20 -
  // 25 - 15 = 40, and with the wrong size as well exactly 0.
  const Case cases[] = {
      {"detailed.png", detailed(800, 800), 800, 800, {}, 100,
       [](const json::Value& checks) {
         EXPECT_EQ(*checks.find("readable"), json::Value(true));
         EXPECT_EQ(*checks.find("actualWidth"), json::Value(800));
         EXPECT_EQ(*checks.find("expectedHeight"), json::Value(800));
         EXPECT_GE(checks.find("edgeAverage")->as_unsigned(), 4U);
         // No earlier fingerprints are passed in this test, so there is no distance to report, and
         // null keeps that apart from a distance of 0.
         EXPECT_TRUE(checks.find("nearestCompositionDistance")->is_null());
         // Fixes the number of entries in a readable report, so adding or removing a measurement
         // has to be matched here.
         EXPECT_EQ(checks.size(), 11U);
       }},
      {"larger-target.png", detailed(800, 800), 1024, 1024, {"图片尺寸错误：实际 800x800，目标 1024x1024"}, 60,
       [](const json::Value& checks) {
         EXPECT_EQ(*checks.find("actualWidth"), json::Value(800));
         EXPECT_EQ(*checks.find("expectedWidth"), json::Value(1024));
       }},
      {"black.png", RgbaImage(800, 800, grey(0)), 800, 800, {kLowInformation, kUnderExposed, kFlat}, 40,
       [](const json::Value& checks) {
         EXPECT_EQ(*checks.find("edgeAverage"), json::Value(0));
         EXPECT_EQ(*checks.find("darkRatio"), json::Value(1.0));
         EXPECT_EQ(*checks.find("brightRatio"), json::Value(0.0));
         EXPECT_EQ(*checks.find("luminanceVariance"), json::Value(0.0));
         EXPECT_EQ(*checks.find("meanLuminance"), json::Value(0.0));
       }},
      {"white.png", RgbaImage(800, 800, grey(255)), 800, 800, {kLowInformation, kOverExposed, kFlat}, 40,
       [](const json::Value& checks) {
         EXPECT_EQ(*checks.find("brightRatio"), json::Value(1.0));
         EXPECT_EQ(*checks.find("meanLuminance"), json::Value(255.0));
       }},
      // Alpha is ignored: a transparent white picture is still white.
      {"clear-white.png", RgbaImage(64, 64, Rgba{255, 255, 255, 0}), 64, 64, {kLowInformation, kOverExposed, kFlat}, 40},
      {"dark-at-limit.png", partly_dark(1248), 96, 20, {}, 100,
       [](const json::Value& checks) { EXPECT_EQ(*checks.find("darkRatio"), json::Value(0.65)); }},
      {"dark-above-limit.png", partly_dark(1249), 96, 20, {kUnderExposed}, 75,
       [](const json::Value& checks) { EXPECT_EQ(*checks.find("darkRatio"), json::Value(0.651)); }},
      {"one-pixel.png", RgbaImage(1, 1, grey(128)), 1, 1, {kLowInformation, kFlat}, 65,
       [](const json::Value& checks) {
         // A single pixel has no neighbour to differ from. Mid-grey is neither too dark nor too
         // bright, which leaves 20 + 15 to take off and a score of 65.
         EXPECT_EQ(*checks.find("edgeAverage"), json::Value(0));
         EXPECT_EQ(*checks.find("meanLuminance"), json::Value(128.0));
       }},
      {"one-column.png", vertical_ramp(200), 1, 200, {kLowInformation}, 80,
       [](const json::Value& checks) { EXPECT_EQ(*checks.find("edgeAverage"), json::Value(0)); }},
      {"wrong-size-black.png", RgbaImage(10, 10, grey(0)), 800, 800,
       {"图片尺寸错误：实际 10x10，目标 800x800", kLowInformation, kUnderExposed, kFlat}, 0},
      {"UPPER.PNG", detailed(200, 200), 200, 200, {}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LocalQualityReport report =
        check_local_image_quality(write_png(dir, c.name, c.image), {}, c.expected_width, c.expected_height);
    EXPECT_EQ(report.warnings, c.warnings);
    EXPECT_EQ(report.score, c.score);
    EXPECT_TRUE(report.checks.is_object());
    // The fingerprint in the report must equal the one computed on its own, because callers
    // collect them and pass them back as the earlier ones.
    EXPECT_EQ(report.fingerprint, *image_fingerprint(dir / c.name));
    c.check(report.checks);
  }
}

TEST(LocalImageQuality, ReadsOnlyTheFormatItsExtensionNames) {
  TempDir dir;
  const RgbaImage picture = detailed(120, 120);
  struct Case {
    std::string name;
    std::string bytes;
    bool readable;
  };
  // The same PNG bytes are readable as .png but not as .jpg, as .gif or without an extension, so
  // the content does not decide the format. The extension may be in upper case, as the test above
  // shows.
  const Case cases[] = {
      {"photo.jpg", jpeg_with_orientation(picture, 1), true},
      {"photo.jpeg", jpeg_with_orientation(picture, 1), true},
      {"photo.webp", webp_of(picture), true},
      {"photo.png", png_of(picture), true},
      {"not-an-image.png", "plain text, no picture", false},
      {"empty.png", "", false},
      {"png-named.gif", png_of(picture), false},
      {"png-named.jpg", png_of(picture), false},
      {"no-extension", png_of(picture), false},
      {"huge-header.png", png_declaring(60000, 60000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir / c.name, c.bytes);
    const LocalQualityReport report = check_local_image_quality(dir / c.name, {}, 120, 120);
    // Both functions have to agree on what can be read.
    EXPECT_EQ(image_fingerprint(dir / c.name).has_value(), c.readable);
    if (c.readable) {
      EXPECT_EQ(*report.checks.find("readable"), json::Value(true));
      continue;
    }
    // An unreadable file yields one warning and no size complaint, although a target size was
    // given. The checks object holds a single entry, so code that reads measurements must look at
    // readable first.
    EXPECT_EQ(report.score, 0);
    EXPECT_EQ(report.warnings, std::vector<std::string>{kUnreadableImageWarning});
    EXPECT_EQ(json::to_text(report.checks), R"({"readable":false})");
    EXPECT_TRUE(report.fingerprint.empty());
  }
  // A file that does not exist is reported like a damaged one.
  const LocalQualityReport missing = check_local_image_quality(dir / "missing.png", {}, 120, 120);
  EXPECT_EQ(missing.warnings, std::vector<std::string>{kUnreadableImageWarning});
}

TEST(LocalImageQuality, FingerprintFitsSixteenPixelsWithTheAspectKept) {
  TempDir dir;
  // The longer side becomes 16 and the other follows: 300 x 100 gives 16 x 5 = 80 and 1600 x 900
  // gives 16 x 9 = 144. A single pixel is enlarged to the full 16 x 16 = 256.
  const std::pair<RgbaImage, std::size_t> cases[] = {
      {detailed(800, 800), 256U}, {detailed(300, 100), 80U}, {detailed(1600, 900), 144U},
      {detailed(100, 300), 80U},  {RgbaImage(1, 1, grey(9)), 256U},
  };
  for (const auto& [image, length] : cases) {
    SCOPED_TRACE(length);
    auto fingerprint = image_fingerprint(write_png(dir, "shape.png", image));
    ASSERT_TRUE(fingerprint.has_value()) << fingerprint.error();
    EXPECT_EQ(fingerprint->size(), length);
    for (std::uint8_t bit : *fingerprint) EXPECT_LE(bit, 1);
  }
  // A uniform picture is all at its mean.
  auto uniform = image_fingerprint(write_png(dir, "uniform.png", RgbaImage(40, 40, grey(77))));
  // Each entry tells whether a pixel reaches the mean, and being equal to it counts as 1.
  EXPECT_EQ(*uniform, ImageFingerprint(256, 1));
}

ImageFingerprint with_flips(ImageFingerprint fingerprint, std::size_t flips) {
  // Steps of 7 visit different positions as long as the length has no factor 7, which holds for
  // 144 and 256. So the number of flips is also the distance; a position hit twice would be
  // flipped back.
  for (std::size_t i = 0; i < flips; ++i) fingerprint[i * 7 % fingerprint.size()] ^= 1;
  return fingerprint;
}

TEST(LocalImageQuality, RepetitionWarnsWithinATenthAndCostsBelowTwentySix) {
  TempDir dir;
  const auto wide = write_png(dir, "wide.png", detailed(1600, 900));
  const ImageFingerprint own = *image_fingerprint(wide);
  ASSERT_EQ(own.size(), 144U);
  // Real entries are 0 or 1, so a 2 matches none of them and the distance is the full 144.
  const ImageFingerprint far = ImageFingerprint(144, 2);  // differs everywhere
  struct Case {
    std::vector<ImageFingerprint> earlier;
    std::optional<std::size_t> nearest;
    bool warned;
    int score;
  };
  // The nearest of the earlier fingerprints counts, wherever it stands in the list. Up to 14 there
  // is a warning and 25 points are lost; from 15 to 25 the points are lost without a warning; from
  // 26 nothing happens.
  const Case cases[] = {
      {{own}, 0, true, 75},
      {{far, with_flips(own, 14)}, 14, true, 75},  // 144 / 10 = 14
      {{with_flips(own, 15)}, 15, false, 75},
      {{with_flips(own, 20), far}, 20, false, 75},
      {{with_flips(own, 25)}, 25, false, 75},
      {{with_flips(own, 26)}, 26, false, 100},
      {{far}, 144, false, 100},
      // Only the shorter length is compared: the tail of a longer earlier
      // fingerprint never counts.
      {{[&] { ImageFingerprint longer = own; longer.resize(256, 2); return longer; }()}, 0, true, 75},
      {{ImageFingerprint(own.begin(), own.begin() + 10)}, 0, true, 75},
      {{}, std::nullopt, false, 100},
  };
  for (const Case& c : cases) {
    // 999 stands in the trace for the row without earlier fingerprints, as no distance here can
    // reach it.
    SCOPED_TRACE(c.nearest.value_or(999));
    const LocalQualityReport report = check_local_image_quality(wide, c.earlier, 1600, 900);
    const json::Value& distance = *report.checks.find("nearestCompositionDistance");
    if (c.nearest) EXPECT_EQ(distance, json::Value(*c.nearest));
    else EXPECT_TRUE(distance.is_null());
    EXPECT_EQ(report.warnings, c.warned ? std::vector<std::string>{kRepeated} : std::vector<std::string>{});
    EXPECT_EQ(report.score, c.score);
  }
  // The same image written twice: a duplicate of a square picture.
  const auto square = write_png(dir, "square.png", detailed(800, 800));
  // The two files are encoded separately from equal pictures, so the match rests on the pixels and
  // not on a shared path.
  const auto copy = write_png(dir, "copy.png", detailed(800, 800));
  const ImageFingerprint earlier[] = {*image_fingerprint(square)};
  const LocalQualityReport duplicate = check_local_image_quality(copy, earlier, 800, 800);
  EXPECT_EQ(*duplicate.checks.find("nearestCompositionDistance"), json::Value(0));
  EXPECT_EQ(duplicate.warnings, std::vector<std::string>{kRepeated});
  EXPECT_EQ(duplicate.score, 75);
}

}  // namespace
}  // namespace lumora::imaging
