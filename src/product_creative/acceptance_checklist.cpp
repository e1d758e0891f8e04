/*
 * Derives the six acceptance points of a creative task and folds them into one overall state. The
 * points are built in a fixed order because later ones read the states of earlier ones: facts and
 * source feed the sample's readiness, the file feeds the quality check, and quality feeds the
 * human confirmation. read_creative_acceptance collects the evidence from the database and the
 * asset folder and passes it on as plain flags. build_creative_acceptance then judges the task
 * without touching database or disk.
 */
#include "product_creative/acceptance_checklist.h"

#include <algorithm>

#include "common/text.h"
#include "listing/listing_photo_import.h"
#include "platform/asset_reference.h"
#include "product_creative/creative_quality_gate.h"
#include "product_creative/creative_repository.h"
#include "product_creative/stage_transitions.h"

namespace lumora::product_creative {
namespace {

using State = CreativeAcceptanceState;

// One judged point before its key and label are attached. Later judges read the state alone; the
// detail is text for display.
struct Point {
  State state;
  std::string detail;
};

// The task's last error, or `fallback` when it has none.
std::string last_error_or(const ProductCreativeTask& task, std::string_view fallback) {
  // Presence alone decides, so a last error stored as an empty string still wins over the
  // fallback.
  return task.last_error ? *task.last_error : std::string(fallback);
}

// The emptiness test is needed because all_of over no facts is true: a task without facts would
// otherwise count as confirmed. A blank product name or a single unconfirmed fact is enough to
// answer false.
bool facts_confirmed(const ProductCreativeTask& task) {
  return !is_blank(task.product_name) && !task.product_facts.empty() &&
         std::ranges::all_of(task.product_facts, [](const auto& fact) { return fact.confirmed; });
}

Point product_facts_point(const ProductCreativeTask& task) {
  if (facts_confirmed(task)) return {State::kConfirmed, "商品名称和已使用的资料均已确认。"};
  return {State::kWaiting, "请先确认商品名称和资料后再生成样片。"};
}

// A missing or blank reference waits for the seller, whatever the flag says. A recorded reference
// that cannot be proved on this machine is UNKNOWN, which ranks as more severe than waiting.
Point source_image_point(const ProductCreativeTask& task, bool source_readable) {
  if (!task.source_image || is_blank(*task.source_image)) return {State::kWaiting, "请先导入可核验的商品源图。"};
  if (source_readable) return {State::kConfirmed, "商品源图可在本机读取。"};
  return {State::kUnknown, "已记录图片来源，但本机文件暂时无法核验。"};
}

// The order of the tests decides. A rejection or a failed task wins over any confirmation, then
// comes the fully confirmed case, then an unprovable source, and waiting is what remains. Example:
// an approved task with confirmed facts but an UNKNOWN source misses the third test and ends
// UNKNOWN; with a WAITING source it ends WAITING.
Point sample_ready_point(const ProductCreativeTask& task, State facts, State source) {
  if (task.approval_status == ProductCreativeApprovalStatus::kRejected) {
    return {State::kFailed, "当前图片方案已被退回，不能生成样片。"};
  }
  // The status belongs to the whole task, so a failure while the remaining images are made turns
  // this point to FAILED as well, even after a good sample.
  if (task.status == ProductCreativeStatus::kFailed) {
    return {State::kFailed, last_error_or(task, "上一次样片处理未能继续，请查看结果后重试。")};
  }
  if (task.approval_status == ProductCreativeApprovalStatus::kApproved && facts == State::kConfirmed &&
      source == State::kConfirmed) {
    // With everything confirmed but no image task there is still nothing to generate, so the point
    // waits.
    if (!task.image_tasks.empty()) return {State::kConfirmed, "资料、图片和方案均已确认，可以生成样片。"};
    return {State::kWaiting, "请先确认资料、图片和图片方案。"};
  }
  if (source == State::kUnknown) return {State::kUnknown, "需要先核验商品源图，才能确认样片生成条件。"};
  return {State::kWaiting, "请先确认资料、图片和图片方案。"};
}

// Looks at the first image alone. Failure is tested before the path, so a path recorded by an
// earlier run cannot tick the point once the image or the task has failed.
Point sample_file_point(const ProductCreativeTask& task, bool sample_file_readable) {
  const ProductCreativeImageTask* first = first_image(task);
  if (first == nullptr) return {State::kWaiting, "尚未建立样片任务。"};
  if (first->status == kImageFailed || task.status == ProductCreativeStatus::kFailed) {
    return {State::kFailed, last_error_or(task, "样片未取得可用文件。")};
  }
  if (!first->generated_path) return {State::kWaiting, "尚未发现可核验的样片文件。"};
  if (sample_file_readable) return {State::kConfirmed, "样片文件可在本机读取。"};
  return {State::kUnknown, "已记录文件路径，但当前无法核验该文件。"};
}

// Without a verification the point fails if the file has failed and waits otherwise. With one, the
// verdict leads, and the file's state matters just for a pass.
Point quality_check_point(std::optional<ProductImageVerificationStatus> verification, State sample_file) {
  if (!verification) {
    if (sample_file == State::kFailed) return {State::kFailed, "样片文件不可用，无法进入质量检查。"};
    return {State::kWaiting, "等待可用样片与质量检查结果。"};
  }
  switch (*verification) {
    // A pass counts only while its file can still be read: a picture deleted after its check drops
    // this point from CONFIRMED to UNKNOWN.
    case ProductImageVerificationStatus::kPass:
      if (sample_file == State::kConfirmed) return {State::kConfirmed, "已取得质量检查和商品一致性通过结论。"};
      return {State::kUnknown, "存在检查记录，但对应样片文件不能确认。"};
    case ProductImageVerificationStatus::kWarning:
      return {State::kUnknown, "质量或商品一致性证据不足，需要人工复核。"};
    case ProductImageVerificationStatus::kFailed:
      return {State::kFailed, "样片未通过质量或商品一致性检查。"};
  }
  // Reached for a value outside the cases above; judging it as failed keeps an unexpected status
  // from ticking the point.
  return {State::kFailed, "样片未通过质量或商品一致性检查。"};
}

// Failed quality is tested first, so a confirmation given earlier does not outlast a failed check.
// A recorded confirmation is believed only on CONFIRMED quality; with quality WAITING or UNKNOWN
// it gives UNKNOWN.
Point human_confirmation_point(const ProductCreativeTask& task, State quality) {
  if (quality == State::kFailed) return {State::kFailed, "样片未通过检查，当前不能人工确认。"};
  if (!task.sample_confirmed_at) return {State::kWaiting, "请查看真实样片后再确认。"};
  if (quality != State::kConfirmed) return {State::kUnknown, "已记录人工操作，但样片证据尚未完整核验。"};
  return {State::kConfirmed, "你已确认该样片可以继续使用。"};
}

// The newest verification of `asset_ref` (the list comes newest first).
std::optional<ProductImageVerificationStatus> newest_status_of(
    const std::vector<ProductImageVerification>& verifications, const std::string& asset_ref) {
  // The search stops at the first match, so the result depends on the list's order: an older pass
  // is ignored once a newer failure for the same asset precedes it.
  auto found = std::ranges::find(verifications, asset_ref, &ProductImageVerification::asset_ref);
  if (found == verifications.end()) return std::nullopt;
  return found->status;
}

// The stored sample names a file inside the asset folder that is a whole
// picture: a file emptied, damaged or cut short since it passed is no
// sample that can be read on this machine. An image library that cannot
// look at it leaves that unknown: the point is not ticked either.
bool sample_file_is_readable(const std::filesystem::path& listing_assets_dir, std::string_view stored) {
  auto file = platform::resolve_stored_asset_file(listing_assets_dir, stored);
  return file && listing::holds_a_whole_picture(*file).value_or(false);
}

// The source reference is controlled and its file is still a whole picture:
// a photo emptied, overwritten or cut short since the task was made is
// refused by the sample's start, so it cannot be reported as readable here.
bool source_image_is_readable(const std::filesystem::path& listing_assets_dir, std::string_view reference) {
  // The text is narrowed step by step: the controlled prefix is taken off, the rest must form a
  // relative path, and that path must resolve under the asset folder. A miss at any step answers
  // false, which the checklist shows as UNKNOWN, not as an error.
  auto rest = platform::listing_asset_reference_rest(trim(reference));
  if (!rest || rest->empty()) return false;
  auto relative = platform::relative_asset_path(*rest);
  if (!relative) return false;
  auto file = platform::resolve_asset_file(listing_assets_dir, *relative);
  return file && listing::holds_a_whole_picture(*file).value_or(false);
}

}  // namespace

ProductCreativeAcceptanceItem new_acceptance_item(std::string_view key, std::string_view label,
                                                  CreativeAcceptanceState state, std::string_view detail) {
  return ProductCreativeAcceptanceItem{
      .key = std::string(key), .label = std::string(label), .state = state, .detail = std::string(detail)};
}

ProductCreativeAcceptance build_creative_acceptance(
    const ProductCreativeTask& task, bool source_readable, bool sample_file_readable,
    std::optional<ProductImageVerificationStatus> sample_verification_status) {
  // Example: an approved task with an image task, confirmed facts and a readable source has a
  // readable sample whose check gave a warning, and nobody has confirmed it. The first four points
  // are CONFIRMED, quality is UNKNOWN, human confirmation is WAITING, and the whole is UNKNOWN.
  const Point facts = product_facts_point(task);
  const Point source = source_image_point(task, source_readable);
  const Point ready = sample_ready_point(task, facts.state, source.state);
  const Point file = sample_file_point(task, sample_file_readable);
  const Point quality = quality_check_point(sample_verification_status, file.state);
  const Point human = human_confirmation_point(task, quality.state);

  ProductCreativeAcceptance acceptance;
  acceptance.task_id = task.task_id;
  // The list must not be empty, since the maximum taken below is undefined over an empty range.
  acceptance.items = {
      new_acceptance_item("product_facts", "商品资料", facts.state, facts.detail),
      new_acceptance_item("source_image", "图片来源", source.state, source.detail),
      new_acceptance_item("sample_ready", "样片生成准备", ready.state, ready.detail),
      new_acceptance_item("sample_file", "真实文件", file.state, file.detail),
      new_acceptance_item("quality_check", "质量检查", quality.state, quality.detail),
      new_acceptance_item("human_confirmation", "人工确认", human.state, human.detail),
  };
  // The states are declared in rising severity.
  acceptance.overall_state =
      std::ranges::max(acceptance.items, {}, &ProductCreativeAcceptanceItem::state).state;
  // True for every overall state but CONFIRMED, so a failed or unknown point sets it too, not just
  // a missing confirmation.
  acceptance.requires_human_confirmation = acceptance.overall_state != State::kConfirmed;
  return acceptance;
}

Result<ProductCreativeAcceptance> read_creative_acceptance(db::DbConnection& connection,
                                                           const std::filesystem::path& listing_assets_dir,
                                                           std::string_view task_id) {
  auto task = LUMORA_TRY(find_creative_task(connection, task_id));
  if (!task) return fail("商品创作任务不存在");
  auto verifications = LUMORA_TRY(list_image_verifications(connection, task_id));

  // A picture that cannot be proved becomes a false flag here, so the checklist is still answered.
  const bool source_readable = task->source_image && source_image_is_readable(listing_assets_dir, *task->source_image);
  const ProductCreativeImageTask* first = first_image(*task);
  const bool sample_file_readable =
      first != nullptr && first->generated_path && sample_file_is_readable(listing_assets_dir, *first->generated_path);
  // The file is found by its path but the verdict by the asset reference. A sample with a path and
  // no asset reference therefore has no status, and its quality point cannot be confirmed.
  std::optional<ProductImageVerificationStatus> sample_status;
  if (first != nullptr && first->generated_asset) {
    sample_status = newest_status_of(verifications, *first->generated_asset);
  }
  return build_creative_acceptance(*task, source_readable, sample_file_readable, sample_status);
}

}  // namespace lumora::product_creative

namespace lumora {
// These definitions match the extern declarations in the header; without them, users of the codecs
// would not link.
template struct json::Codec<product_creative::ProductCreativeAcceptanceItem>;
template struct json::Codec<product_creative::ProductCreativeAcceptance>;
}  // namespace lumora
