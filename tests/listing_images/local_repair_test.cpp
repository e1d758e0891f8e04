// The local repair of a listing image: its refusals in order with the item
// untouched, the contained files, the crop, the file it writes and the item
// it rewrites.
#include "listing_images/local_repair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json/json.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "listing_images/generation_run.h"
#include "rendering_home.h"
#include "support/file_probe.h"

namespace lumora::listing_images {
namespace {

namespace fs = std::filesystem;
using testing::RenderingHome;

constexpr const char* kGoodReceipt = R"({"maskQualityScore":95,"backgroundContaminationScore":95})";

// Gives each test a fresh home with the files an item names already on disk: a base image, an
// earlier output and a product cut-out. item() builds the JSON, a test changes what it needs, and
// the repair rewrites that same value in place, so results are read back from the subject.
class LocalRepair : public ::testing::Test {
 protected:
  // The photo has to be imported before the cut-out is seeded, because seed_cutout takes the name
  // that import_photo returned.
  LocalRepair() {
    fs::create_directories(generated_);
    // The base is twice as wide as it is high while item() asks for 800 x 800, so a repair has to
    // crop it and cannot pass by copying it.
    imaging::write_png_file(base_, testing::light_scene(1000, 500)).value();
    lumora::testing::write_bytes(generated_ / "main-03-old.png", testing::png_bytes(testing::light_scene(800, 800)));
    const std::string photo = home_.import_photo("box.png", testing::dark_box_photo(300, 400));
    cutout_ = home_.seed_cutout(photo, kGoodReceipt);
  }

  // A composited item that failed its gate once.
  json::Value item(bool preserve) const {
    // preserve switches three fields together: the flag, the route and the preservation mode. The
    // failed gate, its checks and the error text are filled in so that a test can see a repair
    // clear them while retryCount and the other fields stay.
    return json::Value::object({
        {"kind", "main"},
        {"index", 3},
        {"width", 800},
        {"height", 800},
        {"headline", "保温杯"},
        {"status", "GENERATED"},
        {"preserveSourcePixels", preserve},
        {"generationRoute", preserve ? "SOURCE_COMPOSITE" : "MODEL_GENERATED"},
        {"preservationMode", preserve ? "SOURCE_COMPOSITE" : "MODEL_GENERATED"},
        {"modelLayerPath", base_.string()},
        {"modelLayerRef", "asset://listing-assets/generated/draft-1/main-03-old-model.png"},
        {"productCutoutPath", cutout_.string()},
        {"outputPath", (generated_ / "main-03-old.png").string()},
        {"qualityGate", "FAILED"},
        {"qualityChecks", json::Value::object({{"score", 40}})},
        {"error", "视觉质检未通过"},
        {"retryCount", 1},
        {"automaticRepairAction", "RETYPESSET_LOCALLY"},
    });
  }

