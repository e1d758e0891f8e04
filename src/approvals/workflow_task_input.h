// The request to create a workflow task ("input" of create_workflow_task),
// read from a JSON object by its snake_case keys (other keys skipped) or
// from an array of its fields in this order, of which only task_type must
// be given.
#pragma once

#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/json/value.h"
#include "domain/enumerations.h"

namespace lumora::approvals {

// Who asks for a task when the request does not say.
inline std::string default_operator_name() { return "operator"; }

struct CreateWorkflowTaskInput {
  WorkflowTaskType task_type = WorkflowTaskType::kOther;
  // None: MEDIUM for INVENTORY_ADJUST, HIGH for every other type.
  std::optional<WorkflowRiskLevel> risk_level;
  std::optional<std::string> store_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> account_id;
  // Trimmed by the creation; a blank key is no key.
  std::optional<std::string> idempotency_key;
  // Any JSON value; null stands for the empty object.
  json::Value payload;
  std::string requested_by = default_operator_name();

  friend constexpr auto json_record(const CreateWorkflowTaskInput*) {
    using I = CreateWorkflowTaskInput;
    return json::record<I>(
        "CreateWorkflowTaskInput", json::field("task_type", &I::task_type),
        json::defaulted("risk_level", &I::risk_level), json::defaulted("store_id", &I::store_id),
        json::defaulted("conversation_id", &I::conversation_id), json::defaulted("account_id", &I::account_id),
        json::defaulted("idempotency_key", &I::idempotency_key), json::defaulted("payload", &I::payload),
        json::defaulted("requested_by", &I::requested_by, &default_operator_name));
  }
};

}  // namespace lumora::approvals
