// Choosing the real picture a set image is made from: materials before
// source images, files that must exist, the fallback order, close-ups, and
// the derived references and skips when the item's angle has no picture.
#include "image_studio/set_image_references.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// Records are spelled with designated initializers that name only the
// fields a case sets; the others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lumora::image_studio {
namespace {

namespace fs = std::filesystem;
using P = ImageStudioProvenance;

// gtest builds a new fixture object for every TEST_F, so each case gets its own dir_ and can
// create, overwrite or remove pictures without touching another case's files. The static helpers
// fill only the fields that the lookup rules depend on.
class SetImageReferencesTest : public ::testing::Test {
 protected:
  // An existing picture file (its bytes are never read).
  std::string picture(std::string_view name) const {
    const fs::path file = dir_ / std::string(name);
    // The stream is a temporary that closes at the end of this statement, so the file is on disk
    // before the path is returned. Some bytes are written, but existence is what the cases rely
    // on.
    std::ofstream(file) << "jpeg";
    return file.string();
  }

  static ImageStudioSourceImage uploaded(std::string path, std::string angle) {
    return {.path = std::move(path), .angle = std::move(angle), .source = "user_photo"};
  }

  // The default kind "selling" with no visual_kind keeps the item out of the close-up rule, so
  // required_angle alone steers the lookup.
  static ImageStudioPlanItem requiring(std::string angle, std::string kind = "selling") {
    return {.index = 2, .kind = std::move(kind), .required_angle = std::move(angle)};
  }

  lumora::testing::TempDir dir_;
};

TEST_F(SetImageReferencesTest, MaterialsComeFirstAndOnlyRealExistingPicturesCount) {
  // Three separate files let the returned path show which record won.
  const std::string official = picture("official-back.jpg");
  const std::string inferred = picture("inferred-back.jpg");
  const std::string photo = picture("photo-back.jpg");
  // A directory exists but is not a picture, so a check for mere existence would wrongly accept
  // it.
  fs::create_directory(dir_ / "folder");

  ImageStudioTask task;
  // Each record fails for one reason: inferred provenance, a missing file, a directory as path, an
  // angle in the wrong case, and generated provenance. The last two point at a file that does
  // exist, so only the angle or the provenance can rule them out.
  task.knowledge.materials = {
      {.angle = "back", .provenance = P::kAiInferred, .source_label = "AI", .local_path = inferred},
      {.angle = "back", .provenance = P::kOfficial, .source_label = "官网", .local_path = (dir_ / "gone.jpg").string()},
      {.angle = "back", .provenance = P::kOfficial, .source_label = "官网", .local_path = (dir_ / "folder").string()},
      {.angle = "BACK", .provenance = P::kOfficial, .source_label = "官网", .local_path = official},
      {.angle = "back", .provenance = P::kGenerated, .source_label = "生成", .local_path = official},
  };
  // Unlike the material marked "BACK", a source image's angle is trimmed and lowercased before
  // comparing, so " Back " matches "back". The path padding includes U+3000, the ideographic
  // space, which an ASCII-only trim would leave in place.
  task.source_images = {uploaded("  " + photo + "\u3000", " Back ")};
  // None of the materials qualifies: the photo wins, its path trimmed.
  EXPECT_EQ(find_reference_for_angle(task, "back"),
            (StudioReference{.path = photo, .provenance = P::kUserPhoto, .source_label = "你上传的实拍图",
                             .angle = "back"}));

  // The photo is still on disk here, so this match proves that a qualifying material outranks a
  // source image, even as the last of six materials.
  task.knowledge.materials.push_back(
      {.angle = "back", .provenance = P::kEcommerce, .source_label = "京东同款", .local_path = official});
  EXPECT_EQ(find_reference_for_angle(task, "back"),
            (StudioReference{.path = official, .provenance = P::kEcommerce, .source_label = "京东同款",
                             .angle = "back"}));

  // This lookup never substitutes another angle; falling back is left to the resolving functions.
  EXPECT_EQ(find_reference_for_angle(task, "front"), std::nullopt);
  fs::remove(photo);
  // Popping the e-commerce record leaves just the five unusable materials, and with the photo
  // removed nothing can match.
  task.knowledge.materials.pop_back();
  EXPECT_EQ(find_reference_for_angle(task, "back"), std::nullopt);
}

TEST_F(SetImageReferencesTest, SourceImagesTakeProvenanceAndLabelFromTheirSource) {
  const std::string file = picture("side.jpg");
  struct Case {
    std::string source;
    std::optional<std::string> domain;
    P provenance;
    std::string label;
  };
  // For "user_photo" the domain changes nothing. For "user_reference" it replaces the label but
  // not the provenance. For "research" it decides the provenance too: i0.hdslb.com gives kVideo,
  // support.acme.example gives kOfficial.
  const std::vector<Case> cases = {
      {"user_photo", "img.jd.com", P::kUserPhoto, "你上传的实拍图"},
      {"user_reference", std::nullopt, P::kUserPhoto, "同款公开素材"},
      {"user_reference", "detail.tmall.com", P::kUserPhoto, "detail.tmall.com"},
      {"research", "i0.hdslb.com", P::kVideo, "i0.hdslb.com"},
      {"research", "support.acme.example", P::kOfficial, "support.acme.example"},
      {"", std::nullopt, P::kPublicWeb, "同款公开素材"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " " + c.domain.value_or("-"));
    ImageStudioTask task;
    // The first two records match the angle but have no usable path, so the search must go on to
    // the third instead of stopping at the first angle match.
    task.source_images = {{.path = "", .angle = "side", .source = "user_photo"},
                          {.angle = "side", .source = "user_photo"},
                          {.path = file, .angle = "side", .source = c.source, .source_domain = c.domain}};
    const auto reference = find_reference_for_angle(task, "side");
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->path, file);
    EXPECT_EQ(reference->provenance, c.provenance);
    EXPECT_EQ(reference->source_label, c.label);
    EXPECT_FALSE(reference->inferred_angle);
  }
}

