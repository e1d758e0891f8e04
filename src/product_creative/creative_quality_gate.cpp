/*
 * Turns the evidence gathered about generated images into verdicts and writes them onto a creative
 * task held in memory. Each piece of evidence is judged on its own, giving a verification, an
 * update of the image it stands for and a decision; the task's status is then settled from all of
 * its images, and a closing decision sums up. Nothing here opens a database or saves anything, so
 * the caller has to store the returned task, verifications and decisions. Two separate helpers
 * check asset references and sort error messages into codes.
 */
#include "product_creative/creative_quality_gate.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/ids.h"
#include "common/text.h"
#include "common/time_text.h"
#include "platform/asset_reference.h"

namespace lumora::product_creative {
namespace {

// Both minimums are inclusive: a confidence of 0.85 and a score of 75 hold, a score of 74 blocks
// the image.
constexpr double kMinimumConsistency = 0.85;
constexpr std::uint8_t kMinimumScore = 75;
// Caps how many issue texts go into the task's last_error; the verifications keep the full lists.
constexpr std::size_t kLastErrorIssues = 3;
constexpr std::string_view kIssueSeparator = "；";

// A waiting image is neither passed nor failed. It is stored with kImageGenerated, so it keeps the
// task from completing without making it fail.
enum class ImageOutcome { kPassed, kWaitingReview, kFailed };

struct OutcomeTexts {
  ProductImageVerificationStatus verification;
  std::string_view image_status;
  std::string_view reason;
};

OutcomeTexts texts_of(ImageOutcome outcome) {
  switch (outcome) {
    case ImageOutcome::kPassed:
      return {ProductImageVerificationStatus::kPass, kImagePassed, "真实素材已通过商品一致性与中文商业排版检查"};
    case ImageOutcome::kWaitingReview:
      return {ProductImageVerificationStatus::kWarning, kImageGenerated,
              "真实素材已生成，但一致性证据不足，等待人工复核"};
    case ImageOutcome::kFailed:
      return {ProductImageVerificationStatus::kFailed, kImageFailed, "真实素材未通过检查，已禁止进入正式素材"};
  }
  // Reached only by a value outside the enumerators, which is treated as failed so that it can't
  // let an image through.
  return {ProductImageVerificationStatus::kFailed, kImageFailed, "真实素材未通过检查，已禁止进入正式素材"};
}

// Sorted by the bytes of their UTF-8 text, repeats dropped.
void sort_unique(std::vector<std::string>& lines) {
  // std::unique drops only neighbouring repeats, so the sort has to come first. It also fixes the
  // order in which issues are later joined and cut to three: by text, not by severity.
  std::ranges::sort(lines);
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
}

// The confidence as a whole percentage, halves to even (printf's rounding
// of the exact binary value).
std::string percent_text(double confidence) {
  // The result is for display only; the gate compares the unrounded confidence. A confidence of
  // 0.849 gives 84.9 and reads "85", yet still fails the 0.85 minimum.
  const double percent = confidence * 100.0;
  if (std::isnan(percent)) return "NaN";
  if (std::isinf(percent)) return percent > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{:.0f}", percent);
  // A tiny negative confidence rounds to "-0", which is shown as plain zero.
  return text == "-0" ? "0" : text;
}

std::string_view consistency_word(const std::optional<bool>& same_product) {
  if (!same_product) return "未完成";
  return *same_product ? "一致" : "不一致";
}

// Folds three findings into the single typesetting line of the checks, while judge reports each of
// them as its own issue.
bool typesetting_safe(const CreativeQualityEvidence& evidence) {
  return evidence.text_safe && evidence.layout_quality && !evidence.unexpected_text;
}

struct ImageJudgement {
  std::vector<std::string> checks;
  std::vector<std::string> issues;
  ImageOutcome outcome = ImageOutcome::kFailed;
};

// Starts from the issues the evidence already carries and adds one for each rule that is broken.
// Only a broken blocking rule fails the image: issues brought in by the evidence are kept in the
// list but don't change the outcome by themselves.
ImageJudgement judge(const CreativeQualityEvidence& evidence) {
  ImageJudgement judgement{.checks = creative_quality_checks(evidence), .issues = evidence.issues};
  bool blocked = false;
  auto add = [&](bool holds, std::string_view text, bool blocking) {
    if (!holds) return;
    judgement.issues.emplace_back(text);
    blocked = blocked || blocking;
  };
  add(!evidence.real_file, "未找到真实图片文件，禁止标记生成成功", true);
  add(evidence.quality_gate != "PASSED", "旧品图硬质检未通过，禁止进入正式素材", true);
  // The one rule that doesn't block: without a same-product verdict, an otherwise clean image
  // waits for review. An empty optional equals neither true nor false, so the confidence and
  // mismatch rules below stay silent, and even a confidence of 0 adds no issue.
  add(!evidence.same_product.has_value(), "没有可用的商品一致性回执，需人工复核", false);
  // A NaN confidence is not at least the minimum either.
  add(evidence.same_product == true && !(evidence.consistency_confidence >= kMinimumConsistency),
      "商品一致性置信度低于 85%", true);
  add(evidence.same_product == false, "生成图片与已确认商品外观或身份不一致", true);
  add(evidence.unexpected_text, "检测到额外文字、伪字符或乱码", true);
  add(!evidence.text_safe, "中文文字存在不可读、截断或安全区溢出风险", true);
  add(!evidence.layout_quality, "画面主体层次或商业版式未通过检查", true);
  add(evidence.quality_score < kMinimumScore, "综合视觉评分低于 75 分", true);
  sort_unique(judgement.issues);

  // Blocking is tested first, so an image with no same-product verdict and a score of 60 fails
  // instead of waiting for review.
  if (blocked) judgement.outcome = ImageOutcome::kFailed;
  else if (!evidence.same_product) judgement.outcome = ImageOutcome::kWaitingReview;
  else judgement.outcome = ImageOutcome::kPassed;
  return judgement;
}

// A route or model of nothing but blanks is stored as absent; any other text is kept untrimmed.
std::optional<std::string> text_unless_blank(const std::string& text) {
  if (is_blank(text)) return std::nullopt;
  return text;
}

std::string join_issues(const std::vector<std::string>& issues) {
  std::string joined;
  for (const auto& issue : issues) {
    if (!joined.empty()) joined += kIssueSeparator;
    joined += issue;
  }
  return joined;
}

// Overwrites what an earlier judgement left on the image, so a second run mixes no old results
// with new ones.
void record_on_image(ProductCreativeImageTask& image, const CreativeQualityEvidence& evidence,
                     const ImageJudgement& judgement, const OutcomeTexts& texts) {
  if (evidence.real_file) {
    image.generated_asset = evidence.output_ref;
    image.generated_path = evidence.output_path;
    image.generated_at = now_offset_text();
  } else {
    // Without a real file, the asset, path and time of an earlier generation are cleared too, so
    // the image can't go on pointing at an old picture.
    image.generated_asset.reset();
    image.generated_path.reset();
    image.generated_at.reset();
  }
  image.quality_summary = judgement.checks;
  image.quality_summary.insert(image.quality_summary.end(), judgement.issues.begin(), judgement.issues.end());
  image.verification_status = texts.verification;
  image.generation_route = text_unless_blank(evidence.generation_route);
  image.actual_model = text_unless_blank(evidence.actual_model);
  // The reason is never missing its issues here: a failed outcome needs a blocking rule, and each
  // blocking rule adds its text.
  if (judgement.outcome == ImageOutcome::kFailed) image.failure_reason = join_issues(judgement.issues);
  else image.failure_reason.reset();
  image.status = std::string(texts.image_status);
}

json::Value image_evidence(const CreativeQualityEvidence& evidence, const ImageJudgement& judgement,
                           const OutcomeTexts& texts) {
  json::Array issues(judgement.issues.begin(), judgement.issues.end());
  return json::Value::object({
      {"imageNumber", evidence.image_number},
      {"assetRef", evidence.output_ref},
      {"assetPath", evidence.output_path},
      {"verificationStatus", status_text(texts.verification)},
      {"qualityScore", static_cast<unsigned>(evidence.quality_score)},
      {"generationRoute", evidence.generation_route},
      {"actualModel", evidence.actual_model},
      {"issues", json::Value(std::move(issues))},
  });
}

// The image task evidence k stands for: the given position, else the first
// image task with its number.
ProductCreativeImageTask* target_image(ProductCreativeTask& task, const CreativeQualityEvidence& evidence,
                                       std::size_t k, std::span<const std::size_t> image_task_indexes) {
  // A given position is final: when it lies outside the task's images the answer is null, with no
  // second try by image number. The number is used only for evidence beyond the end of the
  // position list, so an empty list matches everything by number.
  if (k < image_task_indexes.size()) {
    std::size_t index = image_task_indexes[k];
    return index < task.image_tasks.size() ? &task.image_tasks[index] : nullptr;
  }
  auto found = std::ranges::find(task.image_tasks, evidence.image_number, &ProductCreativeImageTask::image_number);
  return found == task.image_tasks.end() ? nullptr : &*found;
}

std::size_t count_status(const ProductCreativeTask& task, std::string_view status) {
  return static_cast<std::size_t>(std::ranges::count(task.image_tasks, status, &ProductCreativeImageTask::status));
}

// The first issues of this call's failed verifications, in order.
std::string failed_issues_text(const std::vector<ProductImageVerification>& verifications) {
  std::vector<std::string> first;
  for (const auto& verification : verifications) {
    if (verification.status != ProductImageVerificationStatus::kFailed) continue;
    for (const auto& issue : verification.issues) {
      // Leaves only the inner loop; later verifications are still visited but add nothing once
      // three issues are held.
      if (first.size() == kLastErrorIssues) break;
      first.push_back(issue);
    }
  }
  // The task can be failed by an image from an earlier call while all of this call's verifications
  // passed; no issue is at hand then, and the general sentence is used.
  return first.empty() ? std::string("至少一张图片未通过真实质量检查") : join_issues(first);
}

// Looks at all images of the task, not just those judged now. One failed image fails the task, and
// completion needs every image passed: with a passed sample and four images still to generate, the
// task rests in kQualityCheck.
void settle_task_status(ProductCreativeTask& task, const std::vector<ProductImageVerification>& verifications) {
  task.last_error.reset();
  // Handled on its own because zero passed images out of zero would otherwise count as completed.
  if (task.image_tasks.empty()) {
    task.status = ProductCreativeStatus::kQualityCheck;
  } else if (count_status(task, kImageFailed) > 0) {
    task.status = ProductCreativeStatus::kFailed;
    task.last_error = failed_issues_text(verifications);
  } else if (count_status(task, kImagePassed) == task.image_tasks.size()) {
    task.status = ProductCreativeStatus::kCompleted;
  } else {
    task.status = ProductCreativeStatus::kQualityCheck;
  }
  task.updated_at = now_offset_text();
}

std::string_view closing_reason(ProductCreativeStatus status) {
  switch (status) {
    case ProductCreativeStatus::kFailed: return "存在未通过质量检查的图片，未进入正式素材";
    case ProductCreativeStatus::kCompleted: return "全部图片已取得真实文件并通过质量检查";
    default: return "图片已生成，等待人工确认首图或补充质量证据";
  }
}

}  // namespace

std::vector<std::string> creative_quality_checks(const CreativeQualityEvidence& evidence) {
  std::vector<std::string> checks{
      std::string("真实图片文件：") + (evidence.real_file ? "已确认" : "缺失"),
      "旧品图硬质检：" + evidence.quality_gate,
      fmt::format("商品一致性：{} ({}%)", consistency_word(evidence.same_product),
                  percent_text(evidence.consistency_confidence)),
      std::string("中文商业排版：") + (typesetting_safe(evidence) ? "可读且在安全区内" : "存在文字或版式风险"),
      fmt::format("综合视觉评分：{}", static_cast<unsigned>(evidence.quality_score)),
  };
  sort_unique(checks);
  return checks;
}

// Works on its own copy of the task. The result holds one verification and one decision per piece
// of evidence, in evidence order, plus the closing decision. The stage labels only that closing
// decision and doesn't affect the judging.
CreativeQualityGateResult apply_creative_quality_gate(ProductCreativeTask task,
                                                      std::span<const CreativeQualityEvidence> evidence,
                                                      std::string_view stage,
                                                      std::span<const std::size_t> image_task_indexes) {
  CreativeQualityGateResult result;
  for (std::size_t k = 0; k < evidence.size(); ++k) {
    const CreativeQualityEvidence& item = evidence[k];
    const ImageJudgement judgement = judge(item);
    const OutcomeTexts texts = texts_of(judgement.outcome);

    result.verifications.push_back(ProductImageVerification{.id = new_row_id(kImageCheckIdPrefix),
                                                            .task_id = task.task_id,
                                                            .asset_ref = item.output_ref,
                                                            .status = texts.verification,
                                                            .checks = judgement.checks,
                                                            .issues = judgement.issues,
                                                            .created_at = now_offset_text()});
    // Evidence that matches no image still leaves its verification and decision, but changes no
    // image and so has no say in the task's status. The pointer stays valid because the loop never
    // resizes image_tasks.
    if (ProductCreativeImageTask* image = target_image(task, item, k, image_task_indexes)) {
      record_on_image(*image, item, judgement, texts);
    }
    result.decisions.push_back(
        new_creative_decision(task.task_id, "QUALITY_CHECKING", texts.reason, image_evidence(item, judgement, texts)));
  }

  // Has to run after the loop, which sets the image statuses it counts, and before the closing
  // decision, which reports the settled status.
  settle_task_status(task, result.verifications);
  // outcomeCount covers this call, while the passed and failed counts cover the whole task: three
  // images passing after an earlier passed sample give 3 outcomes and 4 passed.
  json::Value closing = json::Value::object({
      {"taskStatus", status_text(task.status)},
      {"outcomeCount", evidence.size()},
      {"passedCount", count_status(task, kImagePassed)},
      {"failedCount", count_status(task, kImageFailed)},
  });
  result.decisions.push_back(
      new_creative_decision(task.task_id, stage, closing_reason(task.status), std::move(closing)));
  // The move comes last because the closing decision still reads the task's id and status.
  result.task = std::move(task);
  return result;
}

// Answers true only if each step holds: the trimmed reference is a listing asset reference,
// something follows its prefix, that rest converts to a relative path, and the joined path lies
// within the given directory.
bool asset_reference_is_controlled(std::string_view reference, const std::filesystem::path& listing_assets_dir) {
  auto rest = platform::listing_asset_reference_rest(trim(reference));
  if (!rest || rest->empty()) return false;
  auto relative = platform::relative_asset_path(*rest);
  if (!relative) return false;
  return platform::path_is_within_directory(listing_assets_dir / *relative, listing_assets_dir);
}

// The groups are tried in order and the first match wins, so a message naming both 模型 and 质检 is a
// MODEL_ERROR. Matching is by substring on the lowered message, which is why "outputpath" is
// spelled in lower case; a new Latin word must be too, or it never matches.
std::string_view classify_execution_error(std::string_view message) {
  const std::string lowered = ascii_lower(message);
  auto mentions_any = [&](std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
  };
  if (mentions_any({"模型", "model", "api", "quota", "429"})) return "MODEL_ERROR";
  if (mentions_any({"文件", "路径", "outputpath", "listing-assets"})) return "FILE_ERROR";
  if (mentions_any({"质检", "质量", "一致性", "排版", "评分"})) return "QUALITY_ERROR";
  return "EXECUTION_ERROR";
}

}  // namespace lumora::product_creative
