// One workflow task as the approvals list of the operations view shows it:
// flat display texts derived from the task, its payload and its store.
//
// Nothing here is stored; the view is rebuilt at every snapshot load.
// Payload members that are missing or of the wrong kind fall back to fixed
// texts and never fail. The store reads run on the caller's connection, one
// thread at a time; the rest is pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"
#include "operations/approval_change.h"
#include "operations/workflow_task.h"

namespace lumora::operations {

struct WorkflowTaskView {
  std::string id;
  std::string kind;
  std::string title;
  std::string store_id;
  std::string platform;
  std::string store_label;
  std::string order_ref;
  std::string product_title;
  std::string customer_name;
  std::string customer_summary;
  std::string requested_by;
  std::string status;
  std::string risk;
  std::vector<std::string> risk_reasons;
  std::vector<std::string> basis;
  std::vector<ApprovalChange> changes;
  std::optional<std::string> amount;
  std::string created_at;
  std::optional<std::string> reviewed_at;
  // The decider in the seller's words ("本机管理员" for "operator").
  std::optional<std::string> reviewer;
  std::optional<std::string> rejection_reason;
  std::string execution_status;

  friend constexpr auto json_record(const WorkflowTaskView*) {
    using V = WorkflowTaskView;
    return json::record<V>(
        "WorkflowTaskView", json::field("id", &V::id), json::field("kind", &V::kind),
        json::field("title", &V::title), json::field("store_id", &V::store_id),
        json::field("platform", &V::platform), json::field("store_label", &V::store_label),
        json::field("order_ref", &V::order_ref), json::field("product_title", &V::product_title),
        json::field("customer_name", &V::customer_name), json::field("customer_summary", &V::customer_summary),
        json::field("requested_by", &V::requested_by), json::field("status", &V::status),
        json::field("risk", &V::risk), json::field("risk_reasons", &V::risk_reasons),
        json::field("basis", &V::basis), json::field("changes", &V::changes), json::field("amount", &V::amount),
        json::field("created_at", &V::created_at), json::field("reviewed_at", &V::reviewed_at),
        json::field("reviewer", &V::reviewer), json::field("rejection_reason", &V::rejection_reason),
        json::field("execution_status", &V::execution_status));
  }
};

// Shown for a task whose store is missing (or that has none).
inline constexpr std::string_view kLocalTaskStoreLabel = "本地任务";

// The view of a task whose store platform and store name are already known
// ("本地" and "本地任务" for a task without a store).
WorkflowTaskView describe_workflow_task(const WorkflowTask& task, std::string_view platform,
                                        std::string_view store_label);

// Reads the platform and the name of the task's store (no row gives the
// local defaults), then describes the task. Any other database failure is
// returned as its text.
Result<WorkflowTaskView> build_workflow_task_view(db::DbConnection& connection, const WorkflowTask& task);

}  // namespace lumora::operations

// The record's codec is compiled once, in workflow_task_view.cpp.
namespace lumora {
extern template struct json::Codec<operations::WorkflowTaskView>;
}  // namespace lumora
