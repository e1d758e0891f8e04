// The consistency review of a finished set against a fake vision service:
// the note of every verdict (a failing verdict never reads as a pass), which
// images are reviewed, the one redo per failing image and which image stays.
#include "image_studio/set_consistency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/base64.h"
#include "fakes/fake_openai_server.h"
#include "imaging/image_library.h"
#include "support/detailed_picture.h"
#include "support/temp_dir.h"

// Records are spelled with designated initializers that name only the
// fields a case sets; the others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lumora::image_studio {
namespace {

namespace fs = std::filesystem;
using ai_tasks::ReviewedStudioConsistency;
using lumora::testing::FakeAnswer;

constexpr std::string_view kStillFailing =
    "；已自动重做一次仍未通过，建议换一张更清楚的实拍图后点「重新生成整套」";

TEST(SetConsistencyNoteTest, EveryFailingVerdictGetsTheFailingNote) {
  const std::vector<std::pair<ReviewedStudioConsistency, std::string>> cases = {
      {{.same_product = true, .confidence = 0.9, .score = 92}, "一致性检查通过（92 分）"},
      {{.same_product = true, .confidence = 0.6, .score = 61, .issues = {"无"}}, "一致性检查通过（61 分）"},
      // The same product with too little confidence is a failure, not a pass.
      {{.same_product = true, .confidence = 0.55, .score = 70, .issues = {"光线偏暗"}},
       "一致性检查未通过（70 分）：光线偏暗"},
      // An answer without reasons names the checks that failed and their fields.
      {{.same_product = true, .confidence = 1.0, .extra_parts = true, .score = 80, .issues = {" "}},
       "一致性检查未通过（80 分）：审核回答没有写明原因（issues 为空）；画面多出了实拍图没有的部件（extra_parts）"},
      {{.same_product = true, .confidence = 1.0, .unexpected_text = true, .score = 255, .issues = {"假 Logo"}},
       "一致性检查未通过（255 分）：假 Logo"},
      {{.same_product = false, .confidence = 0.9, .score = 40, .issues = {"侧键数量不一致", "多出滚轮"}},
       "一致性检查未通过（40 分）：侧键数量不一致；多出滚轮"},
      {{.score = 90},
       "一致性检查未通过（90 分）：审核回答没有写明原因（issues 为空）；"
       "未确认与实拍图是同一件商品（same_product 缺失或为 false）；同款置信度 0.00 低于 0.6（confidence）"},
  };
  for (const auto& [review, note] : cases) {
    EXPECT_EQ(first_consistency_note(review), note);
    EXPECT_EQ(consistency_review_passes(review), note.starts_with("一致性检查通过")) << note;
  }
}

class SetConsistencyTest : public ::testing::Test {
 protected:
  SetConsistencyTest() {
    // The seller's photo is a real picture: nothing else is sent for review.
    EXPECT_TRUE(imaging::start_image_library());
    auto png = imaging::encode_png(lumora::testing::detailed_picture(48, 48, 1));
    EXPECT_TRUE(png);
    seller_photo_ = png.value_or("");
    const fs::path photo = dir_ / "seller-photo.png";
    std::ofstream(photo, std::ios::binary) << seller_photo_;
    task_.source_images = {{.path = photo.string(), .angle = "front", .source = "user_photo"}};
    task_.facts = ImageStudioFacts{.product_name = " 无线鼠标 ", .brand = "罗技"};
  }

  // A picture file holding `content`; its name is the content too.
  std::string file(std::string_view content) const {
    const fs::path path = dir_ / (std::string(content) + ".png");
    std::ofstream(path) << content;
    return path.string();
  }

  // The review the fake service gives the image whose bytes are `content`.
  void review(std::string_view content, std::string verdict) {
    server_.on_body("/chat/completions", base64_encode(content), FakeAnswer::chat(verdict));
  }
  void review_fails(std::string_view content) {
    server_.on_body("/chat/completions", base64_encode(content), FakeAnswer::error(500, "忙"));
  }

  std::size_t requests_showing(std::string_view content) const {
    const std::string encoded = base64_encode(content);
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.body.find(encoded) != std::string::npos;
    return count;
  }

  ImageStudioAsset asset(std::string kind, std::uint32_t index, std::string content) const {
    return {.kind = std::move(kind), .index = index, .output_path = file(content), .provenance = "user_photo",
            .source_label = "你上传的实拍图"};
  }

