/*
 * Runs the failed and waiting images of one draft through generation again and stores the outcome.
 * The checks of key, workflow, model and plan come first, so a refused retry has generated and
 * written nothing. The plan is then changed in memory, filled by the generation run and saved in a
 * single transaction together with the review state and the audit event. Because generation
 * happens outside that transaction, the row is compared with the first reading before it is
 * overwritten.
 */
#include "listing_images/retry_listing_images.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ai_model_center/settings.h"
#include "approvals/workflow_task_text.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/execute.h"
#include "db/transaction_writes.h"
#include "listing/draft_folder_sharing.h"
#include "listing/draft_guard.h"
#include "listing/draft_row_check.h"
#include "listing/draft_rows.h"
#include "listing/plan_item_statuses.h"
#include "listing/plan_item_versions.h"
#include "listing/reference_confirmation.h"
#include "listing/review_reasons.h"
#include "listing/workflow_state.h"
#include "listing_images/generation_run.h"

namespace lumora::listing_images {
namespace {

// The order is fixed by the texts[0] to texts[3] reads below. The same list serves the later
// comparison, so a column added here is also guarded against change.
constexpr std::array<std::string_view, 4> kRetryColumns = {"image_plan_json", "raw_input_json", "generation_mode",
                                                           "review_reasons_json"};

constexpr std::string_view kMediaKeyMissing = "尚未在系统设置配置视觉/生图 API 密钥";
constexpr std::string_view kImageServiceMissing = "视觉/生图接口地址或生图模型尚未配置";
constexpr std::string_view kNothingToRetry = "没有可重试的失败或待模型图片；需补合规事实的详情图请先补录资料";

// Items that failed the quality gate or wait for facts are not taken; an item without a status
// text is skipped too.
bool retry_taken(const json::Value& item) {
  const json::Value* status = item.find("status");
  if (status == nullptr || !status->is_string()) return false;
  const std::string& text = status->as_string();
  return text == listing::kItemReadyToGenerate || text == listing::kItemModelRequired || text == listing::kItemFailed;
}

// The failed, waiting and model-needing items back to the generation run.
std::uint64_t requeue_items(json::Value& plan) {
  // A plan that is no array counts as nothing to retry, which the caller reports as an error.
  if (!plan.is_array()) return 0;
  std::uint64_t requested = 0;
  for (json::Value& item : plan.as_array()) {
    if (!item.is_object() || !retry_taken(item)) continue;
    item["status"] = listing::kItemReadyToGenerate;
    // Clears the old failure, so its text does not remain beside the new status.
    item["error"] = nullptr;
    ++requested;
  }
  return requested;
}

}  // namespace

Result<command::SnapshotAnswer> retry_listing_images(command::CommandContext& context, std::string draft_id_text) {
  command::AppState& state = context.state();
  const std::string draft_id(trim(draft_id_text));
  if (draft_id.empty()) return fail("商品草稿 ID不能为空");
  // Held in a local until the function returns, and so across the reading, the generation and the
  // write.
  const listing::DraftGuard guard = LUMORA_TRY(listing::DraftGuard::take(state.app_local_data_dir(), draft_id));
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  auto read = LUMORA_TRY(listing::read_draft_for_change(connection, kRetryColumns, draft_id));
  if (!read) return fail(listing::draft_missing_text(draft_id));
  // These are references into `read`, which must stay alive and unchanged; it is also the
  // reference state for check_draft_unchanged.
  const std::string& plan_text = read->texts[0];
  const std::string& raw_input_text = read->texts[1];
  const std::string& previous_mode = read->texts[2];
  const std::string& reasons_text = read->texts[3];

  const ai_model_center::Settings settings = LUMORA_TRY(ai_model_center::load_settings(connection));
  const std::optional<std::string> key = LUMORA_TRY(command::media_api_key(state));
  if (!key || is_blank(*key)) return fail(std::string(kMediaKeyMissing));
  // Unreadable input counts as an empty object, so the model then comes from the settings.
  const json::Value raw_input = listing::parse_json_text(raw_input_text).value_or(json::Value::object());
  if (raw_input.find(listing::kWorkflowKey) != nullptr) return fail(std::string(listing::kOldRetryRefused));
  const json::Value* draft_model = raw_input.find("image_model");
  // The draft's own model wins over the settings when it is not blank: " m1 " becomes "m1", and "
  // " falls back to the settings.
  const std::string image_model = draft_model != nullptr && draft_model->is_string() &&
                                          !is_blank(draft_model->as_string())
                                      ? std::string(trim(draft_model->as_string()))
                                      : std::string(trim(settings.image_model));
  if (is_blank(settings.media_base_url) || image_model.empty()) return fail(std::string(kImageServiceMissing));
  auto plan = json::parse(plan_text);
  // Unlike the raw input, a plan that cannot be parsed ends the command, since writing it back
  // would replace the stored one.
  if (!plan) return fail(listing::plan_corrupt_error(plan.error().text()));

  const std::uint64_t requested = requeue_items(*plan);
  // Leaves before the picture folder is touched or a model called.
  if (requested == 0) return fail(std::string(kNothingToRetry));
  // Built from the stored texts, not from the plan just changed in memory.
  const DraftPictureFolder pictures(generated_output_dir(state.paths().listing_assets_dir(), draft_id),
                                    LUMORA_TRY(listing::draft_folder_shared(connection, draft_id)),
                                    {plan_text, raw_input_text});
  // Has to stand before the generation: the stored texts cannot name the files the coming run
  // creates.
  pictures.remove_unnamed();
  const GenerationRunCounts counts =
      generate_plan_items(*plan, draft_id, {.base_url = settings.media_base_url, .model = image_model, .api_key = *key},
                          {.listing_assets = state.paths().listing_assets_dir(), .resources = state.resource_dir()});

  // Earlier generation failures are dropped before this run's are added, so their count does not
  // pile up over several retries. Other reasons stay.
  std::vector<std::string> reasons = listing::read_review_reasons(reasons_text);
  listing::drop_generation_failure_reasons(reasons);
  if (counts.generation_failures > 0) {
    reasons.push_back(fmt::format("有 {} 张图片生成失败，已保留具体错误，可修正模型配置后再次重试",
                                  counts.generation_failures));
  }
  if (counts.local_quality_warnings > 0) {
    reasons.push_back(fmt::format("本次重试图片有 {} 项电商素材质检提醒，请在发布前人工确认",
                                  counts.local_quality_warnings));
  }
  // A reason left from before is enough to keep the draft in review, even when each retried image
  // succeeded.
  const bool review = !reasons.empty();
  // The suffix is appended at each retry: "A" with two images becomes "A+IMAGE_RETRY:2", and one
  // more image later gives "A+IMAGE_RETRY:2+IMAGE_RETRY:1".
  const std::string mode = fmt::format("{}+IMAGE_RETRY:{}", previous_mode, counts.images_received);
  json::Array reason_values(reasons.begin(), reasons.end());

  const Status written = db::write_in_one_transaction(connection, [&]() -> Status {
    // Comes first in the transaction, so a draft changed during the generation is refused before
    // anything is overwritten.
    LUMORA_TRY(listing::check_draft_unchanged(connection, kRetryColumns, draft_id, *read));
    // Status and review_required come from the same flag and so agree. The reviewer and the note
    // are cleared, as they belong to the state before this retry.
    LUMORA_TRY(db::execute(
        connection,
        "UPDATE listing_drafts SET image_plan_json = ?1, generation_mode = ?2, status = ?3, review_required = ?4, "
        "review_reasons_json = ?5, reviewer = NULL, review_note = NULL, updated_at = ?6 WHERE id = ?7",
        {approvals::to_json_text_or_empty(*plan), mode, review ? "NEEDS_REVIEW" : "DRAFT",
         static_cast<std::int64_t>(review ? 1 : 0), approvals::to_json_text_or_empty(json::Value(reason_values)),
         now_text(), draft_id}));
    // Written in the same transaction, so the draft is not updated without its audit event.
    return db::write_audit_event(connection, "listing_images.retried", "listing_draft", draft_id,
                                 json::Value::object({{"requested", requested},
                                                      {"generated", counts.images_received},
                                                      {"failed", counts.generation_failures},
                                                      {"qualityWarnings", counts.local_quality_warnings},
                                                      {"imageModel", image_model},
                                                      {"platformCall", false}}));
  });
  if (!written) {
    // The new pictures are already on disk but the stored plan does not name them, so the clean-up
    // gets the unsaved plan's text.
    pictures.remove_after_refused_write(approvals::to_json_text_or_empty(*plan));
    return fail(written.error());
  }
  // The connection is moved away here and must not be used afterwards.
  return command::answer_with_operations_snapshot(std::move(connection));
}

}  // namespace lumora::listing_images
