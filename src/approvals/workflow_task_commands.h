// The workflow task commands: create a task, approve or reject it, execute
// an approved one, and ingest a platform's approval event. Each opens its
// own connection, runs its operation and answers with the snapshot built
// on that connection (the operations snapshot for ingestion, the
// application snapshot otherwise), or with the operation's error text.
//
// Thread-safety: nothing shared but the application state; any command
// thread.
#pragma once

#include <optional>
#include <string>

#include "approvals/approval_event_input.h"
#include "approvals/workflow_task_input.h"
#include "command/program_answers.h"
#include "common/result.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::approvals {

// Answers for a new task and for a taken idempotency key alike.
Result<command::SnapshotAnswer> create_workflow_task(command::CommandContext& context, CreateWorkflowTaskInput input);

Result<command::SnapshotAnswer> approve_workflow_task(command::CommandContext& context, std::string task_id,
                                               std::optional<std::string> approver);

Result<command::SnapshotAnswer> reject_workflow_task(command::CommandContext& context, std::string task_id,
                                              std::optional<std::string> reason);

// Answers also when the local effect refused the task (it is then FAILED)
// and when the task had already succeeded.
Result<command::SnapshotAnswer> execute_workflow_task(command::CommandContext& context, std::string task_id);

// Answers for a new task and for an event ingested before alike.
Result<command::SnapshotAnswer> ingest_approval_event(command::CommandContext& context,
                                                             IngestApprovalEventInput input);

}  // namespace lumora::approvals
