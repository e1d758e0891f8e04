/*
 * Turns an analysis into one that waits for a person. run_product_agents first builds the visual
 * profile, then completes the plans and their defaults, and has the quality review judge that
 * completed result together with the profile. The run is assembled last because its steps quote
 * the profile's source and the review's summary. The three records then move into the result,
 * replacing what it held there.
 */
#include "product_engine/product_agents.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/ids.h"
#include "common/text.h"
#include "common/time_text.h"
#include "product_engine/analysis_review.h"
#include "product_engine/image_plan_defaults.h"
#include "product_engine/local_rule_planner.h"

namespace lumora::product_engine {
namespace {

constexpr double kUnrecognisedPhotoConfidence = 0.15;

// In this order: the colours list follows it within one appearance text.
constexpr std::array<std::string_view, 13> kColourWords{"黑色", "白色", "银色", "灰色", "红色", "蓝色", "绿色",
                                                        "黄色", "金色", "粉色", "紫色", "橙色", "透明"};

// The tests run from the strongest outcome down, since a successful call also counts as attempted;
// testing vision_attempted first would report every success as a failure. vision_step uses the
// same order, so the step's status and its source agree.
std::string_view profile_source(const ProductAgentContext& context) {
  if (!context.has_image) return "text_only";
  if (context.vision_succeeded) return "vision_model";
  if (context.vision_attempted) return "vision_failed";
  return "vision_pending";
}

struct VisionStep {
  std::string_view status;
  std::string_view message;
};

VisionStep vision_step(const ProductAgentContext& context) {
  if (!context.has_image) return {"SKIPPED", "本次没有图片，跳过视觉识别"};
  if (context.vision_succeeded) return {"COMPLETED", "已调用视觉模型并生成待确认视觉档案"};
  if (context.vision_attempted) return {"FAILED", "视觉模型调用失败，已保留资料分析结果"};
  return {"BLOCKED", "缺少已配置的视觉模型 Key，图片尚未识别"};
}

}  // namespace

ProductVisualProfile build_visual_profile(const ProductAnalysisResult& result, const ProductAgentContext& context) {
  // True both when the vision call failed and when none was made; a text-only analysis is not
  // affected.
  const bool unrecognised_photo = context.has_image && !context.vision_succeeded;
  ProductVisualProfile profile;
  profile.product_name_prediction = result.product_name;
  profile.category_prediction = result.category;
  for (const ProductFact& fact : result.facts) {
    if (fact.key == "appearance" || fact.key == "color" || fact.key == "shape") profile.appearance.push_back(fact.value);
  }
  profile.material_assessment = result.material;
  for (const std::string& text : profile.appearance) {
    for (std::string_view colour : kColourWords) {
      // A plain substring match, so compound shades count by the listed word they contain: "深蓝色"
      // yields "蓝色", and "银灰色" yields "灰色" but not "银色".
      if (text.find(colour) == std::string::npos) continue;
      // Keeps a colour named in several appearance texts to one entry, at its first place.
      if (std::find(profile.colors.begin(), profile.colors.end(), colour) == profile.colors.end()) {
        profile.colors.emplace_back(colour);
      }
    }
  }
  profile.proportion_assessment = "精确尺寸比例需由实物参数或尺寸参照确认";
  profile.displayable_selling_points = result.selling_points;
  profile.recommended_angles = {"正面完整外观", "45度三分之四角", "核心结构或功能特写"};
  if (!is_blank(result.usage)) profile.usage_scenarios.push_back(result.usage);
  profile.missing_information = result.unknown_facts;
  if (unrecognised_photo) profile.missing_information.emplace_back("vision_model");
  // std::unique drops only adjacent repeats, so the list must be sorted first. The order of
  // unknown_facts is lost, and a "vision_model" already among them merges with the one added
  // above.
  std::sort(profile.missing_information.begin(), profile.missing_information.end());
  profile.missing_information.erase(
      std::unique(profile.missing_information.begin(), profile.missing_information.end()),
      profile.missing_information.end());
  profile.confidence = unrecognised_photo ? kUnrecognisedPhotoConfidence : result.confidence;
  profile.source = profile_source(context);
  profile.confirmed = false;
  return profile;
}

ProductAgentStep new_agent_step(std::string_view agent, std::string_view label, std::string_view status,
                                std::string_view message, std::string_view source) {
  return ProductAgentStep{std::string(agent), std::string(label), std::string(status), std::string(message),
                          std::string(source)};
}

ProductAgentRun new_waiting_agent_run(std::string_view id, std::string_view request_id,
                                      std::string_view product_task_id, std::string_view now) {
  ProductAgentRun run;
  run.id = id;
  run.request_id = request_id;
  run.product_task_id = product_task_id;
  run.current_agent = "human_review";
  run.status = "WAITING_HUMAN";
  run.progress = 90;
  run.message = "方案已准备，等待人工确认商品事实";
  run.created_at = now;
  run.updated_at = now;
  return run;
}

ProductAnalysisResult run_product_agents(ProductAnalysisResult result, const ProductAgentContext& context) {
  const std::string now = now_offset_text();
  ProductVisualProfile profile = build_visual_profile(result, context);
  // One missing part is enough to rebuild all five plans, so a result with homepage sections but
  // no detail modules loses its existing homepage too.
  if (result.homepage.sections.empty() || result.detail_page.modules.empty()) {
    result = apply_local_rule_plans(std::move(result));
  }
  // Must come before the review, so that the review sees the filled-in claims.
  fill_default_avoid_claims(result);
  ProductQualityReview review = review_product_analysis(result, profile);

  const VisionStep vision = vision_step(context);
  ProductAgentRun run = new_waiting_agent_run(new_row_id("product-agent-run-"), context.request_id, result.id, now);
  // new_agent_step copies its texts, so this list has to be built before profile and review are
  // moved from below.
  run.steps = {
      new_agent_step("vision", "视觉识别", vision.status, vision.message, profile.source),
      new_agent_step("strategy", "商品策略", "COMPLETED", "已根据当前事实生成定位、主页和详情页方案", "local_rule_v3"),
      new_agent_step("creative", "创意分镜", "COMPLETED", "已生成可编辑的图片分镜和本地文字安全区", "local_rule_v3"),
      new_agent_step("quality", "质量检查", "COMPLETED", review.summary, "deterministic_quality_v3"),
      new_agent_step("human_review", "人工确认", "WAITING", "请修正未知事实和不准确判断后确认", "operator"),
  };
  result.visual_profile = std::move(profile);
  result.quality_review = std::move(review);
  result.agent_run = std::move(run);
  return result;
}

}  // namespace lumora::product_engine
