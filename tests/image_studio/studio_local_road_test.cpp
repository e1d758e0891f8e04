// The free local road through lumora-invoke on a fresh home without a media
// key: with the cut-out model in the resource folder (the build's tiny
// model, its digest expected) the set is made from the seller's photo
// alone; without it the cost hint and the set both say the model is missing
// and where it goes, and nothing is offered as free. No request reaches the
// media fake either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/hashing.h"
#include "common/json/json.h"
#include "imaging/image_library.h"
#include "support/file_probe.h"
#include "studio_home.h"

namespace lumora::image_studio {
namespace {

namespace fs = std::filesystem;
using testing::CommandAnswer;

// Both tests seed, command and read back the one task under this id.
constexpr std::string_view kTaskId = "image-studio-000000000000000000000000000000c1";

// Gives the argument text {"taskId":"..."}, which the hint and the set command both take.
std::string task_arg() { return json::to_text(json::Value::object({{"taskId", json::Value(kTaskId)}})); }

// A dark bottle on a light ground: what the tiny model sees as foreground.
imaging::RgbaImage bottle_photo() {
  imaging::RgbaImage photo(600, 800, {232, 228, 220, 255});
  for (std::uint32_t y = 180; y < 720; ++y) {
    // Rows 180 to 259 form the neck, x 255 to 344; the rows below, down to 719, form the body, x
    // 190 to 409.
    const std::uint32_t half = y < 260 ? 45 : 110;
    for (std::uint32_t x = 300 - half; x < 300 + half; ++x) {
      // The shade runs from 25 to 54, so blue, ten higher, ends at 64: far below the ground's 220
      // and within a byte. At x 300, y 180 the sum 480 leaves 0, hence shade 25.
      const auto shade = static_cast<std::uint8_t>(25 + (x + y) % 30);
      photo.set(x, y, {shade, shade, static_cast<std::uint8_t>(shade + 10), 255});
    }
  }
  return photo;
}

// Leaves each test a planned task and a resource folder whose models directory is still empty; the
// test itself decides whether a model goes in.
class StudioLocalRoadTest : public testing::StudioHome {
 protected:
  void SetUp() override {
    StudioHome::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // rest would run on a half-built home.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(imaging::start_image_library());
    set_keys(testing::kTextKey, "");
    const fs::path tiny = fs::path(LUMORA_SEGMENTATION_MODELS_DIR) / "tiny.onnx";
    resources_ = home_.path() / "resources";
    // Made even when no model is shipped, because neither copy_file nor the test that writes a
    // wrong model creates the parent folder.
    fs::create_directories(resources_ / "models");
    const fs::path overrides = home_.path() / "services.json";
    // The digest is taken from the bytes on disk, so a rebuilt tiny model needs no change here.
    lumora::testing::write_bytes(overrides, R"({"segmentationModelSha256":")" +
                                                sha256_hex(lumora::testing::read_bytes(tiny)) + "\"}");
    invoke_environment_ = {"LUMORA_SERVICE_OVERRIDES=" + overrides.string(),
                           "LUMORA_RESOURCE_DIR=" + resources_.string()};
    tiny_ = tiny;

    const fs::path photo = outside_.path() / "bottle.png";
    auto png = imaging::encode_png(bottle_photo());
    ASSERT_TRUE(png) << png.error();
    lumora::testing::write_bytes(photo, *png);
    ImageStudioTask task = imported_task(kTaskId);
    task.facts = cup_facts();
    // The same photo stands as the single source path and as the one source image; its angle
    // "front" is the angle both plan items require.
    task.source_image_path = photo.string();
    task.source_images = {{.path = photo.string(), .angle = "front", .rights_confirmed = true, .source = "user_photo"}};
    const char* kinds[] = {"main", "scene"};
    for (std::uint32_t i = 0; i < 2; ++i) {
      task.plan.push_back({.index = i + 1,
                           .kind = kinds[i],
                           .purpose = "p",
                           .scene = "浅色桌面",
                           .composition = "居中",
                           .visual_focus = "瓶身",
                           .headline = "长效保温",
                           .supporting_copy = "一整天都是热水",
                           .aspect_ratio = "1:1",
                           .required_angle = "front",
                           .status = "PLANNED"});
    }
    // The task is stored as one whose facts and plan are done, so the set can be asked for
    // directly.
    task.status = ImageStudioStatus::kPlanning;
    seed_task(task);
  }