  // home_ must stay above the paths: members are initialised in the order of their declaration,
  // generated_ is built from home_.listing_assets and base_ from generated_.
  RenderingHome home_;
  fs::path generated_ = home_.listing_assets / "generated" / "draft-1";
  fs::path base_ = generated_ / "main-03-old-model.png";
  fs::path cutout_;
};

// Each case spoils one key of an item that is otherwise good, so the message points to the check
// on that key. Base and cut-out both have to be present, inside the folder and readable; the
// cut-out must also show a subject.
TEST_F(LocalRepair, RefusesInTheOrderOfItsChecksAndLeavesTheItemAsItWas) {
  // Files that exist and decode but lie outside listing-assets: in a
  // sibling whose name only starts alike, and behind a link inside it.
  const fs::path sibling = home_.temp / "listing-assets2";
  fs::create_directories(sibling);
  fs::copy_file(base_, sibling / "model.png");
  fs::copy_file(cutout_, sibling / "layer.png");
  fs::create_symlink(sibling / "model.png", generated_ / "linked-model.png");
  fs::create_symlink(sibling / "layer.png", generated_ / "linked-layer.png");
  lumora::testing::write_bytes(generated_ / "broken.png", "not a picture");
  // No pixel of this picture is set, yet it is written as a valid PNG. It gets past the reading
  // check that stops broken.png and is refused at the later search for a subject.
  imaging::write_png_file(generated_ / "clear-layer.png", imaging::RgbaImage(300, 400)).value();

  struct Case {
    const char* name;
    bool preserve;
    const char* key;
    json::Value value;
    std::string expected;  // the whole text, or its start when it ends in "："
  };
  const Case cases[] = {
      {"no base", true, "modelLayerPath", json::Value(), "本地修复缺少已生成的无字视觉底图"},
      {"blank base", true, "modelLayerPath", " \u3000", "本地修复缺少已生成的无字视觉底图"},
      {"base no text", true, "modelLayerPath", 7, "本地修复缺少已生成的无字视觉底图"},
      {"base in sibling", true, "modelLayerPath", (sibling / "model.png").string(), "本地修复的视觉底图不在受控素材目录"},
      {"base behind link", true, "modelLayerPath", (generated_ / "linked-model.png").string(),
       "本地修复的视觉底图不在受控素材目录"},
      {"base missing", true, "modelLayerPath", (generated_ / "gone.png").string(), "本地修复的视觉底图不在受控素材目录"},
      {"base is a folder", true, "modelLayerPath", generated_.string(), "本地修复的视觉底图不在受控素材目录"},
      {"base broken", true, "modelLayerPath", (generated_ / "broken.png").string(), "无法读取本地修复视觉底图："},
      {"no cut-out", true, "productCutoutPath", "", "本地修复缺少已核验商品抠图"},
      {"cut-out in sibling", true, "productCutoutPath", (sibling / "layer.png").string(),
       "本地修复的商品抠图不在受控素材目录"},
      {"cut-out behind link", true, "productCutoutPath", (generated_ / "linked-layer.png").string(),
       "本地修复的商品抠图不在受控素材目录"},
      {"cut-out broken", true, "productCutoutPath", (generated_ / "broken.png").string(), "无法读取本地商品抠图："},
      {"cut-out clear", true, "productCutoutPath", (generated_ / "clear-layer.png").string(),
       "本地商品分割没有识别出可靠主体"},
  };
  for (const Case& c : cases) {
    json::Value subject = item(c.preserve);
    // The assignment replaces the value but leaves the key in place, so "no base" tries a null
    // path, not an absent one.
    subject[c.key] = c.value;
    // Taken after the change; a copy from before it would differ by the test's own edit.
    const json::Value before = subject;
    auto repaired = repair_listing_image_locally(subject, "draft-1", home_.listing_assets);
    // Ends the test on an unexpected success, since error() is read below and belongs to a
    // refusal.
    ASSERT_FALSE(repaired) << c.name;
    if (c.expected.ends_with("：")) {
      EXPECT_TRUE(repaired.error().starts_with(c.expected)) << c.name << ": " << repaired.error();
      // A matching start is not enough: some detail must follow the colon.
      EXPECT_GT(repaired.error().size(), c.expected.size()) << c.name;
    } else {
      EXPECT_EQ(repaired.error(), c.expected) << c.name;
    }
    EXPECT_EQ(subject, before) << c.name;
  }
  // A job that keeps no product pixels never looks at the cut-out.
  json::Value retypeset = item(false);
  // The same path is refused in the case "cut-out in sibling", where preserve is true.
  retypeset["productCutoutPath"] = (sibling / "layer.png").string();
  EXPECT_TRUE(repair_listing_image_locally(retypeset, "draft-1", home_.listing_assets));
}

TEST_F(LocalRepair, CompositesTheCutOutAgainAndHandsTheImageBackToTheGate) {
  json::Value subject = item(true);
  // The draft id becomes a folder name. It holds two Chinese characters, a space and a #, each
  // turned into one underscore, which with the kept 1 gives ____1. The count goes by character: by
  // UTF-8 byte the first two alone would give six.
  ASSERT_TRUE(repair_listing_image_locally(subject, "草稿 #1", home_.listing_assets));

  // Stored relative to the asset folder, so the home may move.
  const fs::path output = home_.listing_assets / subject.find("outputPath")->as_string();
  EXPECT_EQ(output.parent_path(), home_.listing_assets / "generated" / "____1") << subject.find("outputPath")->as_string();
  const std::string name = output.filename().string();
  EXPECT_TRUE(name.starts_with("main-03-")) << name;
  EXPECT_TRUE(name.ends_with("-local-repair.png")) << name;
  // 8 characters in front, 36 in the middle and 17 at the end make 61, so a change in the length
  // of the middle part shows here even when both ends still match.
  EXPECT_EQ(name.size(), std::string("main-03-").size() + 36 + std::string("-local-repair.png").size());
  EXPECT_EQ(subject.find("outputRef")->as_string(), "asset://listing-assets/generated/____1/" + name);
  const auto size = imaging::read_image_file_size(output).value();
  EXPECT_EQ(size.width, 800u);
  EXPECT_EQ(size.height, 800u);

  EXPECT_EQ(subject.find("status")->as_string(), "GENERATED");
  // find gives a null pointer for an absent key. The gate result and its checks must be erased,
  // while error must remain as a key that holds null.
  EXPECT_EQ(subject.find("qualityGate"), nullptr);
  EXPECT_EQ(subject.find("qualityChecks"), nullptr);
  EXPECT_TRUE(subject.find("error")->is_null());
  EXPECT_EQ(subject.find("generationRoute")->as_string(), "SOURCE_COMPOSITE");
  EXPECT_EQ(subject.find("preservationMode")->as_string(), "SOURCE_COMPOSITE");
  const auto& regions = subject.find("sourceTextRegions")->as_array();
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].find("source")->as_string(), "SOURCE_PRODUCT_PIXELS");
  const json::Value& fusion = *subject.find("commercialFusionQuality");
  ASSERT_TRUE(fusion.is_object());
  // The fusion result is stored twice, on the item and under localQualityChecks, and the two must
  // agree.
  EXPECT_EQ(*subject.find("localQualityChecks")->find("commercialFusion"), fusion);
  EXPECT_TRUE(subject.find("qualityScore")->is_integer());
  EXPECT_FALSE(subject.find("generatedAt")->as_string().empty());
  std::vector<std::string> warnings;
  for (const auto& warning : subject.find("qualityWarnings")->as_array()) warnings.push_back(warning.as_string());
  // adjacent_find sees equal neighbours only, so the list has to be sorted for it to rule out
  // duplicates altogether. An empty list passes both checks.
  EXPECT_TRUE(std::is_sorted(warnings.begin(), warnings.end()));
  EXPECT_EQ(std::adjacent_find(warnings.begin(), warnings.end()), warnings.end());

