// The deterministic quality review (issues, score, status, summary) and the
// automatic repair table of failed listing images.
#include "product_engine/analysis_review.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "product_engine/automatic_repair.h"

namespace lumora::product_engine {
namespace {

using Texts = std::vector<std::string>;

// A baseline that draws no issue when it has a real name and is paired with a `text_only` profile.
// Any issue a test then sees comes from what that test changed.
ProductAnalysisResult named(std::string name) {
  ProductAnalysisResult r;
  r.product_name = std::move(name);
  r.unknown_facts = {"颜色"};
  r.selling_points = {"保温"};
  return r;
}

// Sets nothing but the source, the profile member that these tests vary to steer the review.
ProductVisualProfile from(std::string source) {
  ProductVisualProfile profile;
  profile.source = std::move(source);
  return profile;
}

// The default source `user_material` is what makes a fact count as the seller's. Passing another
// source builds a fact that the conflict check must skip.
ProductFact seller_fact(std::string key, std::string value, std::string source = "user_material") {
  return {std::move(key), "label", std::move(value), std::move(source), 0.9, false};
}

// Flattens each issue to `code@field_path` in review order, so one comparison covers the number,
// order and target of the issues.
Texts codes(const ProductQualityReview& review) {
  Texts out;
  for (const ProductQualityIssue& issue : review.issues) out.push_back(issue.code + "@" + issue.field_path);
  return out;
}

// A blocking issue costs 20 points and another one 8. `vision_failed` with five unknown facts has
// one of each: 100 - 20 - 8 = 72. The three unknown facts of the `legacy_task` row cost nothing.
TEST(QualityReview, ScoresStatusAndSummaryByVisionOutcome) {
  struct Case {
    std::string source;
    Texts unknown;
    int score;
    std::string status;
    std::string summary;
    Texts codes;
  };
  const Texts five = {"颜色", "重量", "容量", "产地", "包装"};
  const Case cases[] = {
      {"text_only", {"颜色"}, 100, "PASSED", "策划方案未发现明显事实冲突，仍需人工确认后进入旧品图草稿", {}},
      {"vision_pending", {"颜色"}, 80, "NEEDS_CONFIRMATION", "发现 1 项待处理问题，其中 1 项会阻止进入旧品图草稿",
       {"VISION_NOT_CONFIGURED@visual_profile.source"}},
      {"vision_failed", five, 72, "NEEDS_CONFIRMATION", "发现 2 项待处理问题，其中 1 项会阻止进入旧品图草稿",
       {"VISION_CALL_FAILED@visual_profile.source", "FACTS_INCOMPLETE@unknown_facts"}},
      {"legacy_task", {"a", "b", "c"}, 100, "PASSED", "策划方案未发现明显事实冲突，仍需人工确认后进入旧品图草稿", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    ProductAnalysisResult r = named("保温杯");
    r.unknown_facts = c.unknown;
    const ProductQualityReview review = review_product_analysis(r, from(c.source));
    EXPECT_EQ(review.score, c.score);
    EXPECT_EQ(review.status, c.status);
    EXPECT_EQ(review.summary, c.summary);
    EXPECT_EQ(codes(review), c.codes);
    // The moment of the check differs on each run, so just the UTC offset at the end is compared.
    EXPECT_TRUE(review.checked_at.ends_with("+00:00"));
  }
  const ProductQualityReview pending = review_product_analysis(named("保温杯"), from("vision_pending"));
  // Severity and blocking are separate: this issue is a mere "warning" and still blocks. The
  // second number in the summary counts the `blocking` flag, not the severity.
  EXPECT_EQ(pending.issues[0].severity, "warning");
  EXPECT_TRUE(pending.issues[0].blocking);
}

TEST(QualityReview, SourceConflictsOnlyAgainstTheSellersFirstFact) {
  struct Case {
    std::string name;
    std::string profile_source;
    std::vector<ProductFact> facts;
    std::string material;
    Texts codes;
    std::string message;  // of the first issue, when any
  };
  // Both sides are trimmed and compared without case, and one containing the other counts as
  // agreement. An empty recognised value is the exception: it would be contained in any text, yet
  // it conflicts. Blank seller facts are skipped, so in the row with three facts `茶` is the one
  // compared; it is part of `茶杯`, and `水壶` behind it is never considered.
  const Case cases[] = {
      {"containment agrees", "vision_model", {seller_fact("product_name", "茶杯子")}, "", {}, ""},
      {"a different name conflicts", "vision_model", {seller_fact("product_name", " 保温杯 ")}, "", {"SOURCE_CONFLICT@product_name"},
       "资料中的商品名称“保温杯”与图片模型识别的“茶杯”不一致，请确认图片和资料是否属于同一商品"},
      {"case is ignored", "vision_model", {seller_fact("material", "ABC")}, " abc ", {}, ""},
      {"an empty recognised value conflicts", "vision_model", {seller_fact("material", "不锈钢")}, " ",
       {"SOURCE_CONFLICT@material"}, "资料中的材质“不锈钢”与图片模型识别的“”不一致，请确认图片和资料是否属于同一商品"},
      {"other sources are not compared", "vision_model", {seller_fact("product_name", "水壶", "vision_model")}, "", {}, ""},
      {"the first seller fact decides", "vision_model",
       {seller_fact("product_name", " "), seller_fact("product_name", "茶"), seller_fact("product_name", "水壶")}, "", {},
       ""},
      {"no check without a recognition", "vision_pending", {seller_fact("product_name", "水壶")}, "",
       {"VISION_NOT_CONFIGURED@visual_profile.source"}, "尚未配置可用视觉模型，当前图片没有被模型识别"},
      {"nor for a text-only analysis", "text_only", {seller_fact("product_name", "水壶")}, "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recognised name is `茶杯` in each row; the rows vary the seller's facts, the material and
    // the profile source around it.
    ProductAnalysisResult r = named("茶杯");
    r.facts = c.facts;
    r.material = c.material;
    const ProductQualityReview review = review_product_analysis(r, from(c.profile_source));
    EXPECT_EQ(codes(review), c.codes);
    if (!review.issues.empty()) {
      EXPECT_EQ(review.issues[0].message, c.message);
    }
  }
  // Containment the other way round: here the recognised name is the longer one and includes the
  // seller's, whereas the first table row has the longer text on the seller's side.
  ProductAnalysisResult r = named("不锈钢保温杯");
  r.facts = {seller_fact("product_name", "保温杯")};
  EXPECT_TRUE(review_product_analysis(r, from("vision_model")).issues.empty());
}

TEST(QualityReview, IdentityClaimsAndTheScoreFloor) {
  // A name made of whitespace counts as missing, the ideographic space U+3000 included. The
  // placeholder must match exactly: one trailing space or a prefix turns it into an ordinary name,
  // so it is compared untrimmed.
  const std::pair<std::string, bool> names[] = {
      {"", true}, {" \u3000", true}, {"待确认商品", true}, {"待确认商品 ", false}, {"新款待确认商品", false}};
  for (const auto& [name, missing] : names) {
    const ProductQualityReview review = review_product_analysis(named(name), from("text_only"));
    EXPECT_EQ(codes(review), missing ? Texts{"PRODUCT_IDENTITY_MISSING@product_name"} : Texts{}) << name;
  }

  struct Claim {
    Texts unknown;
    Texts points;
    Texts messages;
  };
  // Issues follow the entries of `unknown`, not the selling points. Listing `brand` twice gives
  // two equal messages, while three points against `usage` and `material` give two, in the order
  // of the unknown facts. `color` raises nothing even though a point mentions colours.
  const Claim claims[] = {
      {{"brand"}, {"官方正品保障"}, {"卖点中包含尚未确认的 brand 信息"}},
      {{"model"}, {"多种型号可选"}, {"卖点中包含尚未确认的 model 信息"}},
      {{"color"}, {"多种颜色"}, {}},
      {{"brand", "brand"}, {"保温", "正品"}, {"卖点中包含尚未确认的 brand 信息", "卖点中包含尚未确认的 brand 信息"}},
      {{"usage", "material"}, {"适用于户外", "304 内胆", "用于泡茶"},
       {"卖点中包含尚未确认的 usage 信息", "卖点中包含尚未确认的 material 信息"}},
  };
  for (const Claim& c : claims) {
    ProductAnalysisResult r = named("保温杯");
    r.unknown_facts = c.unknown;
    r.selling_points = c.points;
    Texts messages;
    for (const ProductQualityIssue& issue : review_product_analysis(r, from("text_only")).issues) {
      EXPECT_EQ(issue.field_path, "selling_points");
      messages.push_back(issue.message);
    }
    EXPECT_EQ(messages, c.messages) << c.unknown[0];
  }

  // Six blocking issues and one other: 100 - 120 - 8, held at 0.
  ProductAnalysisResult r = named("");
  // The blank name and the failed vision call block once each. The single selling point matches
  // both `brand` and `model`, so the four entries add four more, making six. Having four unknown
  // facts is also what brings in the non-blocking `FACTS_INCOMPLETE`.
  r.unknown_facts = {"brand", "brand", "brand", "model"};
  r.selling_points = {"官方型号"};
  const ProductQualityReview floor = review_product_analysis(r, from("vision_failed"));
  EXPECT_EQ(floor.issues.size(), 7u);
  EXPECT_EQ(floor.score, 0);
  EXPECT_EQ(floor.summary, "发现 7 项待处理问题，其中 6 项会阻止进入旧品图草稿");
}

// The corrected variant differs in its summary when nothing is found. Once there is an issue, the
// text is the same as in the ordinary review, so the second check guards against the passing
// summary hiding a failure.
TEST(QualityReview, CorrectedAnalysisHasItsOwnPassingSummary) {
  EXPECT_EQ(review_corrected_analysis(named("保温杯"), from("text_only")).summary,
            "人工修正后未发现明显事实冲突，可以手动应用到旧品图草稿");
  EXPECT_EQ(review_corrected_analysis(named("保温杯"), from("vision_failed")).summary,
            "发现 1 项待处理问题，其中 1 项会阻止进入旧品图草稿");
}

TEST(AutomaticRepair, OneActionPerKindAndAStopFromTheSecondRepair) {
  using K = RepairFailureKind;
  using R = GenerationRoute;
  struct Case {
    K kind;
    std::string action;
    bool regenerate;
    std::string route;  // from REFERENCE_REQUIRED
  };
  // Starting from `REFERENCE_REQUIRED` makes a route switch visible. Six kinds move to
  // `SOURCE_COMPOSITE`, while the text or layout repair and the two kinds that stop keep the route
  // they were given. Regeneration is asked for by three kinds; the others work without a new
  // image.
  const Case cases[] = {
      {K::kIdentityChanged, "SWITCH_TO_SOURCE_COMPOSITE", true, "SOURCE_COMPOSITE"},
      {K::kColorChanged, "RESTORE_SOURCE_LAYER", false, "SOURCE_COMPOSITE"},
      {K::kLogoWrong, "REJECT_RESULT", false, "SOURCE_COMPOSITE"},
      {K::kBackgroundOnly, "REGENERATE_BACKGROUND_ONLY", true, "SOURCE_COMPOSITE"},
      {K::kFloating, "RECOMPOSE_SHADOW", false, "SOURCE_COMPOSITE"},
      {K::kTextOrLayout, "RETYPESSET_LOCALLY", false, "REFERENCE_REQUIRED"},
      {K::kComposition, "SWITCH_COMMERCE_TEMPLATE", true, "SOURCE_COMPOSITE"},
      {K::kOutputFile, "STOP", false, "REFERENCE_REQUIRED"},
      {K::kUnknown, "STOP", false, "REFERENCE_REQUIRED"},
  };
  for (const Case& c : cases) {
    // The plan does not depend on whether this is the first or the second attempt; both counts
    // below the limit must give the same row.
    for (std::uint8_t made : {0, 1}) {
      const AutomaticRepairPlan plan = plan_automatic_repair(R::kReferenceRequired, c.kind, made);
      EXPECT_EQ(json::enum_text(plan.action), c.action);
      EXPECT_EQ(plan.regenerate, c.regenerate) << c.action;
      EXPECT_EQ(json::enum_text(plan.route), c.route) << c.action;
    }
    // 2 is the first count at the limit and 255 the largest the type holds. From there the kind no
    // longer matters: the plan stops, does not regenerate and keeps the given route, here a
    // different one from the loop above so that a fixed value would be noticed.
    for (std::uint8_t made : {2, 255}) {
      const AutomaticRepairPlan plan = plan_automatic_repair(R::kControlledReferenceEdit, c.kind, made);
      EXPECT_EQ(plan, (AutomaticRepairPlan{"已达到最多两次自动修复上限", false, R::kControlledReferenceEdit,
                                           RepairAction::kStop}));
    }
  }
  EXPECT_EQ(plan_automatic_repair(R::kSourceComposite, K::kColorChanged, 0).reason,
            "商品颜色发生变化，恢复已核验的原商品图层");
  // An unknown failure stops below the limit as well, but with its own reason, so the text tells
  // it apart from a stop caused by the number of repairs.
  EXPECT_EQ(plan_automatic_repair(R::kSourceComposite, K::kUnknown, 1).reason,
            "失败原因不足以安全自动修复，保留失败证据并等待处理");
}

}  // namespace
}  // namespace lumora::product_engine