TEST_F(SetImageReferencesTest, FallbackFollowsTheFixedAngleOrder) {
  ImageStudioTask task;
  // The list order deliberately differs from the expected order, and the "front" record points at
  // a missing file, so it must be passed over each time.
  task.source_images = {uploaded(picture("packaging.jpg"), "packaging"), uploaded(picture("back.jpg"), "back"),
                        uploaded(picture("detail.jpg"), "detail"), uploaded((dir_ / "gone.jpg").string(), "front")};
  EXPECT_EQ(pick_fallback_reference(task)->angle, "detail");
  // Index 2 is "detail". The erasures then take "back" at index 1 and "packaging" at index 0,
  // leaving only the "front" record without a file, hence the final nullopt.
  task.source_images.erase(task.source_images.begin() + 2);
  EXPECT_EQ(pick_fallback_reference(task)->angle, "back");
  task.source_images.erase(task.source_images.begin() + 1);
  EXPECT_EQ(pick_fallback_reference(task)->angle, "packaging");
  task.source_images.erase(task.source_images.begin());
  EXPECT_EQ(pick_fallback_reference(task), std::nullopt);
}

TEST_F(SetImageReferencesTest, CloseUpsLookOnlyForDetailPictures) {
  // A visual_kind that is not blank after trimming decides alone, so "场景" overrides kind "detail".
  // Only a blank one lets kind decide, and that comparison is case-sensitive: "Detail" does not
  // count.
  const std::vector<std::pair<ImageStudioPlanItem, bool>> close_ups = {
      {{.kind = "selling", .visual_kind = " 特写\u3000"}, true},
      {{.kind = "detail", .visual_kind = "场景"}, false},
      {{.kind = "detail", .visual_kind = "  "}, true},
      {{.kind = "Detail"}, false},
      {{.kind = "main"}, false},
  };
  for (const auto& [item, expected] : close_ups) EXPECT_EQ(is_close_up_item(item), expected) << item.kind;

  ImageStudioTask task;
  task.source_images = {uploaded(picture("front.jpg"), "front")};
  // The item asks for "front" and such a picture exists, yet a close-up ignores its required angle
  // and finds nothing.
  const ImageStudioPlanItem close_up{.kind = "detail", .required_angle = "front"};
  EXPECT_EQ(pick_reference_for_item(task, close_up), std::nullopt);
  EXPECT_EQ(pick_reference_for_item(task, requiring("正面?")), std::nullopt);
  EXPECT_EQ(pick_reference_for_item(task, requiring(" FRONT "))->angle, "front");

  task.source_images.push_back(uploaded(picture("top.jpg"), "top_detail"));
  EXPECT_EQ(pick_reference_for_item(task, close_up)->angle, "top_detail");
  // "detail" is appended after "top_detail" and still wins, so the preference does not come from
  // list order.
  task.source_images.push_back(uploaded(picture("detail.jpg"), "detail"));
  EXPECT_EQ(pick_reference_for_item(task, close_up)->angle, "detail");
}

