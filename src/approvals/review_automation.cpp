/*
 * Carries out a reviewer's decision on a workflow task and, for an approval, performs the matching
 * action on the platform page. The decision is written first, then a note for the audit trail, and
 * only then is the page touched. The page step needs an open approval window and holds that
 * window's lock from before the attempt is recorded until the outcome is stored. The outcome
 * settles the task as SUCCEEDED or FAILED, or releases the attempt when nothing was clicked. The
 * command entry supplies the database and window surfaces and answers with a snapshot afterwards.
 */
#include "approvals/review_automation.h"

#include <utility>

#include "approvals/approval_attempt.h"
#include "approvals/workflow_task_decision.h"
#include "approvals/workflow_task_text.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/execute.h"
#include "desktop/desktop_access.h"
#include "stores/account_windows.h"

namespace lumora::approvals {
namespace {

// What the page step needs of a task; account_id is empty when the column is null, and the page
// step is then skipped.
struct ReviewedTask {
  std::string account_id;
  std::string payload_json;
};

Result<std::optional<ReviewedTask>> read_reviewed_task(db::DbConnection& connection, std::string_view task_id) {
  auto row = db::query_single_row(connection,
                                  "SELECT COALESCE(account_id, ''), payload_json FROM workflow_tasks WHERE id = ?1",
                                  {task_id}, [](const db::Row& r) -> db::DbResult<ReviewedTask> {
                                    // Columns are read by position, so these indexes must follow
                                    // the order of the SELECT list.
                                    ReviewedTask task;
                                    task.account_id = LUMORA_TRY(r.column_text(0));
                                    task.payload_json = LUMORA_TRY(r.column_text(1));
                                    return task;
                                  });
  // A missing row is an empty optional and not an error; other database errors become a failure
  // with their text.
  if (!row) {
    if (row.error().is_no_rows()) return std::optional<ReviewedTask>();
    return fail(db::db_error_text(row.error()));
  }
  return std::optional<ReviewedTask>(std::move(*row));
}

// Passes the order on in whatever JSON type the action holds it; an action without "orderId"
// yields a default value, not an error.
json::Value order_of(const json::Value& platform_action) {
  const json::Value* order = platform_action.find("orderId");
  return order != nullptr ? *order : json::Value();
}

json::Value result_record(const PlatformApprovalOutcome& outcome, bool verified) {
  return json::Value::object({{"platformReceipt", outcome.receipt}, {"verified", json::Value(verified)}});
}

// Approves the order on the platform page in the account's approval window
// and records the outcome on the task (and, confirmed, on its channel).
Status approve_on_page(db::DbConnection& connection, std::string_view task_id, std::string_view account_id,
                       const json::Value& payload, const json::Value& platform_action,
                       const ReviewSurfaces& surfaces) {
  // The same label names the window in the shell and its lock, so both must be asked with it.
  const std::string label = stores::approval_window_label(account_id);
  if (surfaces.shell == nullptr || surfaces.locks == nullptr || !surfaces.shell->contains(label)) {
    return fail(std::string(kReviewWindowClosedError));
  }
  // The whole action holds the window, so the background monitor's action
  // on the same window never replaces this one's target in the page.
  const auto guard = surfaces.locks->lock(label);
  // Checked again because the wait for the lock can be long enough for the window to be closed.
  if (!surfaces.shell->contains(label)) return fail(std::string(kReviewWindowClosedError));
  // On record before the page is touched: a program that stops between the
  // click and its outcome leaves the task EXECUTING, and the next program
  // hands it to the seller to check on the platform instead of reading
  // "approved, not yet submitted" for ever.
  LUMORA_TRY(record_approval_attempt(connection, task_id, kReviewApprover,
                                     json::Value::object({{"accountId", json::Value(account_id)},
                                                          {"orderId", order_of(platform_action)},
                                                          {"runId", json::Value(approval_run_id())}})));
  auto acted = surfaces.work.run_action(*surfaces.shell, label, platform_action);
  if (!acted) {
    // Failed before any of its scripts ran: nothing was clicked.
    (void)release_approval_attempt(connection, task_id);
    // The result of the release is dropped, so the caller gets the error of the action itself.
    return fail(std::move(acted).error());
  }
  const PlatformApprovalOutcome outcome = std::move(*acted);

  const std::string now = now_text();
  // Verified is tested before clicked, so a confirmed outcome counts as success whatever the
  // clicked flag says. The EXECUTING filter in the update keeps it from overwriting a task whose
  // status has changed in the meantime.
  if (outcome.verified) {
    LUMORA_TRY(db::execute(connection,
                       "UPDATE workflow_tasks SET status = 'SUCCEEDED', result_json = ?1, executed_at = ?2, "
                       "updated_at = ?2 WHERE id = ?3 AND status = 'EXECUTING'",
                       {approvals::to_json_text_or_empty(result_record(outcome, true)), now, task_id}));
    const json::Value* channel_id = payload.find("approval_channel_id");
    // The channel is touched only when the payload names it as text; its last error is cleared
    // along with the new success time.
    if (channel_id != nullptr && channel_id->is_string()) {
      LUMORA_TRY(db::execute(connection,
                         "UPDATE platform_approval_channels SET last_success_at = ?1, last_error = NULL, "
                         "status_message = ?2, updated_at = ?1 WHERE id = ?3",
                         {now, kReviewVerifiedMessage, channel_id->as_string()}));
    }
    return {};
  }
  // The click may have taken effect, so the attempt is not released. The task becomes FAILED with
  // the receipt kept, and the call itself succeeds if the update does.
  if (outcome.clicked) {
    return db::execute(connection,
                   "UPDATE workflow_tasks SET status = 'FAILED', result_json = ?1, error_message = ?2, "
                   "executed_at = ?3, updated_at = ?3 WHERE id = ?4 AND status = 'EXECUTING'",
                   {approvals::to_json_text_or_empty(result_record(outcome, false)), kClickedUnconfirmedError,
                    now, task_id});
  }
  (void)release_approval_attempt(connection, task_id);
  // Neither verified nor clicked: the attempt has just been released, and the caller is told that
  // the control was unavailable.
  return fail(std::string(kReviewControlUnavailableError));
}

}  // namespace

// Returns exactly "approve" or "reject"; " Approve " gives "approve".
Result<std::string> review_decision(std::string_view decision) {
  std::string normalised = ascii_lower(trim(decision));
  if (normalised != "approve" && normalised != "reject") return fail(std::string(kReviewDecisionError));
  return normalised;
}

Status review_workflow_task(db::DbConnection& connection,
                                                            const ApprovalReviewInput& input,
                                                            std::string_view decision,
                                                            const ReviewSurfaces& surfaces) {
  // Every word other than "approve" counts as a rejection here, so the decision must have gone
  // through review_decision first.
  const bool approve = decision == "approve";
  LUMORA_TRY(decide_workflow_task(connection, input.id, approve ? "APPROVED" : "REJECTED", std::string(kReviewApprover),
                                  input.reason));
  // A blank reason writes no audit event. The note is stored trimmed, while the decision above
  // received the reason as given.
  if (input.reason && !is_blank(*input.reason)) {
    LUMORA_TRY(db::write_audit_event(connection, kReviewNoteAction, "workflow_task", input.id,
                                     json::Value::object({{"decision", json::Value(decision)},
                                                          {"note", json::Value(trim(*input.reason))},
                                                          {"reviewer", json::Value("operator")}})));
  }
  if (approve) {
    const std::optional<ReviewedTask> task = LUMORA_TRY(read_reviewed_task(connection, input.id));
    if (task && !task->account_id.empty()) {
      // A payload that does not parse is read as an empty object, which has no platform action, so
      // the review then ends with the recorded decision. An error from the page step is returned
      // without undoing that decision here.
      const json::Value payload = json::parse(task->payload_json).value_or(json::Value::object());
      if (const json::Value* platform_action = payload.find("platform_action")) {
        LUMORA_TRY(approve_on_page(connection, input.id, task->account_id, payload, *platform_action, surfaces));
      }
    }
  }
  return {};
}

Result<command::SnapshotAnswer> review_automation(command::CommandContext& context, ApprovalReviewInput input) {
  // Comes before the database is opened, so an unknown decision fails without touching it.
  const std::string decision = LUMORA_TRY(review_decision(input.decision));
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  ReviewSurfaces surfaces{.work = real_approval_page_work()};
  // Without a handle the shell and locks are not set, and an approval that needs the page ends
  // with the window-closed error.
  if (context.has_handle()) {
    surfaces.shell = &context.handle().shell();
    surfaces.locks = &context.handle().window_locks();
  }
  LUMORA_TRY(review_workflow_task(connection, input, decision, surfaces));
  // The connection is given away here, so this has to be its last use.
  return command::answer_with_operations_snapshot(std::move(connection));
}

}  // namespace lumora::approvals

namespace lumora {
// Generates the codec's members in this translation unit. An explicit instantiation must stand in
// a namespace enclosing its template, hence the reopened lumora.
template struct json::Codec<approvals::ApprovalReviewInput>;
}  // namespace lumora
