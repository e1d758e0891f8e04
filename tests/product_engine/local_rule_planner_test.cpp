// The local rule planner: every fixed text of the five plans as golden JSON
// for an empty analysis and a rich one, then the rules that choose between
// texts (presets, trimming, placeholders, unknown facts).
#include "product_engine/local_rule_planner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "support/file_probe.h"

namespace lumora::product_engine {
namespace {

using Texts = std::vector<std::string>;

// The five plans in the order the planner builds them, as one JSON text.
std::string plans_text(const ProductAnalysisResult& r) {
  // The outer object is joined by hand, which fixes the order of the plans whatever order the
  // record declares them in. The closing newline is part of the text compared with the golden
  // file.
  return "{\"strategy\":" + json::to_text(r.strategy) + ",\"visual_style\":" + json::to_text(r.visual_style) +
         ",\"homepage\":" + json::to_text(r.homepage) + ",\"detail_page\":" + json::to_text(r.detail_page) +
         ",\"image_plan\":" + json::to_text(r.image_plan) + "}\n";
}

// The data directory comes from a macro set by the build, so the test does not depend on the
// working directory.
std::filesystem::path golden(std::string_view name) {
  return std::filesystem::path(LUMORA_TEST_DATA_DIR) / "product_engine" / "golden" / name;
}

// Chosen to make the rules visible in the golden text. Several fields have spaces around them, so
// the output shows where they are trimmed, and five selling points exceed the cuts at three and
// two. The single unknown fact gives a count to print.
ProductAnalysisResult rich_facts() {
  ProductAnalysisResult r;
  // Starts with the ideographic space and ends with an ASCII one, so trimming has to handle both
  // kinds.
  r.product_name = "\u3000露营保温壶 ";
  r.category = "户外用品";
  r.function = " 保温 24 小时 ";
  r.usage = " 露营时冲泡热饮 ";
  r.target_customer = " 露营爱好者 ";
  r.material = "316 不锈钢";
  r.selling_points = {"24 小时保温", "一键倒水", "防漏设计", "轻量 600g", "磨砂防滑"};
  r.risk_points = {"勿用于碳酸饮料", "勿放入微波炉"};
  r.unknown_facts = {"brand"};
  return r;
}

// The golden files hold the complete plans; the checks after them name the single values that
// matter most, so a failure there is easier to read than a whole-file difference.
TEST(LocalRulePlanner, EveryFixedTextOfAnEmptyAndARichAnalysis) {
  const ProductAnalysisResult empty = apply_local_rule_plans(ProductAnalysisResult{});
  lumora::testing::expect_golden_file(golden("plans_empty.json"), plans_text(empty));
  const ProductAnalysisResult rich = apply_local_rule_plans(rich_facts());
  lumora::testing::expect_golden_file(golden("plans_rich.json"), plans_text(rich));

  // The placeholders of the empty analysis, spelled out.
  EXPECT_EQ(empty.strategy.product_positioning, "该商品：核心功能待确认，重点突出真实功能和使用场景");
  EXPECT_EQ(empty.homepage.first_screen_visual_strategy, "简约风；白底或浅场景，产品轮廓清楚，文字使用本地排版");
  EXPECT_EQ(empty.homepage.main_selling_point, "只展示已确认的商品事实");
  // One empty string, not an empty list: these modules wrap a field as a single entry even when it
  // has no text. Module 5 below has a true empty list.
  EXPECT_EQ(empty.detail_page.modules[2].text_suggestions, Texts{""});
  EXPECT_EQ(empty.detail_page.modules[4].text_suggestions, Texts{""});
  EXPECT_TRUE(empty.detail_page.modules[5].text_suggestions.empty());
  EXPECT_EQ(empty.image_plan[0].description, "该商品真实正面或三分之四角主图");
  // Selling points cut per place: all, three, two.
  EXPECT_EQ(rich.strategy.selling_point_priority.size(), 5u);
  EXPECT_EQ(rich.detail_page.modules[3].selling_points.size(), 5u);
  EXPECT_EQ(rich.homepage.sections[1].text_suggestions, (Texts{"24 小时保温", "一键倒水", "防漏设计"}));
  EXPECT_EQ(rich.image_plan[1].text_overlay, (Texts{"24 小时保温", "一键倒水"}));
  // The number in the note is the size of the unknown list, here just "brand".
  EXPECT_EQ(rich.strategy.confidence_note, "仍有 1 项事实待确认，建议先补齐再生成正式素材");
}

// Category and function both count, and the first group with a match wins. 智能户外灯 fits technology
// and outdoor and gets 科技风; 骑行 with 生活 fits outdoor and home and gets 户外风. Moving a group
// therefore changes results. No match gives 简约风.
TEST(LocalRulePlanner, VisualStylePresetByFirstMatchingGroup) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"智能户外灯", "", "科技风"}, {"露营桌", "", "户外风"},   {"", "厨房收纳", "家居风"},
      {"配件", "无线充电", "科技风"}, {"", "", "简约风"},        {"文具", "书写", "简约风"},
      {"骑行", "生活", "户外风"},
  };
  for (const auto& [category, function, style] : cases) {
    ProductAnalysisResult r;
    r.category = category;
    r.function = function;
    const VisualStylePlan plan = choose_visual_style_preset(r);
    EXPECT_EQ(plan.style, style) << category << " / " << function;
    // Holds for each preset and for the fallback style alike.
    EXPECT_EQ(plan.scene_suggestions.size(), 2u);
  }
}

