// Compositing and typesetting through the lumora-imaging tool, as the
// listing images will call them: a generated background and product layer
// go in as PNG files, a plan item as JSON; the pictures that come out are
// compared with small golden thumbnails (text files) within a tolerance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "imaging/image_decoder.h"
#include "imaging/image_fixtures.h"
#include "imaging/image_library.h"
#include "imaging/listing_font.h"
#include "support/file_probe.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::imaging {
namespace {

namespace fs = std::filesystem;

// A thumbnail holds 40 x 40 x 3 = 4800 channel values. The golden files carry this size in their
// header, so changing it means writing all of them again.
constexpr std::uint32_t kThumb = 40;

// A warm wall over a table top from 70 % down.
RgbaImage backdrop(std::uint32_t width, std::uint32_t height) {
  // All arithmetic is in whole numbers. At 800 x 800 the wall runs from 228 in row 0 down to 208
  // in row 559, and the table from 160 at the left to 179 at the right. The value stays at 160 or
  // more, so taking off 8 and 20 cannot wrap a byte.
  RgbaImage image(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto v = static_cast<std::uint8_t>(y < height * 7 / 10 ? 228 - y * 30 / height : 160 + x * 20 / width);
      image.set(x, y, {v, static_cast<std::uint8_t>(v - 8), static_cast<std::uint8_t>(v - 20), 255});
    }
  }
  return image;
}

// The bottle of the generated product photo, cut out with hard edges.
RgbaImage bottle_layer() {
  RgbaImage layer = testing::bottle_on_table(600, 900);
  for (std::uint32_t y = 0; y < layer.height(); ++y) {
    for (std::uint32_t x = 0; x < layer.width(); ++x) {
      std::uint8_t* p = layer.pixel(x, y);
      // Only the alpha byte is written, decided by the red channel: below 100 counts as bottle. No
      // pixel gets an alpha between 0 and 255, which is what makes the edges hard; the colours
      // under the transparent part stay.
      p[3] = p[0] < 100 ? 255 : 0;
    }
  }
  return layer;
}

// The picture shrunk to kThumb x kThumb, as "P3" text.
std::string thumbnail_text(const RgbaImage& picture) {
  // From an 800 x 800 picture each thumbnail pixel stands for about 20 x 20 pixels, so small
  // rendering differences are averaged down before they are compared.
  const RgbaImage thumb = resize_rgba(picture, kThumb, kThumb, ResizeFilter::kTriangle).value();
  std::ostringstream out;
  out << "P3\n" << kThumb << " " << kThumb << "\n255\n";
  for (std::uint32_t y = 0; y < kThumb; ++y) {
    for (std::uint32_t x = 0; x < kThumb; ++x) {
      const Rgba p = thumb.at(x, y);
      // The casts make the channels print as numbers, since a byte-sized value would be streamed
      // as a character. Alpha is left out, so a change in alpha alone does not show in a golden
      // comparison.
      out << int(p.r) << " " << int(p.g) << " " << int(p.b) << (x + 1 < kThumb ? " " : "\n");
    }
  }
  return out.str();
}

