#include "approvals/workflow_task_commands.h"

#include "app/app_state.h"
#include "app/command_dispatcher.h"
#include "approvals/approval_event_ingestion.h"
#include "approvals/workflow_task_creation.h"
#include "approvals/workflow_task_decision.h"
#include "approvals/workflow_task_execution.h"
#include "approvals/workflow_task_references.h"
#include "db/connection.h"

namespace lumora::approvals {

Result<app::AppSnapshot> create_workflow_task(app::CommandContext& context, CreateWorkflowTaskInput input) {
  app::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  if (auto created = insert_workflow_task(connection, input); !created) {
    if (auto missing = missing_task_reference(connection, input)) return fail(std::move(*missing));
    return fail(std::move(created).error());
  }
  return app::build_app_snapshot(state, connection);
}

Result<app::AppSnapshot> approve_workflow_task(app::CommandContext& context, std::string task_id,
                                               std::optional<std::string> approver) {
  app::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  LUMORA_TRY(decide_workflow_task(connection, task_id, "APPROVED", approver, std::nullopt));
  return app::build_app_snapshot(state, connection);
}

Result<app::AppSnapshot> reject_workflow_task(app::CommandContext& context, std::string task_id,
                                              std::optional<std::string> reason) {
  app::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  LUMORA_TRY(decide_workflow_task(connection, task_id, "REJECTED", std::nullopt, reason));
  return app::build_app_snapshot(state, connection);
}

Result<app::AppSnapshot> execute_workflow_task(app::CommandContext& context, std::string task_id) {
  app::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  LUMORA_TRY(execute_workflow_task_on(connection, task_id));
  return app::build_app_snapshot(state, connection);
}

Result<operations::OperationsSnapshot> ingest_approval_event(app::CommandContext& context,
                                                             IngestApprovalEventInput input) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  LUMORA_TRY(store_approval_event(connection, input));
  return operations::load_operations_snapshot(connection);
}

}  // namespace lumora::approvals