TEST_F(SetImageReferencesTest, ItemsWithoutTheirAngleAreDerivedFromTheFallbackOrSkipped) {
  const std::string front = picture("front.jpg");
  ImageStudioTask task;
  task.source_images = {uploaded(front, "front")};
  const StudioReference photo{.path = front, .provenance = P::kUserPhoto, .source_label = "你上传的实拍图"};
  // The angle stays "front" whatever was requested: a derived reference records the view of the
  // picture actually used, and inferred_angle tells whether another view is to be imagined from
  // it.
  const auto labelled = [&](P provenance, std::string label, bool inferred) {
    return StudioReference{.path = front, .provenance = provenance, .source_label = std::move(label),
                           .inferred_angle = inferred, .angle = "front"};
  };

  // Blank, unknown and front angles return the photo unchanged. Other views such as "back" become
  // kAiInferred, while size, close-up and lifestyle requests keep kUserPhoto and only extend the
  // label, e.g. "你上传的实拍图" plus "（尺寸参照，商品未改动）".
  const std::vector<std::pair<std::string, StudioReference>> derived = {
      {"", photo},
      {"鸟瞰", photo},
      {" FRONT ", photo},
      {"back", labelled(P::kAiInferred, "AI 推导背面视角（以你上传的实拍图为基准，属示意图）", true)},
      {"45度", labelled(P::kAiInferred, "AI 推导45 度视角（以你上传的实拍图为基准，属示意图）", true)},
      {"size", labelled(P::kUserPhoto, "你上传的实拍图（尺寸参照，商品未改动）", false)},
      {"top_detail", labelled(P::kUserPhoto, "你上传的实拍图（同角度局部推近）", false)},
      {"detail", labelled(P::kUserPhoto, "你上传的实拍图（同角度局部推近）", false)},
      {"lifestyle", labelled(P::kUserPhoto, "你上传的实拍图（AI 场景合成，商品基于真实实拍图）", false)},
  };
  for (const auto& [angle, expected] : derived) {
    const auto reference = resolve_item_reference(task, requiring(angle));
    // The streamed error() is evaluated only when the assertion fails, which is when the result
    // holds an error.
    ASSERT_TRUE(reference) << angle << ": " << reference.error();
    EXPECT_EQ(*reference, expected) << angle;
  }

  // A usable front photo exists, yet packaging is skipped with a reason instead of being derived
  // from it.
  EXPECT_EQ(resolve_item_reference(task, requiring("packaging")).error(),
            "没有找到这款商品的包装实拍资料，已跳过包装图（包装样式不能凭空编造）。");
  const std::string no_structure =
      "没有找到这款商品的可靠内部结构资料（官方资料/说明书/拆解视频），已跳过内部结构图："
      "不会拿一张普通商品照冒充结构图，也不会凭猜测编造结构。";
  EXPECT_EQ(resolve_item_reference(task, requiring("structure")).error(), no_structure);
  // A structure text made only of spaces, U+3000 included, counts as no structure facts.
  task.facts = ImageStudioFacts{.structure = " \u3000"};
  EXPECT_EQ(resolve_item_reference(task, requiring("structure")).error(), no_structure);

  task.facts->structure = "双层滤网，底部进风";
  // With confirmed facts the front photo becomes the base. The provenance is kAiInferred, but
  // inferred_angle stays false because no new view is being derived.
  EXPECT_EQ(resolve_item_reference(task, requiring("structure")),
            labelled(P::kAiInferred, "AI 结构示意图（依据：客户确认的结构说明；画面为示意，不是真实结构）", false));
  // The source replaces the default basis in the label and is inserted as it stands, so its
  // surrounding spaces survive.
  task.facts->structure_source = " 官方说明书 ";
  EXPECT_EQ(resolve_item_reference(task, requiring("structure"))->source_label,
            "AI 结构示意图（依据： 官方说明书 ；画面为示意，不是真实结构）");

  // A picture of the angle itself is taken unchanged.
  const std::string back = picture("back.jpg");
  // "back" was derived from the front photo above; a real back picture now replaces that, with no
  // AI suffix in the label.
  task.source_images.push_back({.path = back, .angle = "back", .source = "user_reference"});
  EXPECT_EQ(resolve_item_reference(task, requiring("back")),
            (StudioReference{.path = back, .provenance = P::kUserPhoto, .source_label = "同款公开素材",
                             .angle = "back"}));
}

TEST_F(SetImageReferencesTest, FrontItemsFallBackAndTaskWithoutPicturesFails) {
  ImageStudioTask task;
  const std::string side = picture("side.jpg");
  task.source_images = {uploaded(side, "side")};
  // A front item takes the fallback unchanged; the label tells its real angle.
  EXPECT_EQ(resolve_item_reference(task, requiring("front")),
            (StudioReference{.path = side, .provenance = P::kUserPhoto, .source_label = "你上传的实拍图",
                             .angle = "side"}));
  EXPECT_EQ(resolve_item_reference(task, requiring("back"))->angle, "side");

  // The record stays in the task, but without its file it no longer counts as a picture.
  fs::remove(side);
  EXPECT_EQ(resolve_item_reference(task, requiring("")).error(),
            "当前任务没有可用的商品实拍图：请上传一张商品图，或补充同款公开素材后重试。");
  // Packaging and structure give this general message, not their own skip reasons, so the lack of
  // any picture is reported ahead of them.
  for (const std::string angle : {"back", "size", "packaging", "structure", "detail"}) {
    EXPECT_EQ(resolve_item_reference(task, requiring(angle)).error(),
              "当前任务没有任何真实商品画面，无法生成这张图：请先上传一张商品图。")
        << angle;
  }
}

}  // namespace
}  // namespace lumora::image_studio
