#include "listing/review_commands.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "approvals/workflow_task_text.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "common/json/member.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "db/transaction_writes.h"
#include "listing/command_utilities.h"
#include "listing/draft_guard.h"
#include "listing/draft_rows.h"
#include "listing/listing_export.h"
#include "listing/listing_photo_import.h"
#include "listing/plan_item_statuses.h"
#include "listing/plan_item_versions.h"
#include "listing/reference_confirmation.h"
#include "listing/review_reasons.h"
#include "listing/sample_confirmation.h"
#include "listing/workflow_state.h"

namespace lumora::listing {
namespace {

constexpr std::string_view kVersionPictureGone = "这张图片的旧版本文件已不在本机，未恢复；当前图片保持不变";

struct Verdict {
  std::string_view status;
  bool review_required = false;
};

std::optional<Verdict> verdict_of(std::string_view decision) {
  const std::string word = ascii_lower(trim(decision));
  if (word == "approve" || word == "approved") return Verdict{"APPROVED", false};
  if (word == "reject" || word == "rejected") return Verdict{"REJECTED", true};
  if (word == "request_changes" || word == "needs_review" || word == "human") return Verdict{"NEEDS_REVIEW", true};
  return std::nullopt;
}

// Whether the draft's raw input carries the workflow member: a draft of the
// sample-first workflow.
bool workflow_raw_input(std::string_view raw_input) {
  const auto parsed = parse_json_text(raw_input);
  return parsed && parsed->find(kWorkflowKey) != nullptr;
}

// Approval of a workflow draft waits for the whole set to pass the hard
// quality checks; other drafts (raw input without the member, or not JSON
// at all) may be approved from any status.
Status check_approval(db::DbConnection& connection, const std::string& id) {
  auto row = LUMORA_TRY(read_listing_review_row(connection, id));
  if (!row) return fail(reviewed_draft_missing_text(id));
  const auto& [status, raw_input] = *row;
  if (workflow_raw_input(raw_input) && status != "READY_FOR_REVIEW") return fail(approval_refused_text(status));
  return {};
}

// A workflow set ready for review whose passed image lost its picture
// (deleted, emptied or cut short on the disk) is not approved either: it
// would be approved unseen and passed over by the export. Read before the
// approval's transaction, under the draft's guard, so that the pictures'
// decoding never holds the database's write lock; any other draft is left
// to the approval's own checks.
Status check_approval_pictures(db::DbConnection& connection, const std::string& id,
                               const std::filesystem::path& assets_dir) {
  auto row = LUMORA_TRY(read_listing_review_row(connection, id));
  if (!row || row->at(0) != "READY_FOR_REVIEW" || !workflow_raw_input(row->at(1))) return {};
  if (LUMORA_TRY(creative_execution_draft(connection, id))) return {};
  const auto plan_row = LUMORA_TRY(read_listing_image_plan_row(connection, id));
  if (!plan_row) return {};
  const auto plan = json::parse((*plan_row)[0]);
  if (!plan) return fail(plan_corrupt_error(plan.error().text()));
  return check_passed_pictures_whole(*plan, assets_dir);
}

// The newest archived version still has its picture on disk (its stored
// path, else its asset reference), a whole picture (a crash can leave one
// empty, a copy of the home cut it short). Restored without it, the image would show
// nothing while the check it passed back then carries the set to approval,
// and the export would pass it over. An item without versions is left to the
// restore's own answer.
Status check_newest_version_picture(const json::Object& item, const std::filesystem::path& assets_dir) {
  const auto versions = item.find("previousVersions");
  if (versions == item.end() || !versions->second.is_array() || versions->second.as_array().empty()) return {};
  const json::Value& newest = versions->second.as_array().back();
  if (LUMORA_TRY(whole_recorded_picture(newest, assets_dir, PictureLookup::kStoredPathOrReference))) return {};
  return fail(std::string(kVersionPictureGone));
}

// A workflow draft takes the status its images now give, as after an
// adjustment: a restored picture that passed its checks, in a set where
// every other one passed, leaves the draft ready for review and approval;
// "DRAFT" would leave it where no image step and no approval takes it on.
// The workflow's stage follows, and once the set is ready the image stage's
// earlier reasons go.
Status save_restored_workflow_image(db::DbConnection& connection, const std::string& draft_id, json::Value& raw_input,
                                    const json::Value& plan, bool image_passed, bool sample,
                                    std::string_view reasons_text) {
  const std::string_view status = image_stage_status(image_passed, image_set_complete(plan.as_array()), sample);
  std::vector<std::string> reasons = read_review_reasons(reasons_text);
  if (status == "READY_FOR_REVIEW") drop_image_stage_reasons(reasons);
  json::Value& workflow = raw_input[kWorkflowKey];
  if (workflow.is_object()) workflow["stage"] = status;
  LUMORA_TRY(db::with_error_text(db::execute_sql(
      connection,
      "UPDATE listing_drafts SET raw_input_json = ?1, image_plan_json = ?2, status = ?3, review_reasons_json = ?4, "
      "reviewer = NULL, review_note = NULL, updated_at = ?5 WHERE id = ?6",
      {approvals::to_json_text_or_empty(raw_input), approvals::to_json_text_or_empty(plan), std::string(status),
       approvals::to_json_text_or_empty(json::Value(json::Array(reasons.begin(), reasons.end()))), now_text(),
       draft_id})));
  return {};
}

}  // namespace

std::string approval_refused_text(std::string_view status) {
  return "当前状态为 " + std::string(status) + "，只有整套图片通过硬质检后才能批准";
}

Result<command::SnapshotAnswer> review_listing_draft(command::CommandContext& context, ReviewListingDraftInput input) {
  const auto verdict = verdict_of(input.decision);
  if (!verdict) return fail(std::string(kUnknownDecision));
  const std::string reviewer =
      input.reviewer && !is_blank(*input.reviewer) ? *input.reviewer : default_operator_name();
  const std::string note = input.note.value_or("");

  command::AppState& state = context.state();
  const DraftGuard guard = LUMORA_TRY(DraftGuard::take(state.app_local_data_dir(), input.id));
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  if (verdict->status == "APPROVED") {
    LUMORA_TRY(check_approval_pictures(connection, input.id, state.paths().listing_assets_dir()));
  }
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    if (LUMORA_TRY(creative_execution_draft(connection, input.id))) {
      return fail(std::string(kCreativeDraftReviewedWithTask));
    }
    if (verdict->status == "APPROVED") LUMORA_TRY(check_approval(connection, input.id));
    const std::int64_t changed = LUMORA_TRY(db::with_error_text(db::execute_sql(
        connection,
        "UPDATE listing_drafts SET status = ?1, review_required = ?2, reviewer = ?3, review_note = ?4, "
        "updated_at = ?5 WHERE id = ?6",
        {verdict->status, verdict->review_required, reviewer, note, now_text(), input.id})));
    if (changed == 0) return fail(reviewed_draft_missing_text(input.id));
    return db::write_audit_event(connection, "listing_draft.reviewed", "listing_draft", input.id,
                                 json::Value::object({{"decision", verdict->status},
                                                      {"note", note},
                                                      {"platformCall", false},
                                                      {"reviewer", reviewer}}));
  }));
  return command::answer_with_operations_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> restore_listing_image_version(command::CommandContext& context,
                                                              RestoreListingImageVersionInput input) {
  const std::string draft_id(trim(input.draft_id));
  if (draft_id.empty()) return fail("商品草稿 ID不能为空");
  const std::string kind = ascii_lower(trim(input.kind));
  if (kind.empty()) return fail("图片类型不能为空");

  command::AppState& state = context.state();
  const DraftGuard guard = LUMORA_TRY(DraftGuard::take(state.app_local_data_dir(), draft_id));
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    // An earlier version swapped in here would leave the task naming a
    // picture the draft no longer shows, and a failed one would hold the
    // draft where the task's confirmation can never take it.
    LUMORA_TRY(refuse_creative_execution_draft(connection, draft_id));
    auto row = LUMORA_TRY(read_listing_reference_row(connection, draft_id));
    if (!row) return fail(draft_missing_text(draft_id));
    auto plan = json::parse((*row)[1]);
    if (!plan) return fail(plan_corrupt_error(plan.error().text()));
    json::Value* item = plan->is_array() ? find_plan_item(kind, input.index, plan->as_array()) : nullptr;
    if (!item) return fail(std::string(kImageNotFound));
    LUMORA_TRY(check_newest_version_picture(item->as_object(), state.paths().listing_assets_dir()));
    LUMORA_TRY(restore_newest_plan_item_version(item->as_object()));
    std::optional<json::Value> raw_input = parse_json_text((*row)[0]);
    if (raw_input && raw_input->is_object() && raw_input->find(kWorkflowKey) != nullptr) {
      LUMORA_TRY(save_restored_workflow_image(connection, draft_id, *raw_input, *plan,
                                              json::string_member_is(*item, "qualityGate", kGatePassed),
                                              kind == "main" && input.index == 1, (*row)[2]));
    } else {
      LUMORA_TRY(db::with_error_text(db::execute_sql(
          connection,
          "UPDATE listing_drafts SET image_plan_json = ?1, status = 'DRAFT', reviewer = NULL, review_note = NULL, "
          "updated_at = ?2 WHERE id = ?3",
          {approvals::to_json_text_or_empty(*plan), now_text(), draft_id})));
    }
    return db::write_audit_event(
        connection, "listing_image.version_restored", "listing_draft", draft_id,
        json::Value::object({{"index", input.index}, {"kind", kind}, {"platformCall", false}}));
  }));
  return command::answer_with_operations_snapshot(std::move(connection));
}

}  // namespace lumora::listing
