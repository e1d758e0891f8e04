// What a workflow task's creation says when a row the task points at is not
// there: an unknown id, or a store (with its conversations and accounts)
// removed while the task was being created. The database only answers
// "FOREIGN KEY constraint failed"; the seller needs to know which one.
//
// Runs on the caller's connection after the creation has failed and rolled
// back; safe on any thread that owns the connection.
#pragma once

#include <optional>
#include <string>

#include "approvals/workflow_task_input.h"
#include "db/connection.h"

namespace lumora::approvals {

// "店铺 <id> 不存在", "会话 <id> 不存在" or "账号档案 <id> 不存在" for the
// first of the task's store, conversation and account that names no row;
// none when all are there (or cannot be read, when the creation's own error
// is the better text).
std::optional<std::string> missing_task_reference(db::DbConnection& connection,
                                                  const CreateWorkflowTaskInput& input);

}  // namespace lumora::approvals
