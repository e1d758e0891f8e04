/*
 * Confirms a draft's first-image sample, which moves the draft from the sample-ready status to
 * SAMPLE_CONFIRMED. The command takes the draft's guard, refuses a creative task's execution
 * draft, checks the sample's picture on disk, and then lets confirm_listing_sample_on read the row
 * again and write it with its audit event in one transaction. The confirmation itself is first
 * made on the parsed raw input in memory and reaches the database with that write.
 */
#include "listing/sample_confirmation.h"

#include <utility>

#include "approvals/workflow_task_text.h"
#include "common/json/json.h"
#include "common/json/member.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/row_readers.h"
#include "db/transaction_writes.h"
#include "listing/command_utilities.h"
#include "listing/draft_guard.h"
#include "listing/draft_rows.h"
#include "listing/listing_export.h"
#include "listing/workflow_state.h"

namespace lumora::listing {
namespace {

// A missing or non-object "autopilot" counts as off, and so does an "enabled" that is not a JSON
// boolean, such as the text "true".
bool autopilot_enabled(const json::Object& workflow) {
  const auto autopilot = workflow.find("autopilot");
  if (autopilot == workflow.end() || !autopilot->second.is_object()) return false;
  const json::Value* enabled = autopilot->second.find("enabled");
  return enabled && enabled->is_bool() && enabled->as_bool();
}

}  // namespace

// The answer is whether a row exists; the selected 1 is not looked at. Run inside a caller's
// transaction, as the review and restore commands do, it sees the same state as the write that
// follows.
Result<bool> creative_execution_draft(db::DbConnection& connection, std::string_view draft_id) {
  const auto found = LUMORA_TRY(db::query_optional_row(
      connection, "SELECT 1 FROM product_creative_tasks WHERE execution_draft_id = ?1 LIMIT 1", {draft_id},
      db::flag_column0));
  return found.has_value();
}

Status refuse_creative_execution_draft(db::DbConnection& connection, std::string_view draft_id) {
  if (LUMORA_TRY(creative_execution_draft(connection, draft_id))) {
    return fail(std::string(kCreativeDraftImagesElsewhere));
  }
  return {};
}

std::string sample_status_refused_text(std::string_view status) {
  return "当前状态为 " + std::string(status) + "，只有通过硬质检的首图样片才能确认";
}

// Changes the caller's document but stores nothing. Both tests come before the first edit, so a
// sample with status GENERATED and a quality gate other than PASSED is refused with raw_input
// untouched.
Status check_sample_confirmation(json::Value& raw_input, const json::Value& sample, std::string_view now) {
  if (!json::string_member_is(sample, "status", "GENERATED") ||
      !json::string_member_is(sample, "qualityGate", "PASSED")) {
    return fail(std::string(kSampleNotPassed));
  }
  json::Object& workflow = *LUMORA_TRY(listing_workflow_object(raw_input));
  const bool automatic = autopilot_enabled(workflow);
  // Replaces an earlier sample_review as a whole, so no member of an old confirmation survives.
  // The time is the caller's, which lets confirmedAt equal the row's updated_at.
  workflow["sample_review"] = json::Value::object(
      {{"status", automatic ? "AUTO_QUALITY_ACCEPTED" : "CONFIRMED"},
       {"confirmedAt", now},
       {"confirmation", automatic ? "AUTOPILOT_AFTER_HARD_QUALITY_GATE" : "OPERATOR_CONFIRMED"}});
  workflow["stage"] = kStageSampleConfirmed;
  workflow["next_action"] = automatic ? "首图样片已通过硬质检，自动继续生成剩余整套图片"
                                      : "已确认首图样片；可以生成剩余整套图片";
  return {};
}

Status confirm_listing_sample_on(db::DbConnection& connection, std::string_view draft_id) {
  return db::write_in_one_transaction(connection, [&]() -> Status {
    // Read inside the transaction although check_sample_picture has read the row before: the
    // decision must rest on the state that the update replaces.
    const auto row = LUMORA_TRY(read_listing_sample_row(connection, draft_id));
    if (!row) return fail(std::string(kDraftMissingPlain));
    const auto& [raw_input_text, plan_text, status] = *row;
    // A repeated confirmation ends here, since the first one left the row at SAMPLE_CONFIRMED, and
    // adds no second audit event.
    if (status != kStageSampleReady) return fail(sample_status_refused_text(status));
    auto raw_input = json::parse(raw_input_text);
    if (!raw_input) return fail(raw_input_unreadable_text(raw_input.error().text()));
    const auto plan = json::parse(plan_text);
    if (!plan) return fail(image_plan_unreadable_text(plan.error().text()));
    // A plan that parses but is not an array is answered like one without a sample.
    const json::Value* sample = plan->is_array() ? find_sample_plan_item(plan->as_array()) : nullptr;
    if (!sample) return fail(std::string(kSampleMissing));
    const std::string now = now_text();
    LUMORA_TRY(check_sample_confirmation(*raw_input, *sample, now));
    // The image plan is not written because confirming does not alter it. The draft still requires
    // review, and any earlier reviewer and note are cleared.
    LUMORA_TRY(db::with_error_text(db::execute_sql(
        connection,
        "UPDATE listing_drafts SET raw_input_json = ?1, status = 'SAMPLE_CONFIRMED', review_required = 1, "
        "reviewer = NULL, review_note = NULL, updated_at = ?2 WHERE id = ?3",
        {approvals::to_json_text_or_empty(*raw_input), now, draft_id})));
    return db::write_audit_event(connection, "listing_sample.confirmed", "listing_draft", draft_id,
                                 json::Value::object({{"status", kStageSampleConfirmed},
                                                      {"confirmation", "OPERATOR_CONFIRMED"},
                                                      {"platformCall", false}}));
  });
}

// Answers success when there is no row, no ready status, no readable plan or no sample, leaving
// confirm_listing_sample_on to refuse with the fitting text. A failed database read is still
// returned as an error.
Status check_sample_picture(db::DbConnection& connection, std::string_view draft_id,
                            const std::filesystem::path& assets_dir) {
  const auto row = LUMORA_TRY(read_listing_sample_row(connection, draft_id));
  if (!row || (*row)[2] != kStageSampleReady) return {};
  const auto plan = json::parse((*row)[1]);
  const json::Value* sample = plan && plan->is_array() ? find_sample_plan_item(plan->as_array()) : nullptr;
  if (sample == nullptr) return {};
  return check_passed_picture_whole(*sample, assets_dir, "确认");
}

Result<command::SnapshotAnswer> confirm_listing_sample_in_home(command::AppState& state,
                                                               const ConfirmListingSampleInput& input) {
  const std::string draft_id(trim(input.draft_id));
  if (draft_id.empty()) return fail("商品草稿 ID不能为空");
  // Held until the function returns, so no other command that takes this guard can change the
  // draft between the picture check and the write.
  const DraftGuard guard = LUMORA_TRY(DraftGuard::take(state.app_local_data_dir(), draft_id));
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  // Confirmed here, the draft would unlock its remaining images without the
  // creative gate's verdict, and the task's own confirmation, which needs
  // the draft still waiting, would be refused for ever.
  if (LUMORA_TRY(creative_execution_draft(connection, draft_id))) {
    return fail(std::string(kCreativeDraftSampleElsewhere));
  }
  // Runs before the write transaction opens, so reading the picture does not hold the database's
  // write lock.
  LUMORA_TRY(check_sample_picture(connection, draft_id, state.paths().listing_assets_dir()));
  LUMORA_TRY(confirm_listing_sample_on(connection, draft_id));
  return command::answer_with_operations_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> confirm_listing_sample(command::CommandContext& context,
                                                       ConfirmListingSampleInput input) {
  return confirm_listing_sample_in_home(context.state(), input);
}

}  // namespace lumora::listing
