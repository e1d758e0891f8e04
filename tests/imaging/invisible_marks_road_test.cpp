// Copy that holds invisible marks (direction isolates around a number, a
// variation selector, a joiner, tag characters: what text copied from a chat
// or a web page carries) drawn on a listing picture through
// adjust_listing_image: the marks take no room and show nothing, so the
// picture is the one the same copy without them gives, and no character is
// named as undrawable.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/json/json.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "imaging/rgba_image.h"
#include "support/file_probe.h"
#include "support/listing_images_fixture.h"

namespace lumora::listing_images {
namespace {

namespace fs = std::filesystem;
using testing::FakeAnswer;

class InvisibleMarksRoad : public testing::ListingImagesHome {
 protected:
  void SetUp() override {
    testing::ListingImagesHome::SetUp();
    if (HasFatalFailure()) return;
    configure_media();
    if (HasFatalFailure()) return;
    exec("UPDATE settings SET ai_provider = 'rules' WHERE id = 1");
    // Every image request gets the same calm picture, so only the text
    // tells two results apart.
    const auto png = imaging::encode_png(imaging::RgbaImage(800, 800, {214, 206, 190, 255}));
    ASSERT_TRUE(png) << png.error();
    answer_image_bytes(*png);
    answer_reviews(FakeAnswer::chat(testing::passing_review()));
  }

  // A finished model-drawn item with this copy, adjusted once; the item.
  json::Value adjusted(std::string_view id, std::string_view headline, std::string_view copy) {
    const std::string old_ref = "generated/" + std::string(id) + "/main-01-old.png";
    const fs::path old_output = assets_dir() / old_ref;
    fs::create_directories(old_output.parent_path());
    const auto old_png = imaging::encode_png(imaging::RgbaImage(64, 64, {120, 90, 60, 255}));
    if (!old_png) {
      ADD_FAILURE() << old_png.error();
      return json::Value::object({});
    }
    lumora::testing::write_bytes(old_output, *old_png);
    const json::Value item = json::Value::object({{"kind", "main"},
                                                  {"index", 1},
                                                  {"status", "GENERATED"},
                                                  {"qualityGate", "PASSED"},
                                                  {"qualityScore", 90},
                                                  {"qualityWarnings", json::Value::array()},
                                                  {"width", 800},
                                                  {"height", 800},
                                                  {"layoutTemplate", "hero_bottom"},
                                                  {"prompt", "桌面办公场景"},
                                                  {"headline", headline},
                                                  {"supportingCopy", copy},
                                                  {"renderStrategy", "MODEL_GENERATED"},
                                                  {"preserveSourcePixels", false},
                                                  {"outputRef", "asset://listing-assets/" + old_ref},
                                                  {"outputPath", old_output.string()},
                                                  {"generatedAt", "2026-01-01T00:00:00.000Z"}});
    seed_draft(id, "SAMPLE_READY", workflow_raw_input(R"("stage":"SAMPLE_READY","schema_version":4)"),
               json::to_text(json::Value::array({item})), "[]", "LOCAL_RULES");
    const std::string input = json::to_text(json::Value::object(
        {{"input", json::Value::object(
                       {{"draft_id", id}, {"kind", "main"}, {"index", 1}, {"instruction", "背景再亮一点"}})}}));
    call("adjust_listing_image", input);
    return plan_of(id).as_array().at(0);
  }
};

TEST_F(InvisibleMarksRoad, MarksInTheCopyAreDrawnAsNothingAndNamedNowhere) {
  const json::Value plain = adjusted("plain", "保温12小时", "爱心❤ 家用");
  const json::Value marked =
      adjusted("marked", "保温\u206612\u2069小时", "爱心❤\uFE0F\u200D\U000E0067\U000E007F 家用\u00AD");

  const json::Value* checks = marked.find("localQualityChecks");
  ASSERT_NE(checks, nullptr) << json::to_text(marked);
  EXPECT_EQ(checks->find("undrawableCharacters"), nullptr) << json::to_text(*checks);
  EXPECT_EQ(json::to_text(*marked.find("qualityWarnings")), json::to_text(*plain.find("qualityWarnings")));
  EXPECT_EQ(*marked.find("qualityGate"), *plain.find("qualityGate"));

  auto plain_picture = imaging::decode_rgba_file(assets_dir() / plain.find("outputPath")->as_string());
  auto marked_picture = imaging::decode_rgba_file(assets_dir() / marked.find("outputPath")->as_string());
  ASSERT_TRUE(plain_picture && marked_picture);
  ASSERT_EQ(plain_picture->width(), marked_picture->width());
  std::size_t differing = 0;
  for (std::size_t at = 0; at < plain_picture->bytes().size(); ++at) {
    differing += plain_picture->bytes()[at] != marked_picture->bytes()[at];
  }
  EXPECT_EQ(differing, 0u) << "the marks left something on the picture";
}

}  // namespace
}  // namespace lumora::listing_images
