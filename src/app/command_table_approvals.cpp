// The command table's rows for workflow tasks, review automation; approval
// policies and channels; command_table.cpp adds them in the table's order.
#include "app/command_table_rows.h"

#include "approvals/approval_channel_commands.h"
#include "approvals/policy_commands.h"
#include "approvals/review_automation.h"
#include "approvals/workflow_task_commands.h"

namespace lumora::app::command_rows {

constexpr command::CommandCallers kDormant = tool_only("dormant: the workflow tasks and the policy list have no view yet");

void add_workflow_commands(std::vector<command::CommandEntry>& table) {
  table.insert(table.end(), {
      // Workflow tasks: creation, decisions, local execution and approval events
      entry("create_workflow_task", kDormant, command::CommandMode::kSync, &approvals::create_workflow_task,
              arg<approvals::CreateWorkflowTaskInput>("input")),
      entry("approve_workflow_task", kDormant, command::CommandMode::kSync, &approvals::approve_workflow_task,
              arg<std::string>("taskId"), arg<std::optional<std::string>>("approver")),
      entry("reject_workflow_task", kDormant, command::CommandMode::kSync, &approvals::reject_workflow_task, arg<std::string>("taskId"),
              arg<std::optional<std::string>>("reason")),
      entry("execute_workflow_task", kView, command::CommandMode::kSync, &approvals::execute_workflow_task,
              arg<std::string>("taskId")),
      entry("ingest_approval_event", kDormant, command::CommandMode::kSync, &approvals::ingest_approval_event,
              arg<approvals::IngestApprovalEventInput>("input")),
      // Review automation: the seller's decision, and for a channel task the approval on the platform page
      entry("review_automation", kView, command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &approvals::review_automation, arg<approvals::ApprovalReviewInput>("input")),
  });
}

void add_approval_policy_commands(std::vector<command::CommandEntry>& table) {
  table.insert(table.end(), {
      // Approval policies: saved rules that decide waiting workflow tasks
      entry("list_approval_policies", kDormant, command::CommandMode::kSync, &approvals::list_approval_policies),
      entry("upsert_approval_policy", kView, command::CommandMode::kSync, &approvals::upsert_approval_policy,
              arg<approvals::UpsertApprovalPolicyInput>("input")),
      entry("delete_approval_policy", kView, command::CommandMode::kSync, &approvals::delete_approval_policy,
              arg<std::string>("policyId")),
      entry("evaluate_approval_policy", kDormant, command::CommandMode::kSync, &approvals::evaluate_approval_policy,
              arg<std::string>("taskId")),
      // Approval channels: the seller's switches and the channel's approval window (window steps wait on the desktop)
      entry("configure_platform_approval_channel", kView, command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &approvals::configure_platform_approval_channel_command, arg<std::string>("accountId"),
              arg<bool>("monitorEnabled"), arg<bool>("autoApproveEnabled")),
      entry("open_platform_approval_channel", kView, command::CommandMode::kAsyncTask,
              &approvals::open_platform_approval_channel_command, arg<std::string>("accountId")),
      entry("hide_platform_approval_channel", kView, command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &approvals::hide_platform_approval_channel_command, arg<std::string>("accountId")),
  });
}

}  // namespace lumora::app::command_rows