  ai_tasks::VisionService vision() const { return {server_.base_url("/v1"), "vision-model", "sk-test"}; }

  // A redo that writes "redo-<index>" and records what it was given;
  // items listed in `failing` answer an error instead.
  StudioImageRedo recording_redo(std::vector<std::uint32_t> failing = {}) {
    return [this, failing](const ImageStudioTask& task, const ImageStudioPlanItem& item) -> Result<ImageStudioAsset> {
      redone_.push_back({item, task});
      if (std::ranges::find(failing, item.index) != failing.end()) return fail("生图服务暂不可用");
      ImageStudioAsset made = asset(item.kind, item.index, "redo-" + std::to_string(item.index));
      made.source_label = "重做";
      return made;
    };
  }

  struct Redone {
    ImageStudioPlanItem item;
    ImageStudioTask task;
  };

  lumora::testing::TempDir dir_;
  std::string seller_photo_;
  lumora::testing::FakeOpenAiServer server_;
  ImageStudioTask task_;
  std::vector<Redone> redone_;
};

constexpr std::string_view kPass = R"({"same_product":true,"confidence":0.9,"score":91,"issues":[]})";

TEST_F(SetConsistencyTest, FailingImagesAreRedoneOnceAndTheBetterImageStays) {
  task_.plan = {{.index = 1, .kind = "main"},     {.index = 2, .kind = "scene"}, {.index = 3, .kind = "selling"},
                {.index = 4, .kind = "detail"},   {.index = 5, .kind = "selling"}, {.index = 6, .kind = "scene"},
                {.index = 7, .kind = "scene"},    {.index = 7, .kind = "sku", .headline = "黑色款"}};
  task_.remaining_assets = {
      asset("main", 1, "pass-1"),   asset("scene", 2, "weak-2"), asset("selling", 3, "wrong-3"),
      asset("detail", 4, "wrong-4"), asset("selling", 5, "text-5"), asset("scene", 6, "wrong-6"),
      asset("sku", 7, "wrong-7"),   asset("sku", 9, "orphan-9"),
  };
  review("pass-1", std::string(kPass));
  review("weak-2", R"({"same_product":true,"confidence":0.55,"score":70,"issues":["光线偏暗"]})");
  review("redo-2", R"({"same_product":true,"confidence":0.8,"score":88})");
  review("wrong-3", R"({"same_product":false,"confidence":0.9,"score":40,"issues":["侧键数量不一致","多出滚轮"]})");
  review("redo-3", R"({"same_product":false,"confidence":0.9,"score":55,"issues":["颜色偏差"]})");
  review("wrong-4", R"({"same_product":true,"confidence":0.9,"extra_parts":true,"score":60})");
  review("redo-4", R"({"same_product":false,"confidence":0.9,"score":30,"issues":["换了型号"]})");
  review("text-5", R"({"same_product":true,"confidence":0.9,"unexpected_text":true,"score":50,"issues":["乱码"]})");
  review("redo-5", R"({"same_product":true,"confidence":0.95,"score":95})");
  review("wrong-6", R"({"same_product":false,"score":20,"issues":["颜色不同"]})");
  review("wrong-7", R"({"same_product":false,"score":10,"issues":["不是同一件"]})");
  review_fails("redo-7");
  review("orphan-9", R"({"same_product":false,"score":30,"issues":["多出部件"]})");

  const std::vector<std::string> summary = verify_set_consistency_with_redo(task_, vision(), recording_redo({6}));
  EXPECT_EQ(summary, std::vector<std::string>{"自动重做了 2 张商品一致性不合格的图"});

  struct Expected {
    std::string content;  // the file the asset holds afterwards
    std::string note;
  };
  const std::vector<Expected> expected = {
      {"pass-1", "一致性检查通过（91 分）"},
      {"redo-2", "自动重做后通过一致性检查（88 分）"},
      // A redo that still fails but scores higher replaces the image.
      {"redo-3", "一致性检查未通过（40 分）：侧键数量不一致；多出滚轮" + std::string(kStillFailing)},
      // One that scores lower leaves the old image.
      {"wrong-4", "一致性检查未通过（60 分）：审核回答没有写明原因（issues 为空）；画面多出了实拍图没有的部件（extra_parts）" +
                      std::string(kStillFailing)},
      {"redo-5", "自动重做后通过一致性检查（95 分）"},
      // A redo that could not be made keeps the first note alone.
      {"wrong-6", "一致性检查未通过（20 分）：颜色不同"},
      // A redo whose review could not run keeps the old image.
      {"wrong-7", "一致性检查未通过（10 分）：不是同一件" + std::string(kStillFailing)},
      // No plan item of that kind and index: never redone.
      {"orphan-9", "一致性检查未通过（30 分）：多出部件"},
  };
  ASSERT_EQ(task_.remaining_assets.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].content);
    const ImageStudioAsset& kept = task_.remaining_assets[i];
    EXPECT_EQ(kept.output_path, file(expected[i].content));
    EXPECT_EQ(kept.consistency_note, expected[i].note);
    EXPECT_EQ(kept.source_label, expected[i].content.starts_with("redo") ? "重做" : "你上传的实拍图");
    EXPECT_EQ(requests_showing(expected[i].content), 1u);
  }

  // One redo per failing image with a plan item, matched by kind and index,
  // each given the task as the earlier images left it.
  std::vector<std::pair<std::string, std::uint32_t>> items;
  for (const Redone& redone : redone_) items.emplace_back(redone.item.kind, redone.item.index);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::uint32_t>>{
                       {"scene", 2}, {"selling", 3}, {"detail", 4}, {"selling", 5}, {"scene", 6}, {"sku", 7}}));
  EXPECT_EQ(redone_.back().item.headline, "黑色款");
  EXPECT_EQ(redone_[1].task.remaining_assets[1].output_path, file("redo-2"));
  EXPECT_EQ(redone_[1].task.remaining_assets[1].consistency_note, "自动重做后通过一致性检查（88 分）");
  // The rejected redo's file stays on disk.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "redo-4.png"));

  // Every review compares with the seller's photo and carries the facts.
  for (const auto& request : server_.requests()) {
    EXPECT_NE(request.body.find(base64_encode(seller_photo_)), std::string::npos);
    EXPECT_NE(request.body.find("商品名：无线鼠标；品牌：罗技"), std::string::npos);
  }
}

