// The agent stage: the visual profile from facts and the vision outcome,
// re-planning of an empty plan, the image-plan defaults and the five-step
// run waiting for a person.
#include "product_engine/product_agents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "product_engine/image_plan_defaults.h"
#include "product_engine/local_rule_planner.h"

namespace lumora::product_engine {
namespace {

using Texts = std::vector<std::string>;

// The four contexts switch on one flag after another: no photo, photo not yet tried, tried and
// failed, tried and read. Flags not named keep their defaults.
const ProductAgentContext kNoPhoto{.request_id = "product-request-1"};
const ProductAgentContext kPending{.request_id = "r", .has_image = true};
const ProductAgentContext kFailed{.request_id = "r", .has_image = true, .vision_attempted = true};
const ProductAgentContext kSeen{.request_id = "r", .has_image = true, .vision_attempted = true,
                                .vision_succeeded = true};

// The label is always "l", which is why the evidence texts below begin with it. Facts start
// unconfirmed; a test that needs a confirmed one sets the flag afterwards.
ProductFact fact(std::string key, std::string value) { return {std::move(key), "l", std::move(value), "s", 1, false}; }

// Gives the record its plans first, so the agent stage finds them standing and does not plan
// again.
ProductAnalysisResult planned(ProductAnalysisResult r) { return apply_local_rule_plans(std::move(r)); }

// The same four contexts are checked in the profile alone and in the first step of the whole run,
// so the two cannot drift apart.
TEST(VisualProfile, SourceConfidenceAndMissingInformationByVisionOutcome) {
  ProductAnalysisResult r;
  // Comes through unchanged when there is no photo or the photo was read. A photo that was not
  // read gives 0.15 instead.
  r.confidence = 0.9;
  // Out of order and with a duplicate, to show that the missing information is sorted and holds
  // each name once.
  r.unknown_facts = {"model", "brand", "model"};
  // Holds a pointer to one of the contexts above, which live as long as the program.
  struct Case {
    const ProductAgentContext* context;
    std::string source;
    double confidence;
    Texts missing;
    std::string step_status;
    std::string step_message;
  };
  // "vision_model" joins the missing information only when there is a photo without a reading.
  // With no photo nothing is missing, so that step is skipped and not blocked.
  const Case cases[] = {
      {&kNoPhoto, "text_only", 0.9, {"brand", "model"}, "SKIPPED", "本次没有图片，跳过视觉识别"},
      {&kPending, "vision_pending", 0.15, {"brand", "model", "vision_model"}, "BLOCKED",
       "缺少已配置的视觉模型 Key，图片尚未识别"},
      {&kFailed, "vision_failed", 0.15, {"brand", "model", "vision_model"}, "FAILED",
       "视觉模型调用失败，已保留资料分析结果"},
      {&kSeen, "vision_model", 0.9, {"brand", "model"}, "COMPLETED", "已调用视觉模型并生成待确认视觉档案"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const ProductVisualProfile profile = build_visual_profile(r, *c.context);
    EXPECT_EQ(profile.source, c.source);
    EXPECT_EQ(profile.confidence, c.confidence);
    EXPECT_EQ(profile.missing_information, c.missing);
    EXPECT_FALSE(profile.confirmed);
    const ProductAnalysisResult done = run_product_agents(planned(r), *c.context);
    // `at` throws if the run has no steps, where an index would read past the end.
    const ProductAgentStep& vision = done.agent_run.steps.at(0);
    EXPECT_EQ(vision.status, c.step_status);
    EXPECT_EQ(vision.message, c.step_message);
    EXPECT_EQ(vision.source, c.source);
  }
  // "vision_model" already among the unknown facts stands once.
  r.unknown_facts.push_back("vision_model");
  EXPECT_EQ(build_visual_profile(r, kPending).missing_information, (Texts{"brand", "model", "vision_model"}));
}

// Appearance takes the fact texts as they are; colours are names found within those texts; scenes
// come from the usage. The three lists treat order, repeats and blanks differently.
TEST(VisualProfile, AppearanceColoursAndScenes) {
  struct Case {
    std::string name;
    std::vector<ProductFact> facts;
    std::string usage;
    Texts appearance;
    Texts colors;
    Texts scenes;
  };
  // Keys match exactly, so `Color` and `colour` add neither 红色 nor 蓝色. Within one text the colours
  // follow the fixed table, so 银色与黑色 gives 黑色 first; across texts they follow the facts. A colour
  // stands once, while a repeated appearance text is kept. A blank usage gives no scene, and any
  // other is kept with its spaces.
  const Case cases[] = {
      {"keys taken exactly, in fact order",
       {fact("color", "黑色杯身配银色盖"), fact("Color", "红色"), fact("colour", "蓝色"), fact("shape", "圆柱"),
        fact("appearance", "透明视窗")},
       "",
       {"黑色杯身配银色盖", "圆柱", "透明视窗"},
       {"黑色", "银色", "透明"},
       {}},
      {"table order within a text", {fact("appearance", "银色与黑色")}, " \u3000", {"银色与黑色"}, {"黑色", "银色"}, {}},
      {"text order across texts", {fact("appearance", "银色"), fact("appearance", "黑色"), fact("appearance", "银色")},
       " 户外 ", {"银色", "黑色", "银色"}, {"银色", "黑色"}, {" 户外 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductAnalysisResult r;
    r.facts = c.facts;
    r.usage = c.usage;
    const ProductVisualProfile profile = build_visual_profile(r, kNoPhoto);
    EXPECT_EQ(profile.appearance, c.appearance);
    EXPECT_EQ(profile.colors, c.colors);
    EXPECT_EQ(profile.usage_scenarios, c.scenes);
    // Angles and the note on proportions are fixed texts, the same for every row.
    EXPECT_EQ(profile.recommended_angles, (Texts{"正面完整外观", "45度三分之四角", "核心结构或功能特写"}));
    EXPECT_EQ(profile.proportion_assessment, "精确尺寸比例需由实物参数或尺寸参照确认");
  }
}

// The run stops at the last step on purpose: the work before it is complete, but progress stays at
// 90 until a person confirms the facts.
TEST(AgentStage, RunWaitsForAPersonWithFiveSteps) {
  ProductAnalysisResult r;
  r.id = "product-task-x";
  r.product_name = "保温杯";
  r.unknown_facts = {"a", "b", "c", "d"};
  r.facts = {fact("brand", "象牌")};
  // Only confirmed facts can serve as evidence, so without this the evidence check further down
  // would find nothing.
  r.facts[0].confirmed = true;
  const ProductAnalysisResult done = run_product_agents(planned(r), kSeen);

  const ProductAgentRun& run = done.agent_run;
  EXPECT_TRUE(run.id.starts_with("product-agent-run-"));
  EXPECT_EQ(run.id.size(), std::string("product-agent-run-").size() + 32);
  // The search starts behind the prefix, so finding nothing means that the 32 characters after it
  // are all lowercase hex digits.
  EXPECT_EQ(run.id.find_first_not_of("0123456789abcdef", std::string("product-agent-run-").size()), std::string::npos);
  EXPECT_EQ(run.request_id, "r");
  EXPECT_EQ(run.product_task_id, "product-task-x");
  EXPECT_EQ(run.current_agent, "human_review");
  EXPECT_EQ(run.status, "WAITING_HUMAN");
  EXPECT_EQ(run.progress, 90);
  EXPECT_EQ(run.message, "方案已准备，等待人工确认商品事实");
  // Both times must come from one reading of the clock; two readings could differ and make a new
  // run look updated.
  EXPECT_EQ(run.created_at, run.updated_at);
  EXPECT_TRUE(run.created_at.ends_with("+00:00"));
  Texts steps;
  for (const ProductAgentStep& step : run.steps) {
    steps.push_back(step.agent + "|" + step.label + "|" + step.status + "|" + step.source);
  }
  // Checks the order of the steps along with their states. The vision step takes its source from
  // the profile, while the others name fixed rule sets or the operator.
  EXPECT_EQ(steps, (Texts{"vision|视觉识别|COMPLETED|vision_model", "strategy|商品策略|COMPLETED|local_rule_v3",
                          "creative|创意分镜|COMPLETED|local_rule_v3",
                          "quality|质量检查|COMPLETED|deterministic_quality_v3",
                          "human_review|人工确认|WAITING|operator"}));
  // The quality step carries the review's verdict only in its message.
  EXPECT_EQ(done.quality_review.status, "NEEDS_CONFIRMATION");
  EXPECT_EQ(run.steps[3].message, done.quality_review.summary);
  EXPECT_EQ(done.visual_profile.source, "vision_model");

  // The image-plan defaults: the filler's risk texts and the confirmed
  // facts as evidence.
  EXPECT_EQ(done.image_plan[0].visual_risk, "生成前仍需核对商品主体一致性");
  // Image 3 waits for facts, so it gets the stricter text, while the main image at index 0 gets
  // the general one.
  EXPECT_EQ(done.image_plan[2].visual_risk, "所需事实未全部确认前，只输出策划，不进入生成");
  // Evidence is written as label, full-width colon and value.
  EXPECT_EQ(done.image_plan[2].source_evidence, Texts{"l：象牌"});
  // The planner's wording. The filler's own default for this entry begins with 由, so this shows
  // that a list already set by the planner is left alone.
  EXPECT_EQ(done.image_plan[0].forbidden_elements[2], "图片模型生成的中文、Logo或数字");

  // The same input run twice must get a new id each time.
  EXPECT_NE(run_product_agents(planned(r), kSeen).agent_run.id, run.id);
}

// The order matters here: the defaults work on the images of the plan, so planning after them
// would leave new images without risk texts.
TEST(AgentStage, AnEmptyPlanIsPlannedBeforeDefaultsAndReview) {
  ProductAnalysisResult r = planned(ProductAnalysisResult{});
  // Clears both lists, as in a record that was never planned.
  r.detail_page.modules.clear();
  r.image_plan.clear();
  const ProductAnalysisResult done = run_product_agents(r, kNoPhoto);
  EXPECT_EQ(done.detail_page.modules.size(), 7u);
  ASSERT_EQ(done.image_plan.size(), 6u);
  // The risk text on a rebuilt image proves that the defaults ran after the planning.
  EXPECT_EQ(done.image_plan[3].visual_risk, "所需事实未全部确认前，只输出策划，不进入生成");

  // Plans that stand are not rebuilt.
  ProductAnalysisResult kept = planned(ProductAnalysisResult{});
  // An edit by hand that a new planning would overwrite, so its survival shows that the planner
  // was not run.
  kept.homepage.sections[0].title = "运营改过";
  EXPECT_EQ(run_product_agents(kept, kNoPhoto).homepage.sections[0].title, "运营改过");
}

// Two images go through the same call: one with nearly everything empty, one with its own values.
// Only the risk text is written in both cases.
TEST(ImagePlanDefaults, FillsOnlyWhatIsEmptyAndAlwaysSetsTheRisk) {
  ProductAnalysisResult r;
  r.facts = {fact("brand", "象牌"), fact("model", "X1")};
  // One fact confirmed and one not, so the evidence may name X1 but not 象牌.
  r.facts[1].confirmed = true;
  ImagePlan blank;
  blank.scene = "厨房";
  // A background of blanks counts as empty and takes the scene's text instead.
  blank.background = " ";
  ImagePlan given = blank;
  given.background = "白底";
  given.forbidden_elements = {"水印"};
  given.source_evidence = {"旧证据"};
  // A required fact is what makes an image wait for confirmation; the blank image has none and
  // stays free. The risk text follows that same flag.
  given.required_facts = {"usage"};
  given.visual_risk = "旧";
  r.image_plan = {blank, given};
  // Changes the record in place, so the checks read the images from `r` and not from the local
  // copies.
  fill_default_avoid_claims(r);
  EXPECT_EQ(r.image_plan[0].background, "厨房");
  EXPECT_EQ(r.image_plan[0].forbidden_elements,
            (Texts{"错误品牌或型号", "无法核验的参数与功效", "由图片模型生成的中文、Logo或数字"}));
  EXPECT_EQ(r.image_plan[0].source_evidence, Texts{"l：X1"});
  EXPECT_FALSE(r.image_plan[0].required_confirmation);
  EXPECT_EQ(r.image_plan[0].visual_risk, "生成前仍需核对商品主体一致性");
  EXPECT_EQ(r.image_plan[1].background, "白底");
  EXPECT_EQ(r.image_plan[1].forbidden_elements, Texts{"水印"});
  EXPECT_EQ(r.image_plan[1].source_evidence, Texts{"旧证据"});
  EXPECT_TRUE(r.image_plan[1].required_confirmation);
  // The old text 旧 is replaced even though it was not empty, because the risk has to match the
  // confirmation state just worked out.
  EXPECT_EQ(r.image_plan[1].visual_risk, "所需事实未全部确认前，只输出策划，不进入生成");
}

}  // namespace
}  // namespace lumora::product_engine
