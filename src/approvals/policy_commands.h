// The approval-policy commands of the operations view: list, save and
// delete policies, and evaluate the policies for one waiting task. Each
// answers the freshly loaded operations snapshot.
//
// Thread-safety: every command opens its own connection; the writes take
// the write lock first ("BEGIN IMMEDIATE") and wait up to the busy time-out
// for another writer.
#pragma once

#include <string>

#include "approvals/policy_input.h"
#include "command/program_answers.h"
#include "common/result.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::approvals {

Result<command::SnapshotAnswer> list_approval_policies(command::CommandContext& context);

// Validates the input (the messages of validate_policy_input, before the
// database is opened), then inserts or replaces the policy (its created_at
// stays) with the audit event "approval_policy.upserted" in one
// transaction. No id saves a new policy under new_policy_id().
Result<command::SnapshotAnswer> upsert_approval_policy(command::CommandContext& context,
                                                              UpsertApprovalPolicyInput input);

// Deletes the policy with the id as given and audits
// "approval_policy.deleted"; "审批策略 {} 不存在" when there is none.
Result<command::SnapshotAnswer> delete_approval_policy(command::CommandContext& context, std::string policy_id);

// Evaluates the policies for a task waiting for approval under one write
// lock; "任务 {} 不存在" for an unknown id and
// "任务当前状态为 {}，只能评估待审批任务" for a task in another status.
Result<command::SnapshotAnswer> evaluate_approval_policy(command::CommandContext& context, std::string task_id);

}  // namespace lumora::approvals