  // The tiny model takes the file name the program looks for; the overridden digest is what lets
  // it pass as that model.
  void ship_model() { fs::copy_file(tiny_, resources_ / "models" / "u2netp.onnx"); }

  fs::path resources_;
  fs::path tiny_;
};

TEST_F(StudioLocalRoadTest, WithTheModelTheLocalRoadMakesTheSetForNothing) {
  ship_model();
  const CommandAnswer hint = call("get_image_studio_cost_hint", task_arg());
  ASSERT_TRUE(hint.ok) << hint.error;
  EXPECT_EQ(hint.value.find("route")->as_string(), "local_composition");
  EXPECT_TRUE(hint.value.find("localModelReady")->as_bool());
  EXPECT_TRUE(hint.value.find("free")->as_bool());

  const CommandAnswer set = call("generate_image_studio_set", task_arg());
  ASSERT_TRUE(set.ok) << set.error;
  // An ok answer does not prove the set was made: the other test gets one for a blocked task. The
  // outcome is read from the stored task.
  const std::optional<ImageStudioTask> done = read_task(kTaskId);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, ImageStudioStatus::kCompleted) << done->error.value_or("");
  // Fatal, because the loop below indexes the first two assets.
  ASSERT_GE(done->remaining_assets.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const ImageStudioAsset& asset = done->remaining_assets[i];
    ASSERT_TRUE(asset.output_path) << asset.error.value_or("");
    EXPECT_TRUE(fs::is_regular_file(*asset.output_path));
  }
  // Each unexpected request fails the test with its path and the start of its body, which tells
  // more than a count.
  for (const auto& request : media_.requests()) ADD_FAILURE() << request.path << " " << request.body.substr(0, 300);
}

TEST_F(StudioLocalRoadTest, WithoutTheModelTheHintAndTheSetSayItIsMissingAndWhereItGoes) {
  const CommandAnswer hint = call("get_image_studio_cost_hint", task_arg());
  ASSERT_TRUE(hint.ok) << hint.error;
  EXPECT_FALSE(hint.value.find("localModelReady")->as_bool());
  EXPECT_FALSE(hint.value.find("free")->as_bool());
  // "0 元" opens the price of a usable local road, so it must not appear while the model is
  // missing.
  EXPECT_EQ(hint.value.find("unitPrice")->as_string().find("0 元"), std::string::npos);
  const std::string note = hint.value.find("note")->as_string();
  EXPECT_NE(note.find("缺少本地抠图模型 u2netp.onnx"), std::string::npos) << note;
  EXPECT_NE(note.find("listing-assets/models/"), std::string::npos) << note;

  // A file of another digest is named as such, not as missing.
  lumora::testing::write_bytes(resources_ / "models" / "u2netp.onnx", "not the released model");
  const CommandAnswer mismatched = call("get_image_studio_cost_hint", task_arg());
  ASSERT_TRUE(mismatched.ok) << mismatched.error;
  EXPECT_NE(mismatched.value.find("note")->as_string().find("不一致"), std::string::npos);

  // The wrong file still lies in the folder, so this refusal comes from the digest; the stored
  // error must name the file and its folder all the same.
  const CommandAnswer set = call("generate_image_studio_set", task_arg());
  ASSERT_TRUE(set.ok) << set.error;
  const std::optional<ImageStudioTask> done = read_task(kTaskId);
  ASSERT_TRUE(done && done->error);
  EXPECT_EQ(done->status, ImageStudioStatus::kBlocked);
  EXPECT_NE(done->error->find("u2netp.onnx"), std::string::npos) << *done->error;
  EXPECT_NE(done->error->find("listing-assets/models/"), std::string::npos) << *done->error;
  EXPECT_EQ(media_.request_count(), 0u);
}

}  // namespace
}  // namespace lumora::image_studio
