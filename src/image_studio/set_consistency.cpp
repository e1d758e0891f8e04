#include "image_studio/set_consistency.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ai_tasks/vision/set_consistency_check.h"
#include "common/text.h"
#include "image_studio/facts_summary.h"
#include "image_studio/set_image_references.h"
#include "imaging/image_decoder.h"

namespace lumora::image_studio {
namespace {

namespace fs = std::filesystem;
using ai_tasks::ReviewedStudioConsistency;

// The view offers no redo of a single image: the advice names what the
// seller can do there.
constexpr std::string_view kReviewFailed = "一致性检查未通过";
constexpr std::string_view kRedoStillFailing =
    "；已自动重做一次仍未通过，建议换一张更清楚的实拍图后点「重新生成整套」";

// Why a review failed: its own non-blank issues; when it gave none, the
// checks that failed, each naming the answer's field.
std::vector<std::string> failure_reasons(const ReviewedStudioConsistency& review) {
  std::vector<std::string> reasons;
  for (const std::string& issue : review.issues) {
    if (!is_blank(issue)) reasons.emplace_back(trim(issue));
  }
  if (!reasons.empty()) return reasons;
  reasons.emplace_back("审核回答没有写明原因（issues 为空）");
  if (!review.same_product) reasons.emplace_back("未确认与实拍图是同一件商品（same_product 缺失或为 false）");
  if (review.confidence < 0.6) {
    reasons.push_back(fmt::format("同款置信度 {:.2f} 低于 0.6（confidence）", review.confidence));
  }
  if (review.extra_parts) reasons.emplace_back("画面多出了实拍图没有的部件（extra_parts）");
  if (review.unexpected_text) reasons.emplace_back("画面里出现了文字（unexpected_text）");
  return reasons;
}

struct Candidate {
  std::size_t position = 0;
  std::string kind;
  std::uint32_t index = 0;
  fs::path file;
};

std::vector<Candidate> collect_candidates(const ImageStudioTask& task) {
  std::vector<Candidate> candidates;
  for (std::size_t position = 0; position < task.remaining_assets.size(); ++position) {
    const ImageStudioAsset& asset = task.remaining_assets[position];
    if (asset.kind == "detail_page" || !asset.output_path) continue;
    std::error_code error;
    if (!fs::is_regular_file(fs::path(*asset.output_path), error)) continue;
    candidates.push_back({position, asset.kind, asset.index, fs::path(*asset.output_path)});
  }
  return candidates;
}

// What a redo leaves: the asset that replaces the old one (none when the old
// image stays), the image's note, and whether the redo repaired it.
struct RedoOutcome {
  std::optional<ImageStudioAsset> replacement{};
  std::string note{};
  bool repaired = false;
};

RedoOutcome redo_image(const ImageStudioTask& task, const ImageStudioPlanItem& item,
                       const ReviewedStudioConsistency& first, const std::string& first_note,
                       const ai_tasks::VisionService& vision, const fs::path& photo, std::string_view facts,
                       const StudioImageRedo& redo, const std::function<bool()>& closed) {
  auto redone = redo(task, item);
  if (!redone) return {.note = first_note};
  // The program's close came while the picture was drawn again: it is made
  // and paid for, so it stays, but it is not sent out again for a review;
  // the note is the one review it had.
  if (closed()) {
    if (!redone->output_path) return {.note = first_note};
    return {.replacement = std::move(*redone), .note = first_note};
  }
  const std::string still_failing = first_note + std::string(kRedoStillFailing);
  if (!redone->output_path) return {.note = still_failing};
  auto review = ai_tasks::check_set_consistency(vision, photo, fs::path(*redone->output_path), facts);
  if (!review) return {.note = still_failing};
  const bool passes = consistency_review_passes(*review);
  if (!passes && review->score < first.score) return {.note = still_failing};
  if (!passes) return {.replacement = std::move(*redone), .note = still_failing};
  return {.replacement = std::move(*redone),
          .note = fmt::format("自动重做后通过一致性检查（{} 分）", unsigned{review->score}),
          .repaired = true};
}

}  // namespace

bool consistency_review_passes(const ReviewedStudioConsistency& review) {
  return review.same_product && review.confidence >= 0.6 && !review.extra_parts && !review.unexpected_text;
}

std::string first_consistency_note(const ReviewedStudioConsistency& review) {
  const unsigned score = review.score;  // a number, not a character
  if (consistency_review_passes(review)) return fmt::format("一致性检查通过（{} 分）", score);
  return fmt::format("{}（{} 分）：{}", kReviewFailed, score, fmt::join(failure_reasons(review), "；"));
}

bool consistency_note_failed(std::string_view note) { return note.starts_with(kReviewFailed); }

std::vector<std::string> verify_set_consistency_with_redo(ImageStudioTask& task,
                                                          const ai_tasks::VisionService& vision,
                                                          const StudioImageRedo& redo,
                                                          const StopSignal* closing) {
  const auto closed = [closing] { return closing != nullptr && closing->requested(); };
  // Without a key no review can run, and no photo is sent.
  if (ai_tasks::vision_model_missing(vision) || is_blank(vision.api_key)) return {};
  const auto reference = pick_fallback_reference(task);
  if (!reference) return {};
  const fs::path photo(reference->path);
  // The seller's photo goes to the vision model with every review: a file
  // that is not a whole picture is not sent, and the set says so.
  if (Status checked = imaging::check_photo_file(photo); !checked) {
    return {"商品一致性检查未运行：" + checked.error()};
  }
  const std::string facts = studio_facts_summary(task.facts.value_or(ImageStudioFacts{}));

  std::size_t repaired = 0;
  for (const Candidate& candidate : collect_candidates(task)) {
    if (closed()) break;
    auto review = ai_tasks::check_set_consistency(vision, photo, candidate.file, facts);
    if (!review) continue;
    std::string note = first_consistency_note(*review);
    if (!consistency_review_passes(*review) && !closed()) {
      const auto item = std::ranges::find_if(task.plan, [&](const ImageStudioPlanItem& planned) {
        return planned.index == candidate.index && planned.kind == candidate.kind;
      });
      if (item != task.plan.end()) {
        RedoOutcome outcome = redo_image(task, *item, *review, note, vision, photo, facts, redo, closed);
        if (outcome.replacement) task.remaining_assets[candidate.position] = std::move(*outcome.replacement);
        if (outcome.repaired) ++repaired;
        note = std::move(outcome.note);
      }
    }
    task.remaining_assets[candidate.position].consistency_note = std::move(note);
  }
  if (repaired == 0) return {};
  return {fmt::format("自动重做了 {} 张商品一致性不合格的图", repaired)};
}

}  // namespace lumora::image_studio
