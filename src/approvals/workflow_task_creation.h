// Creation of workflow tasks: one new task waiting for approval per request,
// de-duplicated by the request's idempotency key, decided at once by the
// approval policies unless an approval channel raised it, and recorded in
// the audit log, all in one transaction.
//
// Runs on the caller's connection, which must hold no transaction; two
// connections creating with the same key at once are ordered by the
// database, and the later one answers Duplicate.
#pragma once

#include <string>

#include "approvals/approval_policy_cache.h"
#include "approvals/workflow_task_input.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::approvals {

// The payload mark of a task raised by a platform approval channel, which
// decides it through the channel's own switch instead of a policy.
inline constexpr std::string_view kChannelSwitchAuthority = "platform_channel_switch";

// Whether the payload carries that mark: no policy may decide such a task,
// since only the channel itself (or the seller's review) submits its
// approval on the platform page; a policy's approval would leave it
// approved and never submitted.
bool raised_by_approval_channel(const json::Value& payload);

struct WorkflowTaskInsertOutcome {
  enum class Kind { kCreated, kDuplicate };
  Kind kind = Kind::kCreated;
  // The new task, or the task that already holds the key.
  std::string task_id;
};

// Inserts the task as PENDING_APPROVAL ("task-" + 32 hexadecimal digits;
// the key trimmed, a blank key none; risk defaulted; a null payload stored
// as "{}"), lets the policies decide it (not for the channel mark) and
// writes "workflow_task.created". A key already taken changes nothing but
// a "workflow_task.duplicate" audit event. Any failure rolls everything
// back and is the database's or the policy evaluation's text. With a
// `cache`, the policies it keeps are used.
Result<WorkflowTaskInsertOutcome> insert_workflow_task(db::DbConnection& connection,
                                                       const CreateWorkflowTaskInput& input,
                                                       ApprovalPolicyCache* cache = nullptr);

}  // namespace lumora::approvals