// Mean and largest channel difference against the golden thumbnail; with
// LUMORA_UPDATE_GOLDEN=1 the golden file is written instead.
void expect_near_golden(const std::string& name, const RgbaImage& picture, double mean_limit, int max_limit) {
  const fs::path golden = fs::path(LUMORA_TEST_DATA_DIR) / "imaging" / "golden" / (name + ".ppm");
  const std::string actual = thumbnail_text(picture);
  // Only the exact value "1" switches to writing. The early return means that such a run compares
  // nothing and passes whatever the picture looks like.
  if (const char* update = std::getenv("LUMORA_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    fs::create_directories(golden.parent_path());
    lumora::testing::write_bytes(golden, actual);
    return;
  }
  std::ifstream in(golden);
  // A failed ASSERT leaves only this helper. The calling test carries on with its next line.
  ASSERT_TRUE(in) << golden;
  std::istringstream fresh(actual);
  std::string magic_a, magic_b;
  int w, h, depth, w2, h2, depth2;
  in >> magic_a >> w >> h >> depth;
  fresh >> magic_b >> w2 >> h2 >> depth2;
  ASSERT_EQ(w, w2);
  ASSERT_EQ(h, h2);
  long total = 0;
  int largest = 0;
  // Both starting values are 0 and a failed read leaves 0, so a golden file that is cut short
  // counts as black from there on and shows up as a large difference.
  for (int i = 0; i < w * h * 3; ++i) {
    int expected = 0, got = 0;
    in >> expected;
    fresh >> got;
    total += std::abs(expected - got);
    largest = std::max(largest, std::abs(expected - got));
  }
  // The cast comes before the division, because whole-number division would turn a total of 1300
  // over 4800 channels into 0 instead of 0.27. With a limit of 0.25 the total may reach 1200.
  EXPECT_LE(static_cast<double>(total) / (w * h * 3), mean_limit) << name;
  EXPECT_LE(largest, max_limit) << name;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own temporary
// directory and freshly written input pictures.
class ListingImageToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lumora::testing::write_bytes(temp_ / "bg.png", testing::png_of(backdrop(800, 800)));
    lumora::testing::write_bytes(temp_ / "layer.png", testing::png_of(bottle_layer()));
    // The font is picked by file name alone. If no candidate has that name, font_ stays empty, and
    // the tests that draw text assert on it first.
    for (const auto& candidate : system_listing_font_candidates()) {
      if (candidate.filename() == "wqy-zenhei.ttc") font_ = candidate;
    }
  }

  // Runs the real program as a separate process, with its home inside the temporary directory and
  // the font list handed over in the environment. Exit code, output and error text come back for
  // the test to judge.
  lumora::testing::ProcessResult run(std::vector<std::string> arguments, std::string fonts) {
    std::vector<std::string> argv = {LUMORA_IMAGING_PATH, "--home", (temp_ / "home").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return lumora::testing::run_process(argv, {"LUMORA_LISTING_FONTS=" + fonts});
  }

  fs::path item(const std::string& name, const std::string& json) {
    lumora::testing::write_bytes(temp_ / name, json);
    return temp_ / name;
  }

  // Only builds the name. It serves for files that exist already and for outputs the tool has yet
  // to write.
  std::string path(const std::string& name) const { return (temp_ / name).string(); }

  lumora::testing::TempDir temp_;
  fs::path font_;
};

TEST_F(ListingImageToolTest, CompositeThenTypeset) {
  ASSERT_FALSE(font_.empty()) << "fonts-wqy-zenhei is part of the set-up";
  const fs::path plan = item("item.json", R"({"kind":"main","prompt":"玻璃水瓶","headline":"一瓶清透到底",
      "supportingCopy":"高硼硅玻璃，耐热防爆","layoutTemplate":"hero_minimal","width":800,"height":800})");
  const auto composite = run({"composite", path("bg.png"), path("layer.png"), plan.string(), path("composite.png")}, "");
  // This has to stop the test on failure, because the lines below parse the tool's output and open
  // the picture it wrote.
  ASSERT_EQ(composite.exit_code, 0) << composite.err;
  const auto answer = json::from_text<json::Value>(composite.out).value();
  const json::Value* quality = answer.find("commercialFusionQuality");
  ASSERT_NE(quality, nullptr);
  EXPECT_EQ(quality->find("edgeIntegrityScore")->as_unsigned(), 100U);
  EXPECT_EQ(quality->find("groundingScore")->as_unsigned(), 100U);
  // Full scores and an issue can occur together: the hard-edged layer scores 100 for its edges and
  // still gets the note asking for a manual look at the outline.
  EXPECT_EQ(quality->find("issues")->as_array(),
            json::Array{json::Value("未检测到可清理的商品边缘，需人工检查抠图轮廓")});
  EXPECT_EQ(answer.find("sourceTextRegion")->find("source")->as_string(), "SOURCE_PRODUCT_PIXELS");
  const RgbaImage composed = decode_rgba_file(path("composite.png")).value();
  EXPECT_EQ(composed.width(), 800U);
  expect_near_golden("composite_hero_minimal", composed, 0.25, 12);

  const auto typeset = run({"typeset", path("composite.png"), plan.string(), path("final.png")}, font_.string());
  ASSERT_EQ(typeset.exit_code, 0) << typeset.err;
  EXPECT_EQ(typeset.out, "{\"width\":800,\"height\":800}\n");
  const RgbaImage final_picture = decode_rgba_file(path("final.png")).value();
  // Shows that the step changed the picture at all. A plain copy would also exit with 0 and report
  // the same size.
  EXPECT_NE(final_picture, composed);
  expect_near_golden("typeset_hero_minimal", final_picture, 0.25, 20);

  // Without a usable font the picture comes back without text.
  const auto bare = run({"typeset", path("composite.png"), plan.string(), path("bare.png")}, "/nonexistent.ttf");
  ASSERT_EQ(bare.exit_code, 0) << bare.err;
  // Compares every pixel at full size, not thumbnails, so a missing font must leave the composite
  // exactly as it was.
  EXPECT_EQ(decode_rgba_file(path("bare.png")).value(), composed);
}

