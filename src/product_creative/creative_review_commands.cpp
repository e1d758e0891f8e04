/*
 * Answers the creative review commands: each one opens a connection from the context's database
 * path and hands it to the repository functions. Approval and rejection share one template that
 * reads the task, transforms it, saves it and audits it inside a single write transaction; the
 * transformations themselves touch no database. Feedback finds its task first, builds a checked
 * record from the input, and only then opens a transaction for the insert and its audit event. The
 * list commands are single reads with no transaction around them.
 */
#include "product_creative/creative_review_commands.h"

#include <utility>

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/ids.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "db/transaction_writes.h"
#include "product_creative/creative_repository.h"

namespace lumora::product_creative {
namespace {

// Feedback and verification events use this type too, with the task id as their entity id, so they
// are filed beside the task's approvals and rejections.
constexpr std::string_view kEntityType = "product_creative_task";

Result<db::DbConnection> open_connection(command::CommandContext& context) {
  return db::open_database(context.state().db_path());
}

// A change the seller left empty: nothing, a blank text, an empty list or
// object. false and 0 are answers.
bool is_empty_change(const json::Value& change) {
  switch (change.kind()) {
    case json::Value::Kind::kNull:
      return true;
    case json::Value::Kind::kString:
      // Whitespace alone counts as no answer.
      return is_blank(change.as_string());
    case json::Value::Kind::kArray:
    case json::Value::Kind::kObject:
      // Only the outer container is measured: {} is empty, but {"title": null} has size 1 and
      // passes as a change.
      return change.size() == 0;
    default:
      return false;
  }
}

// Reads the task, lets `change` make the new task (or refuse), saves it and
// writes its audit event, all in one immediate transaction. Returns the
// saved task; on any failure nothing of it is stored.
template <class Change>
Result<ProductCreativeTask> change_task(command::CommandContext& context, std::string_view task_id,
                                        std::string_view action, std::string_view approval_text, Change&& change) {
  auto connection = LUMORA_TRY(open_connection(context));
  // Declared outside the lambda so the task outlives the transaction; it is returned only once the
  // transaction has succeeded.
  ProductCreativeTask saved;
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    // The read happens inside the transaction, so the change judges the same row that the save
    // then overwrites. A refusal leaves the lambda here, before the save and the audit event.
    saved = LUMORA_TRY(change(LUMORA_TRY(read_existing_creative_task(connection, task_id))));
    LUMORA_TRY(save_creative_task(connection, saved));
    // The approval in the event is the caller's text, not read back from the saved task, so a new
    // caller must pass the text that matches what its change sets.
    return db::write_audit_event(connection, action, kEntityType, saved.task_id,
                                 json::Value::object({{"approvalStatus", json::Value(approval_text)}}));
  }));
  return saved;
}

}  // namespace

Result<ProductCreativeTask> read_existing_creative_task(db::DbConnection& connection, std::string_view task_id) {
  // A database error returns here with its own text; only a successful read without a row reaches
  // the missing-task answer below.
  std::optional<ProductCreativeTask> found = LUMORA_TRY(find_creative_task(connection, task_id));
  if (!found) return fail(std::string(kCreativeTaskMissingText));
  return std::move(*found);
}

Result<ProductCreativeTask> approve_creative_task_transition(ProductCreativeTask task) {
  // Approving twice is refused by this check: the first approval moves the status to kReady, so
  // the second no longer finds kWaitingConfirm.
  if (task.status != ProductCreativeStatus::kWaitingConfirm) {
    return fail(std::string(kNotWaitingForConfirmationText));
  }
  task.approval_status = ProductCreativeApprovalStatus::kApproved;
  task.status = ProductCreativeStatus::kReady;
  for (ProductCreativeImageTask& image : task.image_tasks) {
    // Images in other states keep them: WAITING_CONFIRM, PASSED, FAILED becomes READY, PASSED,
    // FAILED.
    if (image.status == kImageWaitingConfirm) image.status = std::string(kImageReady);
  }
  task.updated_at = now_offset_text();
  return task;
}

Result<ProductCreativeFeedback> build_creative_feedback(std::string_view task_id, std::string_view product_id,
                                                        std::string_view product_category, json::Value ai_plan,
                                                        json::Value human_change,
                                                        std::string_view correction_reason) {
  if (is_blank(task_id)) return fail(std::string(kFeedbackTaskRequiredText));
  // Must run before human_change is moved into the record below.
  if (is_empty_change(human_change)) return fail(std::string(kFeedbackChangeRequiredText));
  if (is_blank(correction_reason)) return fail(std::string(kFeedbackReasonRequiredText));
  return ProductCreativeFeedback{
      .id = new_row_id(kCreativeFeedbackIdPrefix),
      .task_id = std::string(trim(task_id)),
      .product_id = std::string(trim(product_id)),
      .product_category = std::string(trim(product_category)),
      .ai_plan = std::move(ai_plan),
      .human_change = std::move(human_change),
      .correction_reason = std::string(trim(correction_reason)),
      .created_at = now_offset_text(),
  };
}

