// The record of a channel's automatic page approval, kept before the page is
// touched: a click on a platform's approval page cannot be taken back, and a
// process that stops between the click and its outcome must never click the
// same order again after a restart.
//
// Right before the page action the channel's task goes from APPROVED to
// EXECUTING with a "platform.approval_action_started" event, in one
// transaction; only the recorded outcome moves it on. A task still EXECUTING
// when the monitor next looks at it belongs to an attempt whose process
// stopped: it is never dispatched again but ends FAILED with
// kInterruptedApprovalError for a person to check on the platform, with a
// "platform.approval_action_interrupted" event.
//
// One program runs the background cycle per home and the cycle runs one
// pass at a time, so a channel task seen EXECUTING outside a running attempt
// is always one whose process stopped. The seller's approval of a channel
// task (review automation) is recorded the same way with its run's id, and
// only another run's attempt counts as stopped.
//
// Thread-safety: plain functions on the caller's connection, outside any
// transaction (each opens its own).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::approvals {

inline constexpr std::string_view kApprovalActionStartedAction = "platform.approval_action_started";
inline constexpr std::string_view kApprovalActionInterruptedAction = "platform.approval_action_interrupted";
inline constexpr std::string_view kInterruptedApprovalError =
    "自动审核过程中断，无法确认平台是否已通过，禁止自动重试，请人工核对该处方单";
// The seller's own approval, submitted on the page by review automation.
inline constexpr std::string_view kReviewApprover = "operator";
inline constexpr std::string_view kInterruptedReviewError =
    "人工批准后向平台提交的过程中断，无法确认平台是否已通过，禁止自动重试，请人工核对该处方单";

// The id of this run of the program, which review automation records on its
// attempts; drawn once per process (a process id comes back after a restart
// in a container). The seller's page action runs on a command thread beside
// the background cycle, so only an attempt of another (stopped) run counts as
// interrupted.
std::string approval_run_id();

// Marks the task's page action as started: the task, APPROVED by `approver`,
// becomes EXECUTING and "platform.approval_action_started" is written with
// `detail`, in one transaction. Fails, changing nothing, when the task is no
// longer APPROVED by `approver` or the database refuses.
Status record_approval_attempt(db::DbConnection& connection, std::string_view task_id, std::string_view approver,
                               const json::Value& detail);

// Puts back a started attempt whose page action clicked nothing: the task,
// still EXECUTING, is APPROVED again and waits as before.
Status release_approval_attempt(db::DbConnection& connection, std::string_view task_id);

// Hands every interrupted attempt to a person: each channel task (approved
// by a "channel:" approver) that is EXECUTING after a
// "platform.approval_action_started" event ends FAILED with
// kInterruptedApprovalError, and "platform.approval_action_interrupted"
// names it (with its account, channel and order), one transaction per task.
// So does a task the seller approved (kReviewApprover) whose attempt another
// run started, with kInterruptedReviewError.
// `task_id` limits it to that task. Failures are passed over: the task stays
// EXECUTING, which nothing dispatches, and the next look tries again.
void hand_over_interrupted_approvals(db::DbConnection& connection,
                                     std::optional<std::string_view> task_id = std::nullopt);

}  // namespace lumora::approvals