TEST_F(ListingImageToolTest, DimensionScreen) {
  ASSERT_FALSE(font_.empty());
  // The item names no width or height, and the picture to draw on is the 800 x 800 backdrop
  // itself. The weight entry goes in beside the three lengths.
  const fs::path measured = item("measured.json", R"({"kind":"detail","layoutTemplate":"dimension_diagram",
      "dimensions":[{"axis":"高","value":"24","unit":"cm"},{"axis":"宽","value":"8","unit":"cm"},
      {"axis":"厚","value":"8","unit":"cm"},{"axis":"重量","value":"350","unit":"g"}]})");
  const auto drawn = run({"typeset", path("bg.png"), measured.string(), path("dimensions.png")}, font_.string());
  ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
  expect_near_golden("dimension_screen", decode_rgba_file(path("dimensions.png")).value(), 0.25, 20);

  // The same template without any dimensions must be refused: exit code 1, the reason on the error
  // stream, nothing on standard output and no picture left behind.
  const fs::path unmeasured = item("unmeasured.json", R"({"layoutTemplate":"dimension_diagram"})");
  const auto refused = run({"typeset", path("bg.png"), unmeasured.string(), path("refused.png")}, font_.string());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "尺寸图缺少已确认的尺寸数值与单位，已阻止生成\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(fs::exists(temp_ / "refused.png"));
}

TEST_F(ListingImageToolTest, UnreadableInputsAreRefusedWithTheStepsText) {
  // At four bytes a pixel, a picture of 60000 x 60000 would take 14.4 GB once decoded.
  lumora::testing::write_bytes(temp_ / "huge.png", testing::png_declaring(60000, 60000));
  // An empty object is valid JSON, so the refusal below can only come from the background picture.
  const fs::path plan = item("item.json", "{}");
  const auto huge = run({"composite", path("huge.png"), path("layer.png"), plan.string(), path("out.png")}, "");
  EXPECT_EQ(huge.exit_code, 1);
  EXPECT_TRUE(huge.err.starts_with("生图背景不是可用图片: ")) << huge.err;
  // The text ends right after the colon. The background is a good picture here, which leaves the
  // item as the only cause of the failure.
  const fs::path broken = item("broken.json", "{\"kind\":");
  const auto bad_item = run({"typeset", path("bg.png"), broken.string(), path("out.png")}, "");
  EXPECT_EQ(bad_item.exit_code, 1);
  EXPECT_TRUE(bad_item.err.starts_with("图片规划项不是有效 JSON: ")) << bad_item.err;
  // Both runs name the same output file, so this one check covers the two of them.
  EXPECT_FALSE(fs::exists(temp_ / "out.png"));
}

}  // namespace
}  // namespace lumora::imaging