Result<std::vector<ProductCreativeTask>> get_product_creative_tasks(command::CommandContext& context) {
  auto connection = LUMORA_TRY(open_connection(context));
  return list_creative_tasks(connection);
}

Result<ProductCreativeTask> approve_product_creative_task(command::CommandContext& context, std::string task_id) {
  return change_task(context, task_id, "product_engine.creative_task_approved",
                     status_text(ProductCreativeApprovalStatus::kApproved), &approve_creative_task_transition);
}

Result<ProductCreativeTask> reject_product_creative_task(command::CommandContext& context, std::string task_id) {
  return change_task(context, task_id, "product_engine.creative_task_rejected",
                     status_text(ProductCreativeApprovalStatus::kRejected),
                     [](ProductCreativeTask task) -> Result<ProductCreativeTask> {
                       // No status check comes first, so rejecting again succeeds and writes
                       // another audit event. The image tasks are left alone because a running
                       // stage may still hold some of them; run recovery settles those if that run
                       // is gone. The FAILED status also makes a later approval refuse the task.
                       task.approval_status = ProductCreativeApprovalStatus::kRejected;
                       task.status = ProductCreativeStatus::kFailed;
                       task.updated_at = now_offset_text();
                       return task;
                     });
}

Result<std::vector<ProductCreativeDecision>> get_product_creative_decisions(command::CommandContext& context,
                                                                            std::string task_id) {
  auto connection = LUMORA_TRY(open_connection(context));
  return list_creative_decisions(connection, task_id);
}

Result<std::vector<ProductCreativeFeedback>> get_product_creative_feedback(command::CommandContext& context,
                                                                           std::optional<std::string> task_id) {
  auto connection = LUMORA_TRY(open_connection(context));
  // The presence test must come first, since reading an absent optional is undefined. A blank id
  // such as "  " lists everything, while " t1" is searched with its space.
  if (!task_id || is_blank(*task_id)) return list_all_creative_feedback(connection);
  return list_creative_feedback_for_task(connection, *task_id);
}

Result<ProductCreativeFeedback> save_product_creative_feedback(command::CommandContext& context,
                                                               CreativeFeedbackInput input) {
  auto connection = LUMORA_TRY(open_connection(context));
  // The lookup takes the id as given, before any trimming.
  std::optional<ProductCreativeTask> task = LUMORA_TRY(find_creative_task(connection, input.task_id));
  // Because the lookup precedes the builder's checks, a blank id that matches no task gets this
  // text, not kFeedbackTaskRequiredText.
  if (!task) return fail(std::string(kFeedbackTaskMissingText));
  // Refers to a string inside task or input, so neither may be changed or moved from before the
  // builder has used it. Only the two plans are moved out of input.
  const std::string& product_id = is_blank(input.product_id) ? task->product_id : input.product_id;
  ProductCreativeFeedback feedback =
      LUMORA_TRY(build_creative_feedback(input.task_id, product_id, input.product_category, std::move(input.ai_plan),
                                         std::move(input.human_change), input.correction_reason));
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    LUMORA_TRY(insert_creative_feedback(connection, feedback));
    // The event takes its values from the built record, so they are the trimmed ones; the two
    // plans are not copied into it.
    return db::write_audit_event(connection, "product_engine.creative_feedback_saved", kEntityType, feedback.task_id,
                                 json::Value::object({{"productCategory", json::Value(feedback.product_category)},
                                                      {"reason", json::Value(feedback.correction_reason)}}));
  }));
  return feedback;
}

Result<std::vector<ProductImageVerification>> get_product_image_verifications(command::CommandContext& context,
                                                                              std::string task_id) {
  auto connection = LUMORA_TRY(open_connection(context));
  return list_image_verifications(connection, task_id);
}

Status save_product_image_verification(command::CommandContext& context, ProductImageVerification verification) {
  auto connection = LUMORA_TRY(open_connection(context));
  return db::write_in_one_transaction(connection, [&]() -> Status {
    // Runs before the audit write, so a repeated id fails here and no event is recorded for it.
    LUMORA_TRY(insert_image_verification(connection, verification));
    return db::write_audit_event(connection, "product_engine.image_verification_saved", kEntityType,
                                 verification.task_id,
                                 json::Value::object({{"assetRef", json::Value(verification.asset_ref)},
                                                      {"status", json::Value(status_text(verification.status))}}));
  });
}

}  // namespace lumora::product_creative
