/*
 * Checks which repair is chosen for a listing image that failed its quality gate, by running
 * decide_automatic_repair on JSON items and reading back what it wrote into them. The tests build
 * an item with failed_item, adjust a few keys, make one call and then inspect both the returned
 * outcome and the edited item through at and versions_of. Because the call edits its argument in
 * place, table-driven tests build a fresh item for each row. The fixture pins the clock for the
 * whole test, so timestamps in the repair history can be compared exactly.
 */
#include "listing_images/automatic_repair_decision.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json/json.h"
#include "common/time_text.h"

namespace lumora::listing_images {
namespace {

constexpr const char* kSourceRef = "asset://listing-assets/photos/p.png";
// Expected as failureReason when the warnings yield no usable text, so the field is filled in even
// then.
constexpr const char* kNoReason = "质量检查未提供可安全修复的原因";
// Expected as automaticRepairReason once the stored count is 2 or more; failureReason is a
// separate field.
constexpr const char* kLimitReached = "已达到最多两次自动修复上限";
constexpr const char* kTextRepair = "中文或版式错误，只使用本地确定性排版重做文字层";

// Builds an item as it stands after a failed check. The route is already SOURCE_COMPOSITE here, so
// a test about the route being changed or kept must first set another one. Passing false for
// with_source leaves sourceRef absent rather than null.
json::Object failed_item(const std::vector<std::string>& warnings, bool with_source = true) {
  // The iterator-range constructor turns each string into one JSON string value, so an empty
  // vector gives an empty array, not an absent key.
  json::Array texts(warnings.begin(), warnings.end());
  json::Value item = json::Value::object({
      {"kind", "main"},
      {"index", 1},
      {"status", "QUALITY_FAILED"},
      {"qualityGate", "FAILED"},
      {"qualityChecks", json::Value::object({{"sameProduct", false}})},
      {"qualityWarnings", json::Value(std::move(texts))},
      {"outputPath", "/assets/generated/d/main-01.png"},
      {"generationRoute", "SOURCE_COMPOSITE"},
      {"error", "old"},
  });
  if (with_source) item["sourceRef"] = json::Value(kSourceRef);
  return item.as_object();
}

// Returns a marker string for an absent key, which lets a test tell "absent" from "present but
// null". The result refers into the item, so it must be copied if the item is going to change
// before it is used.
const json::Value& at(const json::Object& item, std::string_view key) {
  // Static because the function returns a reference, which has to outlive the call.
  static const json::Value missing = json::Value("<missing>");
  const auto found = item.find(key);
  return found == item.end() ? missing : found->second;
}

// Counts stored versions. An absent key and a value that is not an array both give 0, so a zero
// alone does not show which of these was found.
std::size_t versions_of(const json::Object& item) {
  const json::Value& versions = at(item, "previousVersions");
  return versions.is_array() ? versions.size() : 0;
}

class AutomaticRepairDecision : public ::testing::Test {
 protected:
  // sys_days counts in UTC, so this is 05:00 UTC on 4 March 2026, which the history writes as
  // 2026-03-04T05:00:00.000Z.
  FixedClock clock_{std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5}};
  // Must stay below clock_: members are built in declaration order and destroyed in reverse, so
  // the override ends while the clock it was given still exists.
  ScopedClockOverride override_{clock_};
};

// Pins the action for single warning texts. The items have a photo and no earlier repairs, so
// neither a missing source nor the limit can influence the result.
TEST_F(AutomaticRepairDecision, EachGateTextAloneOnAnItemWithItsPhoto) {
  struct Case {
    std::string text;
    std::string action;
    RepairOutcome outcome;
  };
  const Case cases[] = {
      {"生成图与原始商品身份或外观不一致", "SWITCH_TO_SOURCE_COMPOSITE", RepairOutcome::kRegenerate},
      {"商品与背景的光源方向或色温不一致", "REGENERATE_BACKGROUND_ONLY", RepairOutcome::kRegenerate},
      {"商品融合层没有通过接地、接触阴影、光线与材质检查", "RECOMPOSE_SHADOW", RepairOutcome::kRepairLocally},
      {"画面层次、主体落地或场景关系不合格", "RECOMPOSE_SHADOW", RepairOutcome::kRepairLocally},
      {"商品仍有悬浮感，未自然落在台面", "RECOMPOSE_SHADOW", RepairOutcome::kRepairLocally},
      {"底部接触阴影与商品轮廓不自然", "RECOMPOSE_SHADOW", RepairOutcome::kRepairLocally},
      {"画面出现额外文字、伪字符或乱码", "RETYPESSET_LOCALLY", RepairOutcome::kRepairLocally},
      {"本地文字存在可读性、截断或溢出风险", "RETYPESSET_LOCALLY", RepairOutcome::kRepairLocally},
      {"本地尺寸、曝光、清晰度或构图质检未通过", "SWITCH_COMMERCE_TEMPLATE", RepairOutcome::kRegenerate},
      {"图片没有完成本张分镜目标", "STOP", RepairOutcome::kStopped},
      {"商品材质反射与环境融合不足", "STOP", RepairOutcome::kStopped},
      {"商品融合未达到商业摄影门槛，样片必须保持阻断", "STOP", RepairOutcome::kStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    json::Object item = failed_item({c.text});
    EXPECT_EQ(decide_automatic_repair(item), c.outcome);
    EXPECT_EQ(at(item, "automaticRepairAction"), json::Value(c.action));
    EXPECT_EQ(at(item, "failureReason"), json::Value(c.text));
    // A stop is not an attempt: it stores no version and leaves the counter absent, whereas both
    // kinds of repair store one version and set the counter to 1.
    const bool stopped = c.outcome == RepairOutcome::kStopped;
    EXPECT_EQ(versions_of(item), stopped ? 0U : 1U);
    EXPECT_EQ(at(item, "automaticRepairCount"), stopped ? json::Value("<missing>") : json::Value(1));
    // Regeneration puts the item back in the queue and drops the old verdict. A local repair
    // leaves status and gate as failed, since this call only decides and the repaired image has
    // yet to be judged.
    const bool regenerate = c.outcome == RepairOutcome::kRegenerate;
    EXPECT_EQ(at(item, "status"), json::Value(regenerate ? "READY_TO_GENERATE" : "QUALITY_FAILED"));
    EXPECT_EQ(at(item, "qualityGate"), regenerate ? json::Value("<missing>") : json::Value("FAILED"));
  }
}

TEST_F(AutomaticRepairDecision, SwitchToSourceCompositeRecordsEverything) {
  json::Object item = failed_item({"生成图与原始商品身份或外观不一致"});
  // These three values differ from what the switch writes; with the defaults of failed_item, an
  // untouched route would pass unnoticed.
  item["generationRoute"] = json::Value("REFERENCE_EDIT_UNCONTROLLED");
  item["renderStrategy"] = json::Value("CONTROLLED_REFERENCE_EDIT");
  item["preserveSourcePixels"] = json::Value(false);
  // Asserts rather than expects, because the lines below take the last stored version, which would
  // be invalid on an empty or absent list.
  ASSERT_EQ(decide_automatic_repair(item), RepairOutcome::kRegenerate);
  const std::string reason = "商品身份或结构发生变化，停止重绘商品并切换为原商品像素合成";
  EXPECT_EQ(at(item, "automaticRepairReason"), json::Value(reason));
  EXPECT_EQ(at(item, "generationRoute"), json::Value("SOURCE_COMPOSITE"));
  EXPECT_EQ(at(item, "renderStrategy"), json::Value("SOURCE_COMPOSITE"));
  EXPECT_EQ(at(item, "preserveSourcePixels"), json::Value(true));
  EXPECT_EQ(at(item, "status"), json::Value("READY_TO_GENERATE"));
  // The key has to remain with a null value: for an erased key, at would return its marker string,
  // which is not null.
  EXPECT_TRUE(at(item, "error").is_null());
  EXPECT_FALSE(item.contains("qualityGate"));
  EXPECT_FALSE(item.contains("qualityChecks"));
  // Comparing the serialised list checks the number of entries as well as their fields. The route
  // recorded is the one switched to, not the one that failed.
  EXPECT_EQ(json::to_text(at(item, "automaticRepairHistory")),
            json::to_text(json::Value::array({json::Value::object({
                {"attempt", 1},
                {"action", "SWITCH_TO_SOURCE_COMPOSITE"},
                {"reason", reason},
                {"failureReason", "生成图与原始商品身份或外观不一致"},
                {"generationRoute", "SOURCE_COMPOSITE"},
                {"createdAt", "2026-03-04T05:00:00.000Z"},
            })})));
  // The version holds the failed image as it was, labelled with the reason.
  const json::Value& version = at(item, "previousVersions").as_array().back();
  EXPECT_EQ(*version.find("instruction"), json::Value(reason));
  EXPECT_EQ(*version.find("qualityGate"), json::Value("FAILED"));
  // The old strategy shows that the snapshot holds the values from before the switch, although the
  // item itself now says SOURCE_COMPOSITE.
  EXPECT_EQ(*version.find("renderStrategy"), json::Value("CONTROLLED_REFERENCE_EDIT"));
  EXPECT_EQ(*version.find("outputPath"), json::Value("/assets/generated/d/main-01.png"));
  // Versions do not nest: a copy that carried its own list would make the item grow with each
  // repair.
  EXPECT_EQ(version.find("previousVersions"), nullptr);
}

TEST_F(AutomaticRepairDecision, RepairsThatNeedThePhotoStopWithoutOne) {
  const char* texts[] = {"生成图与原始商品身份或外观不一致", "商品颜色有色差", "商品与背景的光源方向或色温不一致",
                         "商品仍有悬浮感，未自然落在台面", "构图不合格"};
  // Four ways to have no usable photo: no key, only blanks including the full-width space U+3000,
  // null, and a number. The first is a marker that the loop turns into an absent key.
  const json::Value sources[] = {json::Value("<none>"), json::Value(" \u3000"), json::Value(), json::Value(3)};
  for (const char* text : texts) {
    for (const json::Value& source : sources) {
      SCOPED_TRACE(std::string(text) + " / " + json::to_text(source));
      json::Object item = failed_item({text}, false);
      if (source != json::Value("<none>")) item["sourceRef"] = source;
      // One repair used is still under the limit of two, so the stop can only come from the
      // missing photo.
      item["automaticRepairCount"] = json::Value(1);
      item["generationRoute"] = json::Value("BACKGROUND_GENERATION");
      const json::Object before = item;
      EXPECT_EQ(decide_automatic_repair(item), RepairOutcome::kStopped);
      EXPECT_EQ(at(item, "automaticRepairAction"), json::Value("STOP"));
      EXPECT_EQ(at(item, "automaticRepairReason"), json::Value(kMissingSourcePhotoReason));
      EXPECT_EQ(at(item, "failureReason"), json::Value(text));
      // Nothing else changed.
      for (std::string_view key : {"automaticRepairAction", "automaticRepairReason", "failureReason"}) item.erase(std::string(key));
      // With the three written keys removed, whole-object equality also proves that the count is
      // still 1, the route is kept and no version or history entry was added.
      EXPECT_EQ(item, before);
    }
  }
}

// The item has no photo, yet the result is a rejection and not the missing-photo stop. The route
// still moves to SOURCE_COMPOSITE, while no attempt is counted.
TEST_F(AutomaticRepairDecision, CapitalLogoIsRejectedWithoutAVersion) {
  json::Object item = failed_item({"画面中的 LOGO 印刷错误"}, false);
  item["generationRoute"] = json::Value("BACKGROUND_GENERATION");
  EXPECT_EQ(decide_automatic_repair(item), RepairOutcome::kRejected);
  EXPECT_EQ(at(item, "automaticRepairAction"), json::Value("REJECT_RESULT"));
  EXPECT_EQ(at(item, "status"), json::Value("QUALITY_FAILED"));
  EXPECT_EQ(at(item, "generationRoute"), json::Value("SOURCE_COMPOSITE"));
  EXPECT_EQ(versions_of(item), 0U);
  EXPECT_FALSE(item.contains("automaticRepairCount"));
  EXPECT_FALSE(item.contains("automaticRepairHistory"));
}

TEST_F(AutomaticRepairDecision, RepairCountReadsOnlyIntegersAndStopsAtTwo) {
  struct Case {
    json::Value count;
    json::Value after;  // "automaticRepairCount" afterwards
    RepairOutcome outcome;
  };
  // A string, the floating-point 1.0 and a negative number all count as zero repairs, so the new
  // count is 1; adding one to -1 would have given 0. An integer 1 becomes 2 and is the last repair
  // allowed. From 2 upwards the decision stops and the stored number is left as it was.
  const Case cases[] = {
      {json::Value("1"), json::Value(1), RepairOutcome::kRepairLocally},
      {json::Value(1.0), json::Value(1), RepairOutcome::kRepairLocally},
      {json::Value(-1), json::Value(1), RepairOutcome::kRepairLocally},
      {json::Value(1), json::Value(2), RepairOutcome::kRepairLocally},
      {json::Value(2), json::Value(2), RepairOutcome::kStopped},
      {json::Value(300), json::Value(300), RepairOutcome::kStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::to_text(c.count));
    json::Object item = failed_item({"商品仍有悬浮感，未自然落在台面"});
    item["automaticRepairCount"] = c.count;
    item["generationRoute"] = json::Value("BACKGROUND_GENERATION");
    EXPECT_EQ(decide_automatic_repair(item), c.outcome);
    EXPECT_EQ(at(item, "automaticRepairCount"), c.after);
    if (c.outcome != RepairOutcome::kStopped) continue;
    EXPECT_EQ(at(item, "automaticRepairReason"), json::Value(kLimitReached));
    EXPECT_EQ(at(item, "automaticRepairAction"), json::Value("STOP"));
    // The limit keeps the route the image was made on.
    EXPECT_EQ(at(item, "generationRoute"), json::Value("BACKGROUND_GENERATION"));
    EXPECT_EQ(versions_of(item), 0U);
    EXPECT_FALSE(item.contains("automaticRepairHistory"));
  }
}

TEST_F(AutomaticRepairDecision, FailureTextsDecideTheKindInOrder) {
  struct Case {
    json::Value warnings;
    std::string reason;
    std::string action;
    RepairOutcome outcome;
  };
  // The reason joins the string warnings in their given order with a full-width semicolon, even
  // when a later text decides the action. Entries that are not strings are skipped, so 7 beside
  // one text yields just that text, and a bare string in place of the list counts as no warnings.
  const Case cases[] = {
      // Colour comes before composition, whatever the order of the texts.
      {json::Value::array({"构图失衡", "颜色偏暖"}), "构图失衡；颜色偏暖", "RESTORE_SOURCE_LAYER",
       RepairOutcome::kRepairLocally},
      {json::Value::array({}), kNoReason, "STOP", RepairOutcome::kStopped},
      {json::Value("颜色偏暖"), kNoReason, "STOP", RepairOutcome::kStopped},
      {json::Value::array({7, nullptr}), kNoReason, "STOP", RepairOutcome::kStopped},
      {json::Value::array({7, "背景杂乱"}), "背景杂乱", "REGENERATE_BACKGROUND_ONLY", RepairOutcome::kRegenerate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The item still carries sameProduct as false, so the rows without usable texts show that a
    // failed check alone does not select a repair.
    json::Object item = failed_item({});
    item["qualityWarnings"] = c.warnings;
    EXPECT_EQ(decide_automatic_repair(item), c.outcome);
    EXPECT_EQ(at(item, "failureReason"), json::Value(c.reason));
    EXPECT_EQ(at(item, "automaticRepairAction"), json::Value(c.action));
  }
  json::Object without = failed_item({});
  without.erase("qualityWarnings");
  EXPECT_EQ(decide_automatic_repair(without), RepairOutcome::kStopped);
  EXPECT_EQ(at(without, "failureReason"), json::Value(kNoReason));
}

// A text repair redraws nothing: the image keeps the route it was made on,
// so a model-drawn image never claims to be a composite of the seller's
// pixels, and the history records that kept route.
TEST_F(AutomaticRepairDecision, RetypesettingKeepsTheRouteOfTheImage) {
  struct Case {
    std::string name;
    std::function<void(json::Object&)> prepare;
    // Separate from the recorded value because the history can fall back to the strategy while the
    // item's own route stays absent.
    json::Value route_after;  // "generationRoute" of the item afterwards
    json::Value recorded;     // "generationRoute" of the history entry
  };
  const Case cases[] = {
      {"model generated", [](auto& i) { i["generationRoute"] = json::Value("MODEL_GENERATED"); },
       json::Value("MODEL_GENERATED"), json::Value("MODEL_GENERATED")},
      {"uncontrolled edit", [](auto& i) { i["generationRoute"] = json::Value("REFERENCE_EDIT_UNCONTROLLED"); },
       json::Value("REFERENCE_EDIT_UNCONTROLLED"), json::Value("REFERENCE_EDIT_UNCONTROLLED")},
      {"strategy only",
       [](auto& i) {
         // failed_item sets a route, so it has to be erased before the strategy can be used for
         // the history.
         i.erase("generationRoute");
         i["renderStrategy"] = json::Value("MODEL_GENERATED");
       },
       json::Value("<missing>"), json::Value("MODEL_GENERATED")},
      // The strategy is read only when the route key is absent.
      {"null route beside a strategy",
       [](auto& i) {
         i["generationRoute"] = json::Value();
         i["renderStrategy"] = json::Value("CONTROLLED_REFERENCE_EDIT");
       },
       json::Value(), json::Value()},
      {"no route at all", [](auto& i) { i.erase("generationRoute"); }, json::Value("<missing>"), json::Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built without a photo: redoing the text layer must work where the repairs based on the
    // source would stop.
    json::Object item = failed_item({"画面出现额外文字、伪字符或乱码"}, false);
    c.prepare(item);
    // Taken as a copy, since a reference from at would follow whatever the call does to the item
    // and the later comparison could prove nothing.
    const json::Value strategy_before = at(item, "renderStrategy");
    EXPECT_EQ(decide_automatic_repair(item), RepairOutcome::kRepairLocally);
    EXPECT_EQ(at(item, "automaticRepairAction"), json::Value("RETYPESSET_LOCALLY"));
    EXPECT_EQ(at(item, "automaticRepairReason"), json::Value(kTextRepair));
    EXPECT_EQ(at(item, "generationRoute"), c.route_after);
    EXPECT_EQ(at(item, "renderStrategy"), strategy_before);
    EXPECT_FALSE(item.contains("preserveSourcePixels"));
    EXPECT_EQ(at(item, "automaticRepairCount"), json::Value(1));
    EXPECT_EQ(versions_of(item), 1U);
    const json::Value& entry = at(item, "automaticRepairHistory").as_array().back();
    // The dereference needs the key to exist, so an unknown route is recorded as an explicit null
    // and not left out.
    EXPECT_EQ(*entry.find("generationRoute"), c.recorded);
    EXPECT_EQ(*entry.find("action"), json::Value("RETYPESSET_LOCALLY"));
  }
  // Texts that name nothing repairable keep the route too.
  json::Object unknown = failed_item({"图片没有完成本张分镜目标"});
  unknown["generationRoute"] = json::Value("BACKGROUND_GENERATION");
  EXPECT_EQ(decide_automatic_repair(unknown), RepairOutcome::kStopped);
  EXPECT_EQ(at(unknown, "generationRoute"), json::Value("BACKGROUND_GENERATION"));
}

// Starting from v0 to v9, the new snapshot makes eleven, so v0 is dropped, v1 becomes the oldest
// and the newest sits at the back.
TEST_F(AutomaticRepairDecision, VersionsStayAtTenAndOtherListsAreLeftAlone) {
  json::Object item = failed_item({"商品仍有悬浮感，未自然落在台面"});
  json::Array versions;
  for (int i = 0; i < 10; ++i) versions.push_back(json::Value::object({{"instruction", "v" + std::to_string(i)}}));
  item["previousVersions"] = json::Value(versions);
  EXPECT_EQ(decide_automatic_repair(item), RepairOutcome::kRepairLocally);
  const json::Array& kept = at(item, "previousVersions").as_array();
  ASSERT_EQ(kept.size(), 10U);
  EXPECT_EQ(*kept.front().find("instruction"), json::Value("v1"));
  EXPECT_EQ(*kept.back().find("instruction"), json::Value("商品存在悬浮感，只重新计算落位与接触阴影"));

  json::Object odd = failed_item({"商品仍有悬浮感，未自然落在台面"});
  // A string and an object stand where lists belong. The repair goes ahead and is counted, but
  // neither value is replaced or appended to, so existing data is not overwritten.
  odd["previousVersions"] = json::Value("broken");
  odd["automaticRepairHistory"] = json::Value::object({});
  EXPECT_EQ(decide_automatic_repair(odd), RepairOutcome::kRepairLocally);
  EXPECT_EQ(at(odd, "previousVersions"), json::Value("broken"));
  EXPECT_EQ(at(odd, "automaticRepairHistory"), json::Value::object({}));
  EXPECT_EQ(at(odd, "automaticRepairCount"), json::Value(1));
}

TEST_F(AutomaticRepairDecision, CompositionRepairWalksTheTemplateCycle) {
  // Four names form a ring, with detail_assurance leading back to hero_minimal. Anything outside
  // it starts at hero_minimal: an unlisted name, a number or an absent key. Matching is
  // case-sensitive, since HERO_MINIMAL would otherwise give feature_focus.
  const std::pair<json::Value, std::string> cases[] = {
      {json::Value("hero_minimal"), "feature_focus"},
      {json::Value("feature_focus"), "detail_opening"},
      {json::Value("detail_opening"), "detail_assurance"},
      {json::Value("detail_assurance"), "hero_minimal"},
      {json::Value("hero_bottom"), "hero_minimal"},
      {json::Value("HERO_MINIMAL"), "hero_minimal"},
      {json::Value(4), "hero_minimal"},
      {json::Value("<none>"), "hero_minimal"},
  };
  for (const auto& [current, next] : cases) {
    SCOPED_TRACE(json::to_text(current));
    json::Object item = failed_item({"构图不够商业"});
    if (current != json::Value("<none>")) item["layoutTemplate"] = current;
    EXPECT_EQ(decide_automatic_repair(item), RepairOutcome::kRegenerate);
    EXPECT_EQ(at(item, "layoutTemplate"), json::Value(next));
    EXPECT_EQ(at(item, "renderStrategy"), json::Value("SOURCE_COMPOSITE"));
  }
}

TEST_F(AutomaticRepairDecision, BackgroundRepairRewritesTheTrimmedPrompt) {
  // Begins with its own full stop and follows the trimmed prompt directly, so trailing blanks left
  // in place would show up in front of it.
  const std::string suffix = "。自动修复：只重新生成背景，保留原商品像素、Logo、颜色、结构和本地中文排版。";
  // Outer blanks are removed from a real prompt. An absent, null or blank-only one, including
  // U+3000, is replaced by a default text before the suffix is added.
  const std::pair<json::Value, std::string> cases[] = {
      {json::Value("  浅色木纹桌面，柔和窗光  "), "浅色木纹桌面，柔和窗光" + suffix},
      {json::Value("<none>"), "生成无字商业摄影背景" + suffix},
      {json::Value(" \u3000 "), "生成无字商业摄影背景" + suffix},
      {json::Value(), "生成无字商业摄影背景" + suffix},
  };
  for (const auto& [prompt, rewritten] : cases) {
    SCOPED_TRACE(json::to_text(prompt));
    json::Object item = failed_item({"商品与背景的光源方向或色温不一致"});
    if (prompt != json::Value("<none>")) item["backgroundPrompt"] = prompt;
    EXPECT_EQ(decide_automatic_repair(item), RepairOutcome::kRegenerate);
    EXPECT_EQ(at(item, "backgroundPrompt"), json::Value(rewritten));
    // failed_item never sets this key, so the true value must come from the repair.
    EXPECT_EQ(at(item, "preserveSourcePixels"), json::Value(true));
  }
}

}  // namespace
}  // namespace lumora::listing_images
