// Review automation: the seller's decision on a workflow task from the
// approvals view. The decision is recorded in the operator's name, a review
// note is kept in the audit log, and approving a task that one of the
// platform approval channels raised also approves the order on the platform
// page, in the account's approval window, and records what the page proved.
//
// The decision stays recorded whatever fails after it: a channel task whose
// page step failed stays APPROVED (the seller then approves it on the page
// by hand); a click the page did not confirm ends the task FAILED and is
// never repeated. While the page is worked the task is EXECUTING, on record
// (approval_attempt.h), so a program stopped mid-action leaves a task the
// next one hands to the seller, never one that reads "not yet submitted".
//
// Thread-safety: a command body on the outside lane; the page action holds
// the approval window's lock, so it never interleaves with the background
// monitor's action on the same window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "approvals/approval_channel_monitor.h"
#include "command/program_answers.h"
#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"
#include "desktop/window_locks.h"
#include "shell/window_shell.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::approvals {

inline constexpr std::string_view kReviewDecisionError = "审批决定必须是 approve 或 reject";
inline constexpr std::string_view kReviewWindowClosedError =
    "独立审批页面当前未打开；已批准但尚未向平台提交，请先点“显示审批后台”";
inline constexpr std::string_view kReviewControlUnavailableError = "平台通过按钮当前不可用；任务已批准但尚未向平台提交";
inline constexpr std::string_view kReviewVerifiedMessage = "人工批准后平台回执已核验";
inline constexpr std::string_view kReviewNoteAction = "workflow_task.review_note_added";

// The command's "input": an object {"id", "decision", "reason"} or the array
// of two or three of them in that order.
struct ApprovalReviewInput {
  std::string id;
  std::string decision;
  std::optional<std::string> reason;

  friend constexpr auto json_record(const ApprovalReviewInput*) {
    using I = ApprovalReviewInput;
    return json::record<I>("ApprovalReviewInput", json::field("id", &I::id), json::field("decision", &I::decision),
                           json::defaulted("reason", &I::reason));
  }
};

// "approve" or "reject" (blanks around and the case of A to Z ignored), or
// kReviewDecisionError.
Result<std::string> review_decision(std::string_view decision);

// Where the page step of an approval runs: no shell means no window is open
// (as under lumora-invoke).
struct ReviewSurfaces {
  shell::WindowShell* shell = nullptr;
  desktop::WindowLocks* locks = nullptr;
  ApprovalPageWork work;
};

// Applies a decision already normalised by review_decision on the
// connection; the command answers with the operations snapshot.
Status review_workflow_task(db::DbConnection& connection,
                                                            const ApprovalReviewInput& input,
                                                            std::string_view decision,
                                                            const ReviewSurfaces& surfaces);

// The "review_automation" command: checks the decision, opens its own
// connection and reviews with the program's windows (none without them).
Result<command::SnapshotAnswer> review_automation(command::CommandContext& context, ApprovalReviewInput input);

}  // namespace lumora::approvals

// The record's codec is compiled once, in review_automation.cpp.
namespace lumora {
extern template struct json::Codec<approvals::ApprovalReviewInput>;
}  // namespace lumora
