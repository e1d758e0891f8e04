// Execution of an approved workflow task: claimed (APPROVED → EXECUTING),
// its local effect applied (no platform is called) and ended SUCCEEDED with
// the effect's result or FAILED with its refusal, all in one write-locked
// transaction with the audit event, so EXECUTING is never seen outside it.
// A task that already SUCCEEDED is left as it is.
//
// Runs on the caller's connection, which must hold no transaction; a second
// executor waits for the write lock and then finds the new status.
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::approvals {

// Executes the task (id used exactly as given). Succeeds when the task was
// executed, refused by its local effect (it is then FAILED, the payload not
// being JSON included) or had already succeeded. Fails, changing nothing
// (the task stays APPROVED), with "任务 <id> 不存在",
// "任务必须先审批通过，当前状态为 <status>" (the stored text compared exactly),
// "任务已被其他执行器领取", the local effect's refusal of a task meant for the
// platform (its payload names a "platform_action") or a database error's
// text.
Status execute_workflow_task_on(db::DbConnection& connection, std::string_view task_id);

}  // namespace lumora::approvals
