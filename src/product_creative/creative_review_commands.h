// The creative commands that generate nothing: the task list, the seller's
// approval or rejection of a task's plan (the review gate in front of
// generation), the decision log, the seller's feedback on a plan and the
// image verifications.
//
// A seller's decision stands: approve and reject read, change and save the
// task in one immediate transaction, so a run that saves the same task
// waits for the decision or the decision sees the run's save, never one
// overwriting the other unseen. Every change is stored together with its
// audit event (entity type "product_creative_task"): an answered error has
// stored nothing.
//
// Each command opens a connection of its own on the caller's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "product_creative/creative_records.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::product_creative {

inline constexpr std::string_view kCreativeTaskMissingText = "商品创作任务不存在";
inline constexpr std::string_view kNotWaitingForConfirmationText = "当前创作任务不在人工确认阶段";
inline constexpr std::string_view kFeedbackTaskMissingText = "商品创作任务不存在，不能记录反馈";
inline constexpr std::string_view kFeedbackTaskRequiredText = "创作任务不能为空";
inline constexpr std::string_view kFeedbackChangeRequiredText = "请填写实际修改内容";
inline constexpr std::string_view kFeedbackReasonRequiredText = "请填写修改原因";

// The task with that id, read on the caller's connection (inside its
// transaction); kCreativeTaskMissingText when no row has the id.
Result<ProductCreativeTask> read_existing_creative_task(db::DbConnection& connection, std::string_view task_id);

// The approved task: READY and APPROVED, every image task still at
// "WAITING_CONFIRM" now "READY", a new updated_at. Refused with
// "当前创作任务不在人工确认阶段" unless the task waits for confirmation;
// the approval held before is not consulted.
Result<ProductCreativeTask> approve_creative_task_transition(ProductCreativeTask task);

// A new feedback record ("creative-feedback-" id, now as created_at) with
// the ids, category and reason trimmed and both plans unchanged. Refused,
// in this order, for a blank task id, an empty human change (null, a blank
// text, an empty array or object; false and 0 are changes) and a blank
// reason. The AI plan may be anything.
Result<ProductCreativeFeedback> build_creative_feedback(std::string_view task_id, std::string_view product_id,
                                                        std::string_view product_category, json::Value ai_plan,
                                                        json::Value human_change,
                                                        std::string_view correction_reason);

// Every task, the latest updated first.
Result<std::vector<ProductCreativeTask>> get_product_creative_tasks(command::CommandContext& context);

// The saved task; "商品创作任务不存在" for an id no task has exactly.
Result<ProductCreativeTask> approve_product_creative_task(command::CommandContext& context, std::string task_id);

// Rejection works from any state: FAILED and REJECTED, the rest as it was.
Result<ProductCreativeTask> reject_product_creative_task(command::CommandContext& context, std::string task_id);

// The task's decisions, newest first; an unknown id lists nothing.
Result<std::vector<ProductCreativeDecision>> get_product_creative_decisions(command::CommandContext& context,
                                                                            std::string task_id);

// The task's feedback, newest first; every task's when the id is absent or
// blank.
Result<std::vector<ProductCreativeFeedback>> get_product_creative_feedback(command::CommandContext& context,
                                                                           std::optional<std::string> task_id);

// Looks the task up by the id as given, then builds and stores the
// feedback; a blank product id takes the task's.
Result<ProductCreativeFeedback> save_product_creative_feedback(command::CommandContext& context,
                                                               CreativeFeedbackInput input);

// The task's verifications, newest first.
Result<std::vector<ProductImageVerification>> get_product_image_verifications(command::CommandContext& context,
                                                                              std::string task_id);

// Stores the verification exactly as received (its own id and time; the
// task is not looked up). A repeated id fails with the database's text.
Status save_product_image_verification(command::CommandContext& context, ProductImageVerification verification);

}  // namespace lumora::product_creative
