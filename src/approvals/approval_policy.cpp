#include "approvals/approval_policy.h"

#include <string_view>

#include "common/json/text_reader.h"
#include "db/row_list.h"
#include "pipeline/json_string_list.h"

namespace lumora::approvals {
namespace {

constexpr std::string_view kLoadApprovalPoliciesSql =
    "SELECT id, name, enabled, priority, action, task_types_json, conditions_json, note, updated_at "
    "FROM approval_policies ORDER BY priority DESC, updated_at DESC, id";

db::DbResult<ApprovalPolicy> read_approval_policy_row(const db::Row& row) {
  ApprovalPolicy policy;
  policy.id = LUMORA_TRY(row.column_text(0));
  policy.name = LUMORA_TRY(row.column_text(1));
  policy.enabled = LUMORA_TRY(row.column_int(2)) != 0;
  policy.priority = LUMORA_TRY(row.column_int(3));
  policy.action = LUMORA_TRY(row.column_text(4));
  auto task_types = pipeline::read_json_string_list(LUMORA_TRY(row.column_text(5)));
  auto conditions = json::parse(LUMORA_TRY(row.column_text(6)));
  policy.unreadable = !task_types || !conditions || !conditions->is_object();
  policy.task_types = task_types ? std::move(*task_types) : std::vector<std::string>();
  policy.conditions = conditions ? std::move(*conditions) : json::Value::object();
  policy.note = LUMORA_TRY(row.column_text(7));
  policy.updated_at = LUMORA_TRY(row.column_text(8));
  return policy;
}

}  // namespace

Result<std::vector<ApprovalPolicy>> load_approval_policies(db::DbConnection& connection) {
  return db::query_rows(connection, kLoadApprovalPoliciesSql, read_approval_policy_row);
}

}  // namespace lumora::approvals

namespace lumora {
template struct json::Codec<approvals::ApprovalPolicy>;
}  // namespace lumora
