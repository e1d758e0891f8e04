// The image steps end to end through lumora-imaging, with a small real model
// generated at build time in place of the released one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/hashing.h"
#include "image_fixtures.h"
#include "imaging/image_decoder.h"
#include "support/file_probe.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::imaging {
namespace {

namespace fs = std::filesystem;
using lumora::testing::read_bytes;
using lumora::testing::run_process;
using lumora::testing::TempDir;
using lumora::testing::write_bytes;
using namespace imaging::testing;

const fs::path kTinyModel = fs::path(LUMORA_SEGMENTATION_MODELS_DIR) / "tiny.onnx";

// A home, a resource folder holding the small model as u2netp.onnx and
// service settings that expect its digest.
struct ToolHome {
  TempDir temp;
  fs::path home = temp / "home";
  fs::path resources = temp / "resources";
  fs::path overrides = temp / "overrides.json";

  ToolHome() {
    fs::create_directories(resources / "models");
    fs::copy_file(kTinyModel, resources / "models" / "u2netp.onnx");
    write_bytes(overrides, R"({"segmentationModelSha256":")" + sha256_hex(read_bytes(kTinyModel)) + "\"}");
  }

  lumora::testing::ProcessResult run(std::vector<std::string> arguments, bool with_digest = true) const {
    arguments.insert(arguments.begin(), {LUMORA_IMAGING_PATH, "--home", home.string()});
    std::vector<std::string> env{"LUMORA_RESOURCE_DIR=" + resources.string()};
    if (with_digest) env.push_back("LUMORA_SERVICE_OVERRIDES=" + overrides.string());
    return run_process(arguments, env);
  }

  fs::path cutouts() const { return home / "data" / "app.lumora.workstation" / "listing-assets" / "cutouts"; }
};

std::string layer_of(const std::string& out) {
  const std::string key = "{\"layer\":\"";
  const auto end = out.find("\",\"modelRuns\":");
  return out.starts_with(key) && end != std::string::npos ? out.substr(key.size(), end - key.size()) : "";
}

