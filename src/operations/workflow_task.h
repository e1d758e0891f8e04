// Workflow tasks as the snapshots read them from `workflow_tasks`, and the
// query that lists them all.
//
// Readers only; the approval subsystem writes the rows. Stored enumeration
// texts and JSON that do not read cleanly fall back instead of failing. Runs
// on the caller's connection, one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "domain/enumerations.h"

namespace lumora::operations {

// One row of `workflow_tasks`, its JSON columns shown parsed.
struct WorkflowTask {
  std::string id;
  WorkflowTaskType task_type = WorkflowTaskType::kOther;
  WorkflowStatus status = WorkflowStatus::kPendingApproval;
  WorkflowRiskLevel risk_level = WorkflowRiskLevel::kHigh;
  std::optional<std::string> store_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> account_id;
  std::optional<std::string> idempotency_key;
  json::Value payload;
  json::Value result;
  std::optional<std::string> error_message;
  std::string requested_by;
  std::optional<std::string> approved_by;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> approved_at;
  std::optional<std::string> executed_at;

  friend constexpr auto json_record(const WorkflowTask*) {
    using W = WorkflowTask;
    return json::record<W>(
        "WorkflowTask", json::field("id", &W::id), json::field("task_type", &W::task_type),
        json::field("status", &W::status), json::field("risk_level", &W::risk_level),
        json::field("store_id", &W::store_id), json::field("conversation_id", &W::conversation_id),
        json::field("account_id", &W::account_id), json::field("idempotency_key", &W::idempotency_key),
        json::field("payload", &W::payload), json::field("result", &W::result),
        json::field("error_message", &W::error_message), json::field("requested_by", &W::requested_by),
        json::field("approved_by", &W::approved_by), json::field("created_at", &W::created_at),
        json::field("updated_at", &W::updated_at), json::field("approved_at", &W::approved_at),
        json::field("executed_at", &W::executed_at));
  }
};

// Every task, most recently updated first (ties by id): the enumerations
// through their lenient readers, payload_json and result_json parsed (text
// that does not parse, the empty text included, gives {"invalidRaw": text}).
// A NULL or wrongly typed column fails the whole list.
Result<std::vector<WorkflowTask>> list_workflow_tasks(db::DbConnection& connection);

}  // namespace lumora::operations

// The record's codec is compiled once, in workflow_task.cpp.
namespace lumora {
extern template struct json::Codec<operations::WorkflowTask>;
}  // namespace lumora