TEST_F(SetConsistencyTest, OnlyFinishedImagesWithFilesAreReviewed) {
  task_.plan = {{.index = 1, .kind = "main"}, {.index = 2, .kind = "main"}, {.index = 3, .kind = "main"}};
  ImageStudioAsset page = asset("detail_page", 0, "page-0");
  page.consistency_note = "旧说明";
  ImageStudioAsset missing = asset("main", 1, "missing-1");
  fs::remove(*missing.output_path);
  missing.consistency_note = "旧说明";
  ImageStudioAsset failed{.kind = "main", .index = 2, .error = "生图失败"};
  ImageStudioAsset unreviewed = asset("main", 3, "busy-3");
  unreviewed.consistency_note = "旧说明";
  task_.remaining_assets = {page, missing, failed, unreviewed};
  review_fails("busy-3");

  const ImageStudioTask before = task_;
  EXPECT_TRUE(verify_set_consistency_with_redo(task_, vision(), recording_redo()).empty());
  EXPECT_EQ(task_, before);
  EXPECT_TRUE(redone_.empty());
  EXPECT_EQ(requests_showing("page-0"), 0u);
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(SetConsistencyTest, NoVisionModelOrNoReferencePhotoSkipsTheCheck) {
  task_.plan = {{.index = 1, .kind = "main"}};
  task_.remaining_assets = {asset("main", 1, "wrong-1")};
  review("wrong-1", R"({"same_product":false,"score":10})");
  const ImageStudioTask before = task_;

  ai_tasks::VisionService blank = vision();
  blank.model = " \u3000";
  EXPECT_TRUE(verify_set_consistency_with_redo(task_, blank, recording_redo()).empty());
  EXPECT_EQ(task_, before);

  // A seller's photo that is no whole picture is not sent: the set says
  // the check did not run.
  std::ofstream(*task_.source_images[0].path, std::ios::binary) << seller_photo_.substr(0, seller_photo_.size() / 2);
  const std::vector<std::string> notes = verify_set_consistency_with_redo(task_, vision(), recording_redo());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "商品一致性检查未运行：照片「seller-photo.png」已损坏或不完整，无法解码");
  EXPECT_EQ(task_, before);

  fs::remove(*task_.source_images[0].path);
  EXPECT_TRUE(verify_set_consistency_with_redo(task_, vision(), recording_redo()).empty());
  EXPECT_EQ(task_, before);
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(redone_.empty());
}

}  // namespace
}  // namespace lumora::image_studio
