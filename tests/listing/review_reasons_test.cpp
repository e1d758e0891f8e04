/*
 * Runs the cleanup filters, the duplicate remover, the warning classifier and the slug maker
 * against fixed inputs and exact outputs. The functions that edit a list do so in place, so the
 * tests hand them a copy or a local list and compare what is left. The inputs sit close to each
 * matching boundary, so a wider or narrower match changes a result.
 */
#include "listing/review_reasons.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumora::listing {
namespace {

using product_engine::RepairFailureKind;
using Texts = std::vector<std::string>;

TEST(ReviewReasonsTest, EachFilterRemovesOnlyItsOwnFamily) {
  // Near misses matter here. The reference filter drops entry 0 but keeps entry 1, where similar
  // words stand later in the text. The image stage filter drops entry 6 with the full-width colon
  // and keeps entry 7 with the ASCII one. The generation failure filter takes entries 2 to 5, the
  // quality reminder included.
  const Texts reasons = {
      "多角度参考图未放行：没有候选",
      "候选：多角度参考图不足",
      "单图调整后有 2 项电商素材质检提醒，请在发布前人工确认",
      "请检查生图模型配置",
      "有 1 张图片生成失败，已保留具体错误",
      "视觉/生图 API 未配置",
      "图片阶段：有 1 张生成失败",
      "图片阶段:有 1 张生成失败",
      "商品名称待确认",
  };
  struct FilterCase {
    std::function<void(Texts&)> filter;
    Texts kept;
  };
  const std::vector<FilterCase> cases = {
      {drop_reference_reasons, {reasons[1], reasons[2], reasons[3], reasons[4], reasons[5], reasons[6], reasons[7], reasons[8]}},
      {drop_quality_reminder_reasons, {reasons[0], reasons[1], reasons[3], reasons[4], reasons[5], reasons[6], reasons[7], reasons[8]}},
      {drop_generation_failure_reasons, {reasons[0], reasons[1], reasons[6], reasons[7], reasons[8]}},
      {drop_image_stage_reasons, {reasons[0], reasons[1], reasons[2], reasons[3], reasons[4], reasons[5], reasons[7], reasons[8]}},
  };
  for (const FilterCase& c : cases) {
    // A fresh copy for each filter, since the call edits its argument and the next case needs all
    // nine entries.
    Texts list = reasons;
    c.filter(list);
    EXPECT_EQ(list, c.kept);
    Texts empty;
    c.filter(empty);
    EXPECT_TRUE(empty.empty());
  }
}

TEST(ReviewReasonsTest, DedupTextsRemovesOnlyAdjacentRepeats) {
  Texts texts = {"a", "a", "b", "a"};
  dedup_texts(texts);
  EXPECT_EQ(texts, (Texts{"a", "b", "a"}));
}

TEST(ReviewReasonsTest, ClassificationFollowsKindOrderNotTextOrder) {
  // A kind checked earlier wins wherever its word stands: 悬浮 and 背景杂乱 give kBackgroundOnly in
  // either order, and 结构不对 in the second warning beats 文字乱码 in the first.
  const std::vector<std::pair<Texts, RepairFailureKind>> cases = {
      {{}, RepairFailureKind::kUnknown},
      {{"画面很好看"}, RepairFailureKind::kUnknown},
      {{"颜色偏差，logo 模糊"}, RepairFailureKind::kColorChanged},
      {{"悬浮", "背景杂乱"}, RepairFailureKind::kBackgroundOnly},
      {{"背景杂乱", "悬浮"}, RepairFailureKind::kBackgroundOnly},
      {{"Logo 错误"}, RepairFailureKind::kLogoWrong},
      {{"missing OutputPath"}, RepairFailureKind::kOutputFile},
      {{"文件无法读取"}, RepairFailureKind::kOutputFile},
      {{"层次"}, RepairFailureKind::kComposition},
      {{"版式"}, RepairFailureKind::kComposition},
      {{"版式", "排版拥挤"}, RepairFailureKind::kTextOrLayout},
      {{"TEXTURE too smooth"}, RepairFailureKind::kTextOrLayout},
      {{"文字乱码", "结构不对"}, RepairFailureKind::kIdentityChanged},
      {{"not the SAME PRODUCT"}, RepairFailureKind::kIdentityChanged},
      {{"same  product"}, RepairFailureKind::kUnknown},
      {{"ＬＯＧＯ"}, RepairFailureKind::kUnknown},  // full-width letters are not folded
      {{"same", "product"}, RepairFailureKind::kUnknown},  // joined by a line feed, not a space
      {{"接触阴影不足"}, RepairFailureKind::kFloating},
  };
  for (const auto& [warnings, kind] : cases) {
    EXPECT_EQ(classify_quality_issue(warnings), kind) << (warnings.empty() ? "" : warnings.front());
  }
}

TEST(ReviewReasonsTest, SlugHasOneAsciiCharacterPerCharacter) {
  // The count is per character, not per UTF-8 byte: 草稿1 has seven bytes and gives "__1". Slugs
  // aren't unique, as "a.b" and "a_b" both give "a_b".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"draft-AZ09", "draft-AZ09"}, {"a.b", "a_b"}, {"a_b", "a_b"}, {"a b/c\\d:e", "a_b_c_d_e"},
      {"草稿1", "__1"}, {"", ""}, {"..", "__"},
  };
  for (const auto& [id, slug] : cases) EXPECT_EQ(slugify_ascii(id), slug) << id;
}

}  // namespace
}  // namespace lumora::listing
