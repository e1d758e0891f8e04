// A person's decision on a workflow task that waits for approval: approve
// (with the approver's name) or reject (with the reason).
//
// The decision takes the database's write lock before it reads anything
// and changes the row only while it is still PENDING_APPROVAL, comparing
// the stored status text exactly, so of two deciders of one task exactly
// one wins and the other is told the status it found. Runs on the
// caller's connection, which must hold no transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::approvals {

// Sets the task (id used exactly as given) to `status`, "APPROVED" or
// "REJECTED", with one "workflow_task.status_changed" audit event. An
// approval records the approver, or "operator" for a blank one; a
// rejection records the reason, or "人工拒绝，未提供原因" for a blank one
// (non-blank texts are kept untrimmed). Fails, changing nothing, with
// "非法的审批状态", "任务当前状态为 <status>，不能审批", "任务 <id> 不存在" or
// the database's text.
Status decide_workflow_task(db::DbConnection& connection, std::string_view task_id, std::string_view status,
                            const std::optional<std::string>& approver, const std::optional<std::string>& reason);

}  // namespace lumora::approvals
