/*
 * Runs the quality review of plan items and writes its verdict back into them. For each selected
 * item, prepare_item_review gathers the inputs, the vision service answers, and judge_item_review
 * combines that answer with the local score and the fusion result. The preparation must come
 * before the writing, because "qualityScore" and "qualityWarnings" are both inputs and outputs.
 * Once "qualityGate" holds a text, the item is not selected again, so a new review needs that
 * member removed or set to a non-text value.
 */
#include "listing_images/quality_gate.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/json/json.h"
#include "common/json/member.h"
#include "common/text.h"
#include "common/time_text.h"
#include "imaging/listing_image_records.h"
#include "imaging/listing_item_spec.h"
#include "listing/listing_photo_import.h"
#include "listing/plan_item_statuses.h"
#include "listing/plan_item_versions.h"
#include "listing/review_reasons.h"
#include "listing_images/plan_item_tests.h"
#include "platform/asset_reference.h"

namespace lumora::listing_images {
namespace {

std::uint64_t local_score_of(const json::Value& item) {
  // A missing score becomes 0, which lies below kMinLocalQualityScore, so an item that was never
  // measured cannot pass.
  return json::unsigned_member(item, "qualityScore").value_or(0);
}

std::vector<std::string> text_elements(const json::Value& item, std::string_view key) {
  std::vector<std::string> texts;
  const json::Value* list = item.find(key);
  if (!list || !list->is_array()) return texts;
  for (const json::Value& element : list->as_array()) {
    if (element.is_string()) texts.push_back(element.as_string());
  }
  return texts;
}

bool selected_for_gate(const json::Value& item, std::string_view stage) {
  const json::Value* status = item.find("status");
  if (!status || status->string_if() != listing::kItemGenerated) return false;
  if (!in_stage_scope(item, stage)) return false;
  const json::Value* gate = item.find("qualityGate");
  // A null gate counts as not yet judged; any text, PASSED or FAILED, shuts the item out.
  return !gate || !gate->is_string();
}

}  // namespace

// These texts are stored in the item's "qualityWarnings". Designated initializers must follow the
// order in which the struct declares its fields.
const ReviewWarningTexts kGateWarningTexts{
    .local_score = "本地尺寸、曝光、清晰度或构图质检未通过",
    .fusion = "商品融合层没有通过接地、接触阴影、光线与材质检查",
    .identity = "生成图与原始商品身份或外观不一致",
    .unexpected_text = "画面出现额外文字、伪字符或乱码",
    .brief_match = "图片没有完成本张分镜目标",
    .layout_quality = "画面层次、主体落地或场景关系不合格",
    .text_safe = "本地文字存在可读性、截断或溢出风险",
    .grounding = "商品仍有悬浮感，未自然落在台面",
    .shadow_contact = "底部接触阴影与商品轮廓不自然",
    .lighting_match = "商品与背景的光源方向或色温不一致",
    .material_blend = "商品材质反射与环境融合不足",
};

// The local_score text equals the gate's, so a prior warning with it merges with the new one in
// sort_unique_texts. The other texts differ and would stand beside the gate's.
const ReviewWarningTexts kAdjustmentWarningTexts{
    .local_score = "本地尺寸、曝光、清晰度或构图质检未通过",
    .fusion = "调整后商品融合层没有通过接地、接触阴影、光线与材质检查",
    .identity = "调整后商品身份或外观与已确认资料不一致",
    .unexpected_text = "调整后画面出现额外文字、伪字符或乱码",
    .brief_match = "调整后图片没有完成本张分镜目标",
    .layout_quality = "调整后画面层次、主体落地或场景关系不合格",
    .text_safe = "调整后本地文字存在可读性、截断或溢出风险",
    .grounding = "调整后商品仍有悬浮感",
    .shadow_contact = "调整后接触阴影与商品底部不自然",
    .lighting_match = "调整后商品与背景光线不一致",
    .material_blend = "调整后商品材质反射与环境融合不足",
};

bool check_commercial_fusion(const json::Value& item) {
  const json::Value* mode = item.find("preservationMode");
  // A missing or non-text mode also differs from SOURCE_COMPOSITE and passes here, since there is
  // no composite to measure.
  if (!mode || mode->string_if() != kSourceCompositeMode) return true;
  const json::Value* stored = item.find("commercialFusionQuality");
  // A composite must prove its fusion: no stored measurement, or one that cannot be read, fails
  // just like a low one.
  if (!stored) return false;
  const auto quality = json::from_value<imaging::ListingCommercialBlendQuality>(*stored);
  return quality && imaging::passes_commercial_blend_thresholds(*quality);
}

Result<ItemReview> prepare_item_review(const json::Value& item, const std::filesystem::path& listing_assets_dir,
                                       std::string_view confirmed_product) {
  ItemReview review;
  if (const auto source_ref = item_source_ref(item)) {
    // A reference that does not resolve ends the preparation with an error, so that an item naming
    // a source photo is not judged as if it had none.
    review.check.source_photo = LUMORA_TRY(listing::resolve_listing_asset_ref(*source_ref, listing_assets_dir));
  }
  if (const auto stored = item_image_path(item)) {
    // Unlike the source photo, a path that does not resolve is handed on as stored, leaving the
    // outcome to the check. With no path at all, generated_image keeps its default.
    review.check.generated_image = platform::stored_asset_path(listing_assets_dir, *stored).value_or(*stored);
  }
  review.check.confirmed_product = std::string(confirmed_product);
  // Absent texts become empty ones and are no error.
  review.check.shot_goal = json::string_member(item, "prompt").value_or("");
  review.check.allowed_headline = json::string_member(item, "headline").value_or("");
  review.check.allowed_supporting_copy = json::string_member(item, "supportingCopy").value_or("");
  review.check.source_text_regions = imaging::read_source_text_regions(item);
  review.preservation_mode = json::string_member(item, "preservationMode").value_or(std::string(kModelGeneratedMode));
  review.fusion_passed = check_commercial_fusion(item);
  review.local_score = local_score_of(item);
  // Taken as a copy now, because the gate later replaces the member.
  review.prior_warnings = text_elements(item, "qualityWarnings");
  return review;
}

// Works from the prepared review and the answer alone, without touching the item; the caller
// stores the result.
ItemVerdict judge_item_review(const ItemReview& review, const ai_tasks::ReviewedListingImage& answer,
                              const ReviewWarningTexts& texts) {
  const bool with_source = review.check.source_photo.has_value();
  const bool local_passed = review.local_score >= kMinLocalQualityScore;
  ItemVerdict verdict;
  // The three parts are all required; a high review score does not make up for a local score of
  // 69.
  verdict.passed = local_passed && review.fusion_passed && review_passes(answer, with_source);
  // Compared in 64 bits since the local score comes from JSON and may exceed 255: a local 300 and
  // a review 80 give 80. With 90 and 72 the result is 72. A passed verdict is at least 70, as both
  // scores have reached their marks by then.
  verdict.score = static_cast<std::uint8_t>(std::min<std::uint64_t>(answer.score, review.local_score));

  std::vector<std::string>& warnings = verdict.warnings;
  warnings = review.prior_warnings;
  warnings.insert(warnings.end(), answer.issues.begin(), answer.issues.end());
  // Repeats the single tests of review_passes so that each failure gets its own text. The two
  // share their thresholds through constants, but a test added or changed in one must be carried
  // over to the other.
  const std::pair<bool, std::string_view> failed_tests[] = {
      {!local_passed, texts.local_score},
      {!review.fusion_passed, texts.fusion},
      {with_source && (!answer.same_product || answer.product_consistency_confidence < kMinConsistencyConfidence),
       texts.identity},
      {answer.unexpected_text, texts.unexpected_text},
      {!answer.brief_match, texts.brief_match},
      {!answer.layout_quality, texts.layout_quality},
      {!answer.text_safe, texts.text_safe},
      {answer.grounding_score < kMinReviewFusionScore, texts.grounding},
      {answer.shadow_contact_score < kMinReviewFusionScore, texts.shadow_contact},
      {answer.lighting_match_score < kMinReviewFusionScore, texts.lighting_match},
      {answer.material_blend_score < kMinReviewFusionScore, texts.material_blend},
  };
  for (const auto& [failed, text] : failed_tests) {
    if (failed) warnings.emplace_back(text);
  }
  // Must come after all additions: prior warnings and the review's issues may repeat a text just
  // added.
  sort_unique_texts(warnings);

  verdict.checks = json::Value::object({
      {"sameProduct", with_source ? json::Value(answer.same_product) : json::Value("FACTS_ONLY")},
      {"consistencyConfidence", answer.product_consistency_confidence},
      {"preservationMode", review.preservation_mode},
      {"reviewedLayer", "FINAL_COMPOSITE"},
      {"unexpectedText", answer.unexpected_text},
      {"briefMatch", answer.brief_match},
      {"layoutQuality", answer.layout_quality},
      {"textSafe", answer.text_safe},
      {"groundingScore", answer.grounding_score},
      {"shadowContactScore", answer.shadow_contact_score},
      {"lightingMatchScore", answer.lighting_match_score},
      {"materialBlendScore", answer.material_blend_score},
      {"sourceTextRegions", json::to_value(review.check.source_text_regions)},
      {"reviewedAt", now_text()},
  });
  return verdict;
}

// Starts with the prefix that count_visual_review_errors looks for, so both must use the same
// constant.
std::string visual_review_incomplete_text(std::string_view cause) {
  return std::string(kVisualReviewIncompletePrefix) + std::string(cause);
}

void sort_unique_texts(std::vector<std::string>& texts) {
  std::ranges::sort(texts);
  listing::dedup_texts(texts);
}

Result<QualityGateCounts> review_listing_image_quality(json::Value& plan, std::string_view stage,
                                                       const ai_tasks::VisionService& vision,
                                                       const std::filesystem::path& listing_assets_dir,
                                                       std::string_view confirmed_product) {
  if (!plan.is_array()) return fail(std::string(listing::kPlanNotList));
  QualityGateCounts counts;
  for (json::Value& item : plan.as_array()) {
    if (!selected_for_gate(item, stage)) continue;
    const ItemReview review = LUMORA_TRY(prepare_item_review(item, listing_assets_dir, confirmed_product));
    // Counted before the call, so an incomplete review appears in both counters and review_errors
    // cannot exceed reviewed.
    ++counts.reviewed;
    const auto answer = ai_tasks::check_exported_image_quality(vision, review.check);
    // A failed call costs this item its gate, but the loop goes on with the next one.
    if (!answer) {
      ++counts.review_errors;
      item["status"] = listing::kItemQualityFailed;
      item["qualityGate"] = listing::kGateFailed;
      item["qualityScore"] = 0;
      // Replaces the earlier warnings, leaving this one text. An existing "qualityChecks" is not
      // touched in this branch.
      item["qualityWarnings"] = json::Value::array({visual_review_incomplete_text(answer.error())});
      continue;
    }
    ItemVerdict verdict = judge_item_review(review, *answer, kGateWarningTexts);
    // A failed item loses its GENERATED status, so is_sample_accepted refuses it and
    // needs_stage_generation can take it up again.
    item["status"] = verdict.passed ? listing::kItemGenerated : listing::kItemQualityFailed;
    item["qualityGate"] = verdict.passed ? listing::kGatePassed : listing::kGateFailed;
    item["qualityScore"] = verdict.score;
    json::Array warnings(verdict.warnings.begin(), verdict.warnings.end());
    item["qualityWarnings"] = std::move(warnings);
    item["qualityChecks"] = std::move(verdict.checks);
  }
  return counts;
}

}  // namespace lumora::listing_images
