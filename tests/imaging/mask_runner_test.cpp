/*
 * Runs the segmentation step on small ONNX models from the test data. First the facts read from a
 * model file are checked, then a drawn photo with one dark rectangle goes through the runner and
 * single mask values are probed. The same runner is finally given files it must refuse.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/hashing.h"
#include "imaging/mask_runner.h"
#include "imaging/onnx_model_facts.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::imaging {
namespace {

namespace fs = std::filesystem;
const fs::path kTinyModel = fs::path(LUMORA_SEGMENTATION_MODELS_DIR) / "tiny.onnx";
const fs::path kStructureModel = fs::path(LUMORA_SEGMENTATION_MODELS_DIR) / "u2netp.onnx";

TEST(OnnxModelFacts, ReadTheDeclaredInputSideAndTheFirstOutput) {
  for (const fs::path& file : {kTinyModel, kStructureModel}) {
    auto facts = read_onnx_model_facts(lumora::testing::read_bytes(file));
    ASSERT_TRUE(facts) << file << ": " << facts.error();
    EXPECT_EQ(facts->input_height, 320) << file;
    EXPECT_EQ(facts->input_width, 320) << file;
    EXPECT_EQ(facts->first_output, "d0") << file;
  }
  EXPECT_TRUE(read_onnx_model_facts("not a model at all").error().starts_with("模型文件不是有效的 ONNX 格式"));
  EXPECT_FALSE(read_onnx_model_facts(""));
}

TEST(OnnxMaskRunnerTest, MarksTheDarkObjectAtThePhotoSizeFromTheFirstOutput) {
  const std::string model = lumora::testing::read_bytes(kTinyModel);
  // The digest is taken from the very bytes on disk, so the runner's own check passes here.
  const MaskRunnerSettings settings{.model_file = kTinyModel, .expected_digest = sha256_hex(model)};
  // 500 x 300, not the model's square: the mask comes back at 500 x 300.
  RgbaImage photo(500, 300, Rgba{235, 232, 228, 255});
  for (std::uint32_t y = 100; y < 200; ++y) {
    for (std::uint32_t x = 300; x < 420; ++x) photo.set(x, y, Rgba{30, 35, 40, 255});
  }
  OnnxMaskRunner runner;
  for (int round = 0; round < 2; ++round) {  // the second run reuses the loaded network
    auto mask = runner.run(settings, photo);
    ASSERT_TRUE(mask) << mask.error();
    ASSERT_EQ(mask->width(), 500u);
    ASSERT_EQ(mask->height(), 300u);
    // The object covers columns 300 to 419 and rows 100 to 199, so this point lies at its middle.
    // Swapped axes would miss it.
    EXPECT_GE(mask->at(360, 150), 250);  // inside the object
    EXPECT_LE(mask->at(50, 50), 5);      // the light ground
    EXPECT_LE(mask->at(280, 150), 5);    // beside the object, past the filters' reach
  }

  // A file whose bytes are not the verified ones is never run.
  lumora::testing::TempDir temp;
  // One added zero byte is enough to change the digest. The runner already holds a loaded network
  // by now, and that must not stand in for the file named here.
  lumora::testing::write_bytes(temp / "u2netp.onnx", model + std::string(1, '\0'));
  auto swapped = runner.run({.model_file = temp / "u2netp.onnx", .expected_digest = settings.expected_digest}, photo);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), "模型文件在校验后发生变化");
  lumora::testing::write_bytes(temp / "junk.onnx", "junk");
  // The digest matches this time, so the refusal comes from reading the model and not from the
  // comparison.
  auto junk = runner.run({.model_file = temp / "junk.onnx", .expected_digest = sha256_hex("junk")}, photo);
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with("模型文件不是有效的 ONNX 格式")) << junk.error();
}

}  // namespace
}  // namespace lumora::imaging