TEST(ImagingTool, CutsOutATurnedBottlePhotoAndReusesTheCache) {
  ToolHome tool;
  const fs::path photo = tool.temp / "bottle.jpg";
  const RgbaImage upright = bottle_on_table(600, 800);
  write_bytes(photo, jpeg_with_orientation(turned_counter_clockwise(upright), 6));

  auto first = tool.run({"cutout", photo.string()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(first.out.ends_with(",\"modelRuns\":1}\n")) << first.out;
  const fs::path layer = layer_of(first.out);
  const std::string stem = "product-" + sha256_hex(read_bytes(photo)).substr(0, 16) + "-v6";
  EXPECT_EQ(layer, tool.cutouts() / (stem + "-layer.png"));

  // The layer is the upright bottle: opaque on it, clear on wall and table.
  auto cut = decode_rgba_file(layer);
  ASSERT_TRUE(cut) << cut.error();
  ASSERT_EQ(cut->width(), 600u);
  ASSERT_EQ(cut->height(), 800u);
  EXPECT_EQ(cut->at(300, 400).a, 255);  // body
  EXPECT_EQ(cut->at(300, 150).a, 255);  // neck
  EXPECT_EQ(cut->at(100, 300).a, 0);    // wall
  EXPECT_EQ(cut->at(300, 700).a, 0);    // table in front
  // The photo's own colours (as JPEG coding left them).
  EXPECT_NEAR(cut->at(300, 400).r, upright.at(300, 400).r, 6);
  EXPECT_NEAR(cut->at(300, 400).g, upright.at(300, 400).g, 6);
  auto mask = decode_rgba_file(tool.cutouts() / (stem + "-mask.png"));
  ASSERT_TRUE(mask) << mask.error();
  EXPECT_EQ(mask->at(300, 400).r, 255);
  EXPECT_EQ(mask->at(100, 300).r, 0);

  const std::string receipt = read_bytes(tool.cutouts() / (stem + "-quality.json"));
  EXPECT_TRUE(receipt.starts_with("{\n  \"backgroundContaminationScore\": ")) << receipt;
  EXPECT_TRUE(receipt.ends_with("\n}")) << receipt;
  EXPECT_NE(receipt.find("\n  \"maskQualityScore\": "), std::string::npos) << receipt;

  auto again = tool.run({"cutout", photo.string()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "{\"layer\":\"" + layer.string() + "\",\"modelRuns\":0}\n");

  write_bytes(layer, png_of(RgbaImage(600, 800)));
  auto recomputed = tool.run({"cutout", photo.string()});
  ASSERT_EQ(recomputed.exit_code, 0) << recomputed.err;
  EXPECT_TRUE(recomputed.out.ends_with(",\"modelRuns\":1}\n")) << recomputed.out;
  EXPECT_EQ(decode_rgba_file(layer)->at(300, 400).a, 255);
}

TEST(ImagingTool, ChecksGeneratedBackgroundsForForeground) {
  ToolHome tool;
  // A light gradient: nothing salient, the file is used as it is.
  RgbaImage gradient(512, 384);
  for (std::uint32_t y = 0; y < 384; ++y) {
    for (std::uint32_t x = 0; x < 512; ++x) {
      const auto v = static_cast<std::uint8_t>(200 + x * 50 / 512);
      gradient.set(x, y, Rgba{v, v, static_cast<std::uint8_t>(v - 10), 255});
    }
  }
  write_bytes(tool.temp / "gradient.png", png_of(gradient));
  auto unchanged = tool.run({"foreground", (tool.temp / "gradient.png").string(), (tool.temp / "out1.png").string()});
  ASSERT_EQ(unchanged.exit_code, 0) << unchanged.err;
  EXPECT_EQ(unchanged.out, "{\"paintedOut\":false}\n");
  EXPECT_EQ(read_bytes(tool.temp / "out1.png"), read_bytes(tool.temp / "gradient.png"));

  // A small dark blob is painted out.
  RgbaImage blob = gradient;
  for (std::uint32_t y = 160; y < 220; ++y) {
    for (std::uint32_t x = 230; x < 290; ++x) blob.set(x, y, Rgba{25, 30, 35, 255});
  }
  write_bytes(tool.temp / "blob.png", png_of(blob));
  auto painted = tool.run({"foreground", (tool.temp / "blob.png").string(), (tool.temp / "out2.png").string()});
  ASSERT_EQ(painted.exit_code, 0) << painted.err;
  EXPECT_EQ(painted.out, "{\"paintedOut\":true}\n");
  auto cleaned = decode_rgba_file(tool.temp / "out2.png");
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_GT(cleaned->at(260, 190).r, 150);
  EXPECT_EQ(cleaned->at(10, 10), gradient.at(10, 10));

  // A dark object over most of the picture is refused.
  write_bytes(tool.temp / "large.png", png_of(RgbaImage(300, 300, Rgba{20, 20, 20, 255})));
  auto refused = tool.run({"foreground", (tool.temp / "large.png").string(), (tool.temp / "out3.png").string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "生图背景被识别为大面积前景，无法安全移除，已阻止叠加商品\n");
  EXPECT_FALSE(fs::exists(tool.temp / "out3.png"));
}

TEST(ImagingTool, RefusesHugePicturesAndUnknownModelsWithTheirTexts) {
  ToolHome tool;
  write_bytes(tool.temp / "huge.png", png_declaring(60000, 60000));
  struct Case {
    std::vector<std::string> arguments;
    bool with_digest;
    std::string error;
  };
  const Case cases[] = {
      {{"cutout", (tool.temp / "huge.png").string()}, true,
       "无法读取商品原图: 图片尺寸 60000×60000 超过 256000000 像素上限\n"},
      {{"foreground", (tool.temp / "huge.png").string(), (tool.temp / "out.png").string()}, true,
       "无法检查生图背景中的前景商品: 图片尺寸 60000×60000 超过 256000000 像素上限\n"},
      // Without the test setting the built-in digest holds, and the small
      // model is not the released one.
      {{"cutout", (tool.temp / "huge.png").string()}, false, "本地商品分割模型校验失败，未调用生图服务\n"},
  };
  for (const Case& c : cases) {
    auto result = tool.run(c.arguments, c.with_digest);
    EXPECT_EQ(result.exit_code, 1) << c.arguments[0];
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(tool.run({"nonsense"}).exit_code, 2);
}


// A FIFO in place of any file argument, input or output, is refused at once
// by every step; the run would otherwise wait for a writer for ever.
TEST(ImagingTool, RefusesAFifoInPlaceOfAnyFileAtOnce) {
  ToolHome tool;
  const fs::path fifo = tool.temp / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string pipe = fifo.string();
  const std::string out = (tool.temp / "out.png").string();
  const std::vector<std::vector<std::string>> calls = {
      {"cutout", pipe},
      {"foreground", pipe, out},
      {"foreground", out, pipe},
      {"composite", pipe, pipe, pipe, out},
      {"typeset", pipe, pipe, out},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.front() + " " + call.back());
    const auto result = tool.run(call);
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_EQ(result.err, "不是普通文件，已拒绝读取或写入: " + pipe + "\n");
  }
}

}  // namespace
}  // namespace lumora::imaging
