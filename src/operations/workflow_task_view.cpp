#include "operations/workflow_task_view.h"

#include "approvals/approval_kind.h"
#include "approvals/policy_payload.h"
#include "common/json/json.h"
#include "common/json/member.h"
#include "db/row_readers.h"
#include "operations/operations_inventory_item.h"
#include "stores/account_lookups.h"

namespace lumora::operations {
namespace {

constexpr std::string_view kStoreNameSql = "SELECT name FROM stores WHERE id = ?1";

constexpr std::string_view kNoOrderRef = "-";
constexpr std::string_view kNoProductTitle = "未关联商品";
constexpr std::string_view kDefaultCustomerName = "平台顾客";
constexpr std::string_view kDefaultCustomerSummary = "客户信息以平台审核单为准";
constexpr std::string_view kDefaultRiskReason = "需要人工确认后才允许本地执行";
constexpr std::string_view kDefaultBasis = "规则引擎或人工提交";
constexpr std::string_view kLocalTaskTitleSuffix = " 本地任务";
// Who decided a task, as the seller reads it: the decider stored in
// approved_by is "operator" for a decision made in this program, "policy:"
// or "channel:" and an id for an automatic one, else a name the seller gave.
constexpr std::string_view kOperatorDecider = "operator";
constexpr std::string_view kOperatorReviewer = "本机管理员";
constexpr std::string_view kPolicyDeciderPrefix = "policy:";
constexpr std::string_view kPolicyReviewer = "自动审批策略";
constexpr std::string_view kChannelDeciderPrefix = "channel:";
constexpr std::string_view kChannelReviewer = "平台审批通道";

// The same words name who asked for a task ("请求来源").
std::string person_label(const std::string& who) {
  if (who == kOperatorDecider) return std::string(kOperatorReviewer);
  if (who.starts_with(kPolicyDeciderPrefix)) return std::string(kPolicyReviewer);
  if (who.starts_with(kChannelDeciderPrefix)) return std::string(kChannelReviewer);
  return who;
}

std::optional<std::string> reviewer_label(const std::optional<std::string>& decider) {
  if (!decider) return std::nullopt;
  return person_label(*decider);
}

// A top-level member of the payload; a payload that is no object has none.
const json::Value* payload_member(const json::Value& payload, std::string_view key) {
  return payload.is_object() ? payload.find(key) : nullptr;
}

// The first of two members that is present (null counts as present) is
// the one used; it shows only when it holds a text.
std::string preferred_text_member_or(const json::Value& payload, std::string_view first, std::string_view second,
                                     std::string_view fallback) {
  const json::Value* member = payload_member(payload, first);
  if (member == nullptr) member = payload_member(payload, second);
  if (member != nullptr && member->is_string()) return member->as_string();
  return std::string(fallback);
}

// The text elements of an array member, in order; the fallback list when
// the member is no array (an empty array stays empty).
std::vector<std::string> text_list_member_or(const json::Value& payload, std::string_view key,
                                             std::string_view fallback) {
  const json::Value* member = payload_member(payload, key);
  if (member == nullptr || !member->is_array()) return {std::string(fallback)};
  std::vector<std::string> texts;
  for (const json::Value& item : member->as_array()) {
    if (item.is_string()) texts.push_back(item.as_string());
  }
  return texts;
}

std::optional<ApprovalChange> read_workflow_change(const json::Value& item) {
  if (!item.is_object()) return std::nullopt;
  const json::Value* field = item.find("field");
  const json::Value* before = item.find("before");
  const json::Value* after = item.find("after");
  if (field == nullptr || before == nullptr || after == nullptr) return std::nullopt;
  if (!field->is_string() || !before->is_string() || !after->is_string()) return std::nullopt;
  return ApprovalChange{field->as_string(), before->as_string(), after->as_string()};
}

std::vector<ApprovalChange> changes_of(const json::Value& payload) {
  const json::Value* member = payload_member(payload, "changes");
  if (member == nullptr || !member->is_array()) return {};
  std::vector<ApprovalChange> changes;
  for (const json::Value& item : member->as_array()) {
    if (auto change = read_workflow_change(item)) changes.push_back(std::move(*change));
  }
  return changes;
}

// The amount the task states (a refund's "refund_amount" too): a text as
// it stands; any other value but null as its compact JSON.
std::optional<std::string> amount_of(const json::Value& payload) {
  const std::optional<json::Value> member = approvals::task_stated_amount(payload);
  if (!member || member->is_null()) return std::nullopt;
  if (member->is_string()) return member->as_string();
  return json::to_text(*member);
}

std::string_view status_word(WorkflowStatus status) {
  switch (status) {
    case WorkflowStatus::kPendingApproval: return "pending";
    case WorkflowStatus::kApproved:
    case WorkflowStatus::kExecuting:
    case WorkflowStatus::kSucceeded: return "approved";
    case WorkflowStatus::kRejected:
    case WorkflowStatus::kFailed:
    case WorkflowStatus::kCancelled: break;
  }
  return "rejected";
}

std::string_view risk_word(WorkflowRiskLevel risk) {
  switch (risk) {
    case WorkflowRiskLevel::kLow: return "low";
    case WorkflowRiskLevel::kMedium: return "medium";
    case WorkflowRiskLevel::kHigh: break;
  }
  return "high";
}

// Where the task stands; a payload naming a platform action (any value)
// marks the steps that wait for or ran on the platform.
std::string_view execution_status_word(WorkflowStatus status, bool platform_action) {
  switch (status) {
    case WorkflowStatus::kPendingApproval: return "awaiting_review";
    case WorkflowStatus::kApproved: return platform_action ? "approved_pending_platform" : "queued_local";
    case WorkflowStatus::kExecuting: return platform_action ? "executing_platform" : "executing_local";
    case WorkflowStatus::kSucceeded: return platform_action ? "succeeded_platform" : "completed_local";
    case WorkflowStatus::kFailed: return "failed";
    case WorkflowStatus::kRejected:
    case WorkflowStatus::kCancelled: break;
  }
  return "declined";
}

Result<std::optional<std::string>> find_store_name(db::DbConnection& connection,
                                                   const std::optional<std::string>& store_id) {
  return db::query_optional_row(connection, kStoreNameSql, {db::SqlValue(store_id)}, db::text_column0);
}

}  // namespace

WorkflowTaskView describe_workflow_task(const WorkflowTask& task, std::string_view platform,
                                        std::string_view store_label) {
  const json::Value& payload = task.payload;
  const std::string_view type_name = json::enum_text(task.task_type);
  WorkflowTaskView view;
  view.id = task.id;
  view.kind = approvals::approval_kind_for_task(type_name, platform, &payload);
  // Without a title of its own a task is named by its kind, never by the
  // stored type code.
  view.title = json::string_member(payload, "title")
                   .value_or(std::string(approvals::approval_kind_label(view.kind)) + std::string(kLocalTaskTitleSuffix));
  view.store_id = task.store_id.value_or(std::string());
  view.platform = std::string(platform);
  view.store_label = std::string(store_label);
  view.order_ref = preferred_text_member_or(payload, "order_id", "order_ref", kNoOrderRef);
  view.product_title = json::string_member(payload, "product_title").value_or(std::string(kNoProductTitle));
  view.customer_name = json::string_member(payload, "customer_name").value_or(std::string(kDefaultCustomerName));
  view.customer_summary =
      preferred_text_member_or(payload, "customer_summary", "delivery_info", kDefaultCustomerSummary);
  view.requested_by = person_label(task.requested_by);
  view.status = std::string(status_word(task.status));
  view.risk = std::string(risk_word(task.risk_level));
  view.risk_reasons = text_list_member_or(payload, "risk_reasons", kDefaultRiskReason);
  view.basis = text_list_member_or(payload, "basis", kDefaultBasis);
  view.changes = changes_of(payload);
  view.amount = amount_of(payload);
  view.created_at = task.created_at;
  view.reviewed_at = task.approved_at;
  view.reviewer = reviewer_label(task.approved_by);
  view.rejection_reason = task.error_message;
  view.execution_status =
      std::string(execution_status_word(task.status, payload_member(payload, "platform_action") != nullptr));
  return view;
}

Result<WorkflowTaskView> build_workflow_task_view(db::DbConnection& connection, const WorkflowTask& task) {
  const std::string store_id = task.store_id.value_or(std::string());
  auto platform = LUMORA_TRY(stores::find_store_platform(connection, store_id));
  auto store_name = LUMORA_TRY(find_store_name(connection, task.store_id));
  return describe_workflow_task(task, platform.value_or(std::string(kLocalPlatform)),
                                store_name.value_or(std::string(kLocalTaskStoreLabel)));
}

}  // namespace lumora::operations

namespace lumora {
template struct json::Codec<operations::WorkflowTaskView>;
}  // namespace lumora
