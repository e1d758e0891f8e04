/*
 * Wraps the task operations as commands. Each body opens a fresh connection on the state's
 * database path, runs its operation there and then moves the same connection into the answer, so
 * the snapshot is built after the operation has finished. A failed operation returns before any
 * snapshot is built. Creation and ingestion also hand over the policy cache tied to the
 * application state.
 */
#include "approvals/workflow_task_commands.h"

#include "approvals/approval_event_ingestion.h"
#include "approvals/workflow_task_creation.h"
#include "approvals/workflow_task_decision.h"
#include "approvals/workflow_task_execution.h"
#include "approvals/workflow_task_references.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "db/connection.h"

namespace lumora::approvals {

Result<command::SnapshotAnswer> create_workflow_task(command::CommandContext& context, CreateWorkflowTaskInput input) {
  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  if (auto created = insert_workflow_task(connection, input, &approval_policy_cache(state)); !created) {
    // References are looked up only after the insert has failed and rolled back, so a good request
    // pays for no extra reads. When one is missing, its text replaces the insert's error;
    // otherwise the insert's own error is passed on.
    if (auto missing = missing_task_reference(connection, input)) return fail(std::move(*missing));
    return fail(std::move(created).error());
  }
  return command::answer_with_app_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> approve_workflow_task(command::CommandContext& context, std::string task_id,
                                               std::optional<std::string> approver) {
  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  // An approval carries no reason, since the decision would ignore one. A missing or blank
  // approver becomes "operator" there.
  LUMORA_TRY(decide_workflow_task(connection, task_id, "APPROVED", approver, std::nullopt));
  return command::answer_with_app_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> reject_workflow_task(command::CommandContext& context, std::string task_id,
                                              std::optional<std::string> reason) {
  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  // No approver is passed, so the name of whoever rejects is not recorded through this command.
  LUMORA_TRY(decide_workflow_task(connection, task_id, "REJECTED", std::nullopt, reason));
  return command::answer_with_app_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> execute_workflow_task(command::CommandContext& context, std::string task_id) {
  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  LUMORA_TRY(execute_workflow_task_on(connection, task_id));
  return command::answer_with_app_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> ingest_approval_event(command::CommandContext& context,
                                                             IngestApprovalEventInput input) {
  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  LUMORA_TRY(store_approval_event(connection, input, &approval_policy_cache(state)));
  return command::answer_with_operations_snapshot(std::move(connection));
}

}  // namespace lumora::approvals