  // Everything else stays, the earlier file too.
  const json::Value before = item(true);
  // The repair rewrote subject in place, so a freshly built item supplies the old values.
  for (const char* key : {"modelLayerPath", "modelLayerRef", "productCutoutPath", "retryCount",
                          "automaticRepairAction", "headline", "kind", "index"}) {
    EXPECT_EQ(*subject.find(key), *before.find(key)) << key;
  }
  EXPECT_TRUE(fs::exists(generated_ / "main-03-old.png"));
}

TEST_F(LocalRepair, ARetypesetOnlyRepairKeepsTheRouteOfTheImageItRedid) {
  json::Value subject = item(false);
  ASSERT_TRUE(repair_listing_image_locally(subject, "draft-1", home_.listing_assets));
  // No product pixels were laid down, so the item must not claim them.
  EXPECT_EQ(subject.find("generationRoute")->as_string(), "MODEL_GENERATED");
  EXPECT_EQ(subject.find("preservationMode")->as_string(), "MODEL_GENERATED");
  // Without product pixels the region list is present but empty, and the fusion result is null on
  // the item but has no key at all under localQualityChecks.
  EXPECT_EQ(json::to_text(*subject.find("sourceTextRegions")), "[]");
  EXPECT_TRUE(subject.find("commercialFusionQuality")->is_null());
  EXPECT_EQ(subject.find("localQualityChecks")->find("commercialFusion"), nullptr);
  EXPECT_EQ(subject.find("status")->as_string(), "GENERATED");
  EXPECT_EQ(subject.find("qualityGate"), nullptr);

  // An item without a stored route stays without one.
  json::Value unrouted = item(false);
  // Both keys are removed, not set to null, so a repair that filled in a default route would be
  // caught below.
  unrouted.as_object().erase("generationRoute");
  unrouted.as_object().erase("preservationMode");
  ASSERT_TRUE(repair_listing_image_locally(unrouted, "draft-1", home_.listing_assets));
  EXPECT_EQ(unrouted.find("generationRoute"), nullptr);
  EXPECT_EQ(unrouted.find("preservationMode"), nullptr);
}

TEST_F(LocalRepair, FitsAWideBaseByCoveringTheTargetAndCuttingTheCentre) {
  // Columns coloured by their position: blue is x / 4 of the 1000 columns.
  imaging::RgbaImage wide(1000, 500);
  for (std::uint32_t y = 0; y < 500; ++y) {
    // x / 4 runs from 0 to 249 and so fits the 8-bit channel. The rows are all alike, which is why
    // one output row is enough to check.
    for (std::uint32_t x = 0; x < 1000; ++x) wide.set(x, y, {200, 200, static_cast<std::uint8_t>(x / 4), 255});
  }
  // Replaces the fixture's base under the path item() already names, so it has to happen before
  // the repair.
  imaging::write_png_file(base_, wide).value();
  json::Value subject = item(false);
  subject["headline"] = "";
  ASSERT_TRUE(repair_listing_image_locally(subject, "draft-1", home_.listing_assets));
  // Scaled to 1600 x 800, columns 400 to 1199 kept: source columns 250 to
  // 749 (a factor of 1.6).
  const auto repaired = imaging::decode_rgba_file(home_.listing_assets / subject.find("outputPath")->as_string()).value();
  // Output column 0 is scaled column 400, source 250, blue 62; column 400 is source 500, blue 125;
  // column 799 is source 749, blue 187. Squeezing the full width would put about 0 and 249 at the
  // ends, and cutting from the left would put 62 in the middle. The tolerance of 2 leaves room for
  // resampling.
  EXPECT_NEAR(repaired.at(0, 10).b, 250 / 4, 2);
  EXPECT_NEAR(repaired.at(400, 10).b, 500 / 4, 2);
  EXPECT_NEAR(repaired.at(799, 10).b, 749 / 4, 2);
}

}  // namespace
}  // namespace lumora::listing_images