// The same blank facts are read in two ways: sentences trim them and fall back to a placeholder,
// while some text lists take them as they stand. The record itself must not be trimmed along the
// way.
TEST(LocalRulePlanner, TrimmedAndUntrimmedReadsOfTheSameFacts) {
  ProductAnalysisResult r;
  r.product_name = " \u3000";
  r.usage = " ";
  r.selling_points = {"轻"};
  const ProductAnalysisResult planned = apply_local_rule_plans(r);
  // Compares a byte prefix. Its length is taken from the string itself, because each of these
  // characters takes three bytes in UTF-8.
  EXPECT_EQ(planned.strategy.product_positioning.substr(0, std::string("该商品").size()), "该商品");
  EXPECT_EQ(planned.strategy.customer_problem, "客户需要判断 该商品 是否能解决当前使用需求");
  // The usage is passed on untrimmed, so its single space appears here and in the detail page
  // module below.
  EXPECT_EQ(planned.homepage.sections[2].text_suggestions, Texts{" "});
  EXPECT_EQ(planned.detail_page.modules[2].text_suggestions, Texts{" "});
  // With fewer selling points than the cut allows, the list is just shorter; nothing is padded.
  EXPECT_EQ(planned.homepage.sections[1].text_suggestions, Texts{"轻"});
  EXPECT_EQ(planned.image_plan[1].text_overlay, Texts{"轻"});
  EXPECT_EQ(planned.homepage.sections[4].text_suggestions, Texts{"仅使用已确认资料"});
  EXPECT_EQ(planned.strategy.commerce_strategy, "先用首屏价值建立兴趣，再用功能、场景、参数和信任证据推动转化");

  // Six images always; only images 3 to 6 wait for facts.
  ASSERT_EQ(planned.image_plan.size(), 6u);
  for (std::uint32_t i = 0; i < 6; ++i) {
    // Image numbers count from 1 while the index counts from 0, so `i >= 2` marks numbers 3 and
    // up.
    EXPECT_EQ(planned.image_plan[i].image_number, i + 1);
    EXPECT_EQ(planned.image_plan[i].required_confirmation, i >= 2);
  }

  // Planning again replaces the plans and gives the same ones; nothing but
  // the plans changes.
  ProductAnalysisResult stale = planned;
  // Damages one plan by removing an entry and another by changing a text. Equality afterwards
  // shows that lists are rebuilt, not appended to or patched.
  stale.homepage.sections.pop_back();
  stale.image_plan[0].purpose = "旧";
  EXPECT_EQ(apply_local_rule_plans(stale), planned);
  // Resetting the five plans must give back the input record exactly. A sixth planned member would
  // have to be reset here too.
  ProductAnalysisResult unplanned = planned;
  unplanned.homepage = {};
  unplanned.detail_page = {};
  unplanned.image_plan = {};
  unplanned.strategy = {};
  unplanned.visual_style = {};
  // Checked by itself first, because the blank name is the value most easily lost to trimming.
  EXPECT_EQ(unplanned.product_name, r.product_name);
  EXPECT_EQ(unplanned, r);
}

}  // namespace
}  // namespace lumora::product_engine
