/*
 * Checks the storyboard that fixed rules lay out from a task's counts, facts, photos and
 * materials, with no model involved. Tasks are built in memory and passed to
 * build_local_image_plan, with its economy flag off in the earlier tests and on in the later ones.
 * The tests follow the rules in order: base items, filling up to the counts, backdrops and texts,
 * and last the items that economy mode drops or re-aims. They share no state, so they can run in
 * any order.
 */
#include "image_studio/local_image_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace lumora::image_studio {
namespace {

ImageStudioSourceImage photo_at(std::string path, std::string angle) {
  ImageStudioSourceImage image;
  image.path = std::move(path);
  image.angle = std::move(angle);
  image.source = "user_photo";
  return image;
}

// Counts are given in the order main, scene, selling, detail, sku. A name is put in for an empty
// one but not for white space, which lets a test pass a blank name through to the planner.
ImageStudioTask task_with(ImageStudioCounts counts, ImageStudioFacts facts = {}) {
  ImageStudioTask task;
  task.product_name = "任务名";
  task.counts = counts;
  if (facts.product_name.empty()) facts.product_name = " 摆件 ";
  task.facts = std::move(facts);
  return task;
}

// "index kind angle" per item, in plan order.
std::vector<std::string> outline(const std::vector<ImageStudioPlanItem>& items) {
  std::vector<std::string> lines;
  for (const ImageStudioPlanItem& item : items) {
    lines.push_back(fmt::format("{} {} {}", item.index, item.kind, item.required_angle));
  }
  return lines;
}

TEST(LocalImagePlan, CountsGiveTheBaseItemsThenTheFillInTemplateTurn) {
  struct Case {
    ImageStudioCounts counts;
    std::vector<std::string> expected;
  };
  // In the last case the base holds two details and one of each other kind. Still wanted are 1
  // main, 1 scene, 2 selling, 1 detail and 1 sku: the first turn gives items 7 to 11, and the
  // second has just a selling item left, 12.
  const std::vector<Case> cases = {
      // Main asks for at least one; the base items stay whatever the counts.
      {{0, 0, 0, 0, 0},
       {"1 main front", "2 scene lifestyle", "3 selling front", "4 detail detail", "5 detail size", "6 sku front"}},
      // Extra mains take the product type's main angles in turn.
      {{3, 0, 0, 0, 0},
       {"1 main front", "2 scene lifestyle", "3 selling front", "4 detail detail", "5 detail size", "6 sku front",
        "7 main three_quarter", "8 main side"}},
      // One of each kind per turn; the selling angles alternate, details cycle.
      {{2, 2, 3, 3, 2},
       {"1 main front", "2 scene lifestyle", "3 selling front", "4 detail detail", "5 detail size", "6 sku front",
        "7 main three_quarter", "8 scene lifestyle", "9 selling three_quarter", "10 detail detail", "11 sku front",
        "12 selling front"}},
  };
  for (const Case& c : cases) {
    const LocalImagePlan plan = build_local_image_plan(task_with(c.counts), false);
    EXPECT_EQ(outline(plan.items), c.expected);
    EXPECT_EQ(plan.note, fmt::format("本地规则分镜：{} 张（未调用策划模型）", c.expected.size()));
    for (const ImageStudioPlanItem& item : plan.items) {
      EXPECT_EQ(item.status, "PLANNED");
      EXPECT_TRUE(item.avoid.empty() && item.claim.empty() && item.evidence.empty());
    }
  }
}

TEST(LocalImagePlan, CountsAreClampedAndTheFillEndsAtTheTargets) {
  const LocalImagePlan largest = build_local_image_plan(task_with({10, 6, 6, 10, 6}), false);
  const LocalImagePlan beyond = build_local_image_plan(task_with({99, 99, 99, 99, 99}), false);
  // 10 + 6 + 6 + 10 + 6 = 38: the base items count towards the targets and are not added on top.
  EXPECT_EQ(largest.items.size(), 38u);
  EXPECT_EQ(outline(beyond.items), outline(largest.items));
  EXPECT_EQ(largest.items.back().index, 38u);
}

TEST(LocalImagePlan, ItemsPastTheEndOfABackdropListTakeAVariation) {
  const LocalImagePlan mains = build_local_image_plan(task_with({7, 0, 0, 0, 0}), false);
  // The base has one main among its six items and six more follow, so positions 6 to 11 are the
  // second to seventh main. The sixth and seventh carry the same added ending after different
  // backdrops.
  ASSERT_EQ(mains.items.size(), 12u);
  EXPECT_EQ(mains.items[6].scene,
            "纯白摄影台，正上方大面积柔光，左右两侧用黑色旗板压暗商品边缘，反差干净利落");
  EXPECT_EQ(mains.items[10].scene,
            "纯白无缝摄影棚背景，顶部 1.2 米柔光箱做主光，前方两侧白色反光板补光，桌面与背景无缝过渡，"
            "商品下方有柔和接触阴影；台面改用深色岩板，整体色调转冷，光线更集中");
  EXPECT_TRUE(mains.items[11].scene.starts_with("纯白无缝背景，顶侧柔光箱偏左 30 度打光"));
  EXPECT_TRUE(mains.items[11].scene.ends_with("；台面改用深色岩板，整体色调转冷，光线更集中"));
  // The seventh main starts the product type's six main angles again.
  EXPECT_EQ(mains.items[11].purpose, "正面角度主图，三秒识别商品外观");

  const LocalImagePlan details = build_local_image_plan(task_with({1, 0, 0, 8, 0}), false);
  // Collected by kind, so a position here is the detail's place among the details: the third still
  // has a plain backdrop, the fourth a first variation and the eighth a different one.
  std::vector<std::string> detail_scenes;
  for (const ImageStudioPlanItem& item : details.items) {
    if (item.kind == "detail") detail_scenes.push_back(item.scene);
  }
  ASSERT_EQ(detail_scenes.size(), 8u);
  EXPECT_TRUE(detail_scenes[2].ends_with("结构层次清晰"));
  EXPECT_TRUE(detail_scenes[3].ends_with("背景虚化；台面改用深色岩板，整体色调转冷，光线更集中"));
  EXPECT_TRUE(detail_scenes[7].ends_with("背景虚化；台面改用浅色原木，整体色调转暖，光线更柔和"));
}

TEST(LocalImagePlan, TextsComeFromTheFactsOrTheirDefaults) {
  ImageStudioFacts facts;
  facts.category = "鼠标";
  facts.product_name = "　";  // blank: the task's own name stands in
  ImageStudioTask task = task_with({1, 2, 0, 0, 0}, facts);
  const LocalImagePlan plan = build_local_image_plan(task, false);
  ASSERT_EQ(plan.items.size(), 7u);
  EXPECT_EQ(plan.items[0].headline, "任务名");
  EXPECT_EQ(plan.items[1].headline, "任务名 · 真实场景");
  EXPECT_EQ(plan.items[2].headline, "真实商品");
  EXPECT_EQ(plan.items[4].headline, "任务名 · 规格与使用");
  EXPECT_EQ(plan.items[4].aspect_ratio, "3:4");
  std::vector<std::string> copies;
  for (const ImageStudioPlanItem& item : plan.items) copies.push_back(item.supporting_copy);
  // The base items take the two default points in turn. The fill picks by index: 7 mod 2 = 1,
  // entry 1 counted from zero, so the last two items get the same copy.
  EXPECT_EQ(copies, (std::vector<std::string>{"真实商品", "细节清晰", "真实商品", "细节清晰", "真实商品", "细节清晰",
                                              "细节清晰"}));
  // The digital scene list; the fill takes entry 2 for the second scene image.
  EXPECT_TRUE(plan.items[6].scene.starts_with("深胡桃木桌面，右后方一台显示器")) << plan.items[6].scene;
  EXPECT_EQ(plan.items[6].visual_kind, "实拍场景");

  facts.product_name = " 无线鼠标 ";
  facts.selling_points = {"静音", "长续航", "轻巧"};
  const LocalImagePlan named = build_local_image_plan(task_with({1, 0, 2, 0, 0}, facts), false);
  EXPECT_EQ(named.items[0].headline, "无线鼠标");
  EXPECT_EQ(named.items[2].headline, "静音");
  EXPECT_EQ(named.items[6].headline, "长续航");  // index 7: selling point 7 mod 3
  EXPECT_EQ(named.items[6].supporting_copy, "长续航");
}

TEST(LocalImagePlan, RealStructureMaterialAddsAStructureDetail) {
  auto detail_angles = [](const ImageStudioTask& task) {
    std::vector<std::string> angles;
    for (const ImageStudioPlanItem& item : build_local_image_plan(task, false).items) {
      if (item.kind == "detail") angles.push_back(item.required_angle + "/" + item.visual_kind);
    }
    return angles;
  };
  ImageStudioTask task = task_with({1, 0, 0, 3, 0});
  EXPECT_EQ(detail_angles(task), (std::vector<std::string>{"detail/特写", "size/尺寸", "detail/特写"}));

  ImageStudioMaterial drawing;
  drawing.angle = "structure";
  // A structure that was merely inferred is no ground for a structure shot, so the angles stay as
  // they are without material.
  drawing.provenance = ImageStudioProvenance::kAiInferred;
  task.knowledge.materials = {drawing};
  EXPECT_EQ(detail_angles(task), (std::vector<std::string>{"detail/特写", "size/尺寸", "detail/特写"}));

  ImageStudioMaterial teardown = drawing;
  teardown.provenance = ImageStudioProvenance::kOfficial;
  task.knowledge.materials = {drawing, teardown};
  // The structure shot goes in before the size shot and brings the details to 3, the count asked
  // for, so no further close-up is filled in.
  const std::vector<std::string> with_structure = {"detail/特写", "structure/结构示意", "size/尺寸"};
  EXPECT_EQ(detail_angles(task), with_structure);

  task.knowledge.materials.clear();
  task.facts->structure = "双层内胆";
  EXPECT_EQ(detail_angles(task), with_structure);
}

TEST(LocalImagePlan, EconomyKeepsWhatTheSellersAnglesCanMake) {
  ImageStudioFacts facts;
  // Trimming, merging and leaving out the overlong name give two targets, 滚轮 and 侧键, so two of the
  // four detail items stay.
  facts.components = {" 滚轮 ", "一个名字足足有十三个字的部件名", "侧键", "滚轮"};
  ImageStudioTask task = task_with({5, 2, 2, 4, 2}, facts);
  task.source_images = {photo_at("/p/back.png", "back")};

  const LocalImagePlan full = build_local_image_plan(task, false);
  ASSERT_EQ(full.items.size(), 15u);
  const LocalImagePlan economy = build_local_image_plan(task, true);
  // Main and selling shots turn to the back, the angle of the one photo, and further mains would
  // repeat that view. Kept items retain their index, hence the gap after 6. Of 15 items 8 stay,
  // which gives the 7 in the note.
  EXPECT_EQ(outline(economy.items),
            (std::vector<std::string>{"1 main back", "2 scene lifestyle", "3 selling back", "4 detail detail",
                                      "5 detail size", "6 sku front", "8 scene lifestyle", "9 selling back"}));
  // Only the close-up aims at a named part; the size shot stays as it was.
  EXPECT_EQ(economy.items[3].visual_focus, "滚轮");
  EXPECT_EQ(economy.items[3].scene,
            "保持与实拍图完全相同的拍摄角度，只把镜头推近到滚轮，浅色台面，顶侧柔光箱斜打，纹理与接缝清晰，背景虚化");
  EXPECT_EQ(economy.items[4].scene, full.items[4].scene);
  EXPECT_EQ(economy.note,
            "省钱模式下这套图是 8 张（没有排重复机位）：本地合成路线只能围绕你的实拍角度做图，多出来的 7 "
            "张如果照排只会是同一张白底图的重复。要补 45 度、侧面、背面、顶部等多角度，请在 AI "
            "服务里切换到参考图编辑模型（效果优先）。（本地规则分镜 8 张，省钱模式下不调用策划模型，避免排出手上做不到的机位）");
}

TEST(LocalImagePlan, EconomyCloseUpTargetsComeFromPartsThenSellingPointsThenDefaults) {
  // Three close-up targets at most, so a third detail item stays.
  ImageStudioFacts facts;
  // Parts come first, then selling points until there are three: A, B, C. The size shot holds the
  // second place without using B, so the next close-up gets C.
  facts.components = {"A", "B"};
  facts.selling_points = {"C", "D", "E"};
  const LocalImagePlan named = build_local_image_plan(task_with({1, 0, 0, 3, 0}, facts), true);
  std::vector<std::string> focuses;
  for (const ImageStudioPlanItem& item : named.items) {
    if (item.kind == "detail") focuses.push_back(item.required_angle + ":" + item.visual_focus);
  }
  // A close-up takes the target of its place among the kept detail items.
  EXPECT_EQ(focuses, (std::vector<std::string>{"detail:A", "size:整体结构与比例", "detail:C"}));

  const LocalImagePlan plain = build_local_image_plan(task_with({1, 0, 0, 3, 0}), true);
  ASSERT_EQ(plain.items.size(), 7u);
  EXPECT_EQ(plain.items[3].visual_focus, "商品主体与表面材质");
  // With neither parts nor selling points the third default is used here, since the size shot
  // again takes up the second place.
  EXPECT_EQ(plain.items[6].visual_focus, "商品标识与细节");
  // Nothing dropped: the short form of the economy note.
  EXPECT_TRUE(plain.note.starts_with("省钱模式：整套图围绕你的实拍角度做，本地合成不会编造新的机位。"));
  EXPECT_TRUE(plain.note.ends_with("（本地规则分镜 7 张，省钱模式下不调用策划模型，避免排出手上做不到的机位）"));
}

}  // namespace
}  // namespace lumora::image_studio
