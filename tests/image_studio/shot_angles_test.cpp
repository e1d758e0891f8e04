/*
 * Checks how raw angle texts become keys and labels, how a task's missing angles follow from its
 * plan and photos, and how plan items are moved to angles the seller has photographed. The small
 * builders make photos and plan items with raw angle texts, so aliases are resolved inside the
 * calls under test. Refreshing and retargeting change the task in place, which is why photos and
 * plan are set first and the task is read back afterwards. The remaining tests cover the primary
 * angle, the angle list per product type and the removal of duplicates.
 */
#include "image_studio/shot_angles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumora::image_studio {
namespace {

using Texts = std::vector<std::string>;

// The default path is there because retargeting counts a photo as an extra angle only when it has
// one; cases pass nullopt or a blank text to show a photo being ignored.
ImageStudioSourceImage photo(std::string angle, std::optional<std::string> path = "/photos/p.png") {
  ImageStudioSourceImage image;
  image.angle = std::move(angle);
  image.path = std::move(path);
  image.source = "user_photo";
  return image;
}

// An empty required angle means the item asks for none: it adds nothing to the missing angles, yet
// the item can still be retargeted.
ImageStudioPlanItem item(std::uint32_t index, std::string kind, std::string required_angle = "") {
  ImageStudioPlanItem plan_item;
  plan_item.index = index;
  plan_item.kind = std::move(kind);
  plan_item.required_angle = std::move(required_angle);
  plan_item.status = "PLANNED";
  return plan_item;
}

// Keeps plan order and empty angles, so position n in the result is always the nth plan item.
Texts required_angles(const ImageStudioTask& task) {
  Texts angles;
  for (const ImageStudioPlanItem& plan_item : task.plan) angles.push_back(plan_item.required_angle);
  return angles;
}

TEST(ShotAnglesTest, AliasesMatchWholeTextsAfterTrimAndAsciiLowering) {
  // Trimming covers the ideographic space U+3000 as well as tabs, but inner characters stay: "45度"
  // is an alias, while "45 度" gives nullopt. LEFT_SIDE and right both end as "side", so the two
  // sides count as one angle.
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {" Three-Quarter ", "three_quarter"}, {"BOX", "packaging"},      {"Close_Up", "detail"},
      {"LEFT_SIDE", "side"},                {"45度", "three_quarter"}, {"\u3000right\t", "side"},
      {"Dimensions", "size"},               {"scene", "lifestyle"},    {"teardown", "structure"},
      {"top_view", "top"},                  {"top_detail", "top_detail"},
      {"left side", std::nullopt},          {"three quarter", std::nullopt},
      {"front view", std::nullopt},         {"45 度", std::nullopt},
      {"正面", std::nullopt},               {"", std::nullopt},        {"  ", std::nullopt},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(normalize_angle_key(text), key) << text;
}

TEST(ShotAnglesTest, LabelsCompareExactly) {
  // Labels do no trimming or lowering, so "Front" and " side" fall to 其它; callers need a
  // normalised key. The material kind cannot reveal an unknown key, because its fallback 整机实拍 is
  // also the kind of "front".
  const std::vector<std::tuple<std::string, std::string_view, std::string_view>> cases = {
      {"front", "正面", "整机实拍"},       {"Front", "其它", "整机实拍"},
      {"three_quarter", "45 度", "整机实拍"}, {"top_detail", "顶部细节", "局部细节"},
      {"side", "侧面", "整机实拍"},        {"size", "尺寸比例", "尺寸标注"},
      {"lifestyle", "使用场景", "使用场景"}, {"packaging", "包装清单", "包装"},
      {"structure", "内部结构", "内部结构"}, {" side", "其它", "整机实拍"},
  };
  for (const auto& [key, label, kind] : cases) {
    EXPECT_EQ(angle_label(key), label) << key;
    EXPECT_EQ(material_kind_label(key), kind) << key;
  }
}

TEST(ShotAnglesTest, MissingAnglesAreRequiredButNotCovered) {
  struct Case {
    std::vector<ImageStudioPlanItem> plan;
    std::vector<ImageStudioSourceImage> photos;
    Texts missing;
  };
  // In the first case the left photo covers "side", leaving detail and lifestyle. In the second, "
  // SIDE " is reported as "side", and "45度" stays missing although a three_quarter photo exists.
  // The result there does not follow plan order: "45度" precedes "side", as in a byte-wise sort.
  const std::vector<Case> cases = {
      {{item(1, "main", "front"), item(2, "scene", "side"), item(3, "detail", "detail"),
        item(4, "scene", "lifestyle")},
       {photo("front"), photo("left")},
       {"detail", "lifestyle"}},
      // Required angles are only trimmed and lowered, never mapped.
      {{item(1, "main", " SIDE "), item(2, "detail", "45度"), item(3, "sku", "")},
       {photo("three_quarter")},
       {"45度", "side"}},
      {{}, {photo("front")}, {}},
      // An unrecognised photo angle covers nothing.
      {{item(1, "main", "front")}, {photo("正面")}, {"front"}},
  };
  for (const Case& c : cases) {
    ImageStudioTask task;
    task.plan = c.plan;
    task.source_images = c.photos;
    // A leftover entry shows that the refresh replaces the list instead of adding to it, even when
    // the plan is empty.
    task.missing_angles = {"stale"};
    refresh_missing_angles(task);
    EXPECT_EQ(task.missing_angles, c.missing);
  }
}

TEST(ShotAnglesTest, RetargetingMovesDetailThenSellingThenSceneItems) {
  struct Case {
    std::string name;
    std::vector<ImageStudioSourceImage> photos;
    std::vector<ImageStudioPlanItem> plan;
    Texts required_after;
    Texts notes;
  };
  // An extra angle is one that has a photo with a path and that no item requires. In the first
  // case front is taken by item 1, and left and right merge into side, so one detail item moves
  // and the other stays. Notes quote the item's index, not its position: the second entry is
  // reported as 第 6 张. Angles left over once no item can take them produce no note.
  const std::vector<Case> cases = {
      {"left and right are one extra angle",
       {photo("front"), photo("left"), photo("right")},
       {item(1, "main", "front"), item(6, "detail", "detail"), item(7, "detail", "detail")},
       {"front", "side", "detail"},
       {"第 6 张改用侧面角度的真实照片"}},
      {"a photo without a path is no extra angle",
       {photo("side", std::nullopt), photo("back", " ")},
       {item(1, "detail", "detail")},
       {"detail"},
       {}},
      {"an angle some item requires is not placed again",
       {photo("side")},
       {item(1, "scene", ""), item(2, "selling", "side"), item(3, "selling", "")},
       {"", "side", ""},
       {}},
      {"the first selling item that does not require the angle",
       {photo("back")},
       {item(1, "scene", ""), item(2, "selling", ""), item(3, "selling", "")},
       {"", "back", ""},
       {"第 2 张改用背面角度的真实照片"}},
      {"scene when there is neither detail nor selling",
       {photo("top_detail")},
       {item(1, "main", "front"), item(2, "scene", "lifestyle")},
       {"front", "top_detail"},
       {"第 2 张改用顶部细节角度的真实照片"}},
      {"no detail, selling or scene item",
       {photo("side")},
       {item(1, "main", "front"), item(2, "sku", "")},
       {"front", ""},
       {}},
      // Each extra angle keeps the item it took: side is not overwritten by back.
      {"two extra angles take two items",
       {photo("side"), photo("back"), photo("front")},
       {item(1, "main", "front"), item(2, "detail", "detail"), item(3, "detail", "detail")},
       {"front", "side", "back"},
       {"第 2 张改用侧面角度的真实照片", "第 3 张改用背面角度的真实照片"}},
      {"more extra angles than items",
       {photo("side"), photo("back"), photo("top")},
       {item(1, "detail", "detail")},
       {"side"},
       {"第 1 张改用侧面角度的真实照片"}},
  };
  for (const Case& c : cases) {
    ImageStudioTask task;
    task.source_images = c.photos;
    task.plan = c.plan;
    // Must run before the angles are read below, since this call is what rewrites the plan.
    EXPECT_EQ(retarget_plan_to_source_angles(task), c.notes) << c.name;
    EXPECT_EQ(required_angles(task), c.required_after) << c.name;
  }
}

TEST(ShotAnglesTest, RepeatedRetargetingMovesNothingFurther) {
  ImageStudioTask task;
  task.source_images = {photo("front"), photo("side"), photo("back")};
  task.plan = {item(1, "main", "front"), item(2, "detail", "detail"), item(3, "detail", "detail"),
               item(4, "selling", "")};
  // Side goes to item 2 and back to item 3; the checks below rely on both moves, so the test stops
  // here if they did not happen.
  ASSERT_EQ(retarget_plan_to_source_angles(task).size(), 2u);
  const Texts after_first = required_angles(task);
  // No move is answered with nullopt rather than an empty text, and the missing angles are still
  // recomputed.
  EXPECT_EQ(retarget_and_refresh_angles(task), std::nullopt);
  EXPECT_EQ(required_angles(task), after_first);
  EXPECT_TRUE(task.missing_angles.empty());

  task.source_images.push_back(photo("top"));
  task.plan.push_back(item(5, "scene", "top_detail"));
  // Items 2 and 3 are still of kind detail but already hold photographed angles, so top passes
  // them and lands on selling item 4. The new scene item stays missing, because a top photo does
  // not cover top_detail.
  EXPECT_EQ(retarget_and_refresh_angles(task), "第 4 张改用顶部角度的真实照片");
  EXPECT_EQ(task.missing_angles, Texts{"top_detail"});
}

TEST(ShotAnglesTest, PrimaryAngleAndProductTypeAngles) {
  // Side is chosen although the back photo comes first, and left counts as side. With no photos,
  // or just a three_quarter one, the answer is front.
  EXPECT_EQ(primary_source_angle(std::vector{photo("back"), photo("left")}), "side");
  EXPECT_EQ(primary_source_angle(std::vector{photo("three_quarter")}), "front");
  EXPECT_EQ(primary_source_angle({}), "front");
  EXPECT_EQ(primary_source_angle(std::vector{photo("top_detail"), photo("Front")}), "front");

  using Angles = std::vector<std::string_view>;
  // These are compared as ordered lists, so moving an angle within a product type's list fails the
  // test as much as dropping it.
  const Angles apparel = {"front", "three_quarter", "side", "back", "detail", "lifestyle", "size"};
  const Angles consumables = {"front", "three_quarter", "back", "detail", "packaging", "lifestyle", "size"};
  const Angles fallback = {"front", "three_quarter", "side", "back", "top", "bottom", "detail", "size"};
  auto facts_with = [](std::string category, std::vector<std::string> components = {}) {
    ImageStudioFacts facts;
    facts.category = std::move(category);
    facts.components = std::move(components);
    return facts;
  };
  EXPECT_EQ(recommended_shot_angles(facts_with("纯棉T恤")), apparel);
  EXPECT_EQ(recommended_shot_angles(facts_with("速溶咖啡")), consumables);
  // Components are searched too: 背包 selects the apparel list although the category reads 咖啡.
  EXPECT_EQ(recommended_shot_angles(facts_with("咖啡", {"背包"})), apparel);
  EXPECT_EQ(recommended_shot_angles(facts_with("蓝牙耳机")), apparel);
  EXPECT_EQ(recommended_shot_angles(facts_with("无线鼠标", {"滚轮"})), fallback);
  // Word matching is case-sensitive: "t恤" and "T恤" are listed, "T-SHIRT" is not.
  EXPECT_EQ(recommended_shot_angles(facts_with("T-SHIRT")), fallback);
}

TEST(ShotAnglesTest, DedupKeepsFirstOccurrences) {
  Texts texts = {"A", "B", "A", "C", "B"};
  // The caller owns the set of seen texts; it starts empty here, so the first A, B and C all
  // survive.
  std::set<std::string, std::less<>> seen;
  drop_repeated_texts(texts, seen);
  EXPECT_EQ(texts, (Texts{"A", "B", "C"}));

  // An item's identity is its index together with its kind: the second (2, scene) goes, while (3,
  // scene) and (2, main) stay.
  std::vector<ImageStudioPlanItem> items = {item(2, "scene"), item(3, "scene"), item(2, "scene"), item(2, "main")};
  // Marks the later duplicate, so the empty purpose checked at the end proves that the earlier
  // item was kept. It also shows that a differing purpose does not make an item distinct.
  items[2].purpose = "second";
  PlanItemKeys keys;
  dedup_plan_items(items, keys);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].index, 3u);
  EXPECT_EQ(items[2].kind, "main");
  EXPECT_TRUE(items[0].purpose.empty());
}

}  // namespace
}  // namespace lumora::image_studio
