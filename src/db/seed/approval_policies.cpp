#include "db/seed/approval_policies.h"

#include <array>
#include <cstdint>
#include <string>

#include "common/json/json.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/execute.h"
#include "db/write_scope.h"

namespace lumora::db {
namespace {

constexpr std::string_view kInsertHumanReviewPolicy =
    "INSERT OR IGNORE INTO approval_policies "
    "(id, name, enabled, priority, action, task_types_json, conditions_json, note, created_at, updated_at) "
    "VALUES (?1, ?2, 1, ?3, 'human', ?4, ?5, ?6, ?7, ?7)";

// The meta row that says the seller deleted the automatic approval.
#define LUMORA_ADDRESS_POLICY_DELETED_KEY "'approval_policy_deleted:policy-default-address-unshipped-auto'"

constexpr std::string_view kInsertAddressUnshippedPolicy =
    "INSERT OR IGNORE INTO approval_policies "
    "(id, name, enabled, priority, action, task_types_json, conditions_json, note, created_at, updated_at) "
    "SELECT 'policy-default-address-unshipped-auto', '未发货订单修改地址自动通过', 1, 0, 'auto_approve', "
    "'[\"address_change\"]', "
    "'{\"all\":[{\"field\":\"delivery_status\",\"operator\":\"equals\",\"value\":\"not_shipped\"}]}', "
    "'仅在平台明确标记未发货时生效；真实平台动作仍需适配器回执。', ?1, ?1 "
    "WHERE NOT EXISTS (SELECT 1 FROM meta WHERE key = " LUMORA_ADDRESS_POLICY_DELETED_KEY ")";

constexpr std::string_view kRememberAddressPolicyDeletedSql =
    "INSERT OR REPLACE INTO meta (key, value) VALUES (" LUMORA_ADDRESS_POLICY_DELETED_KEY ", ?1)";

#undef LUMORA_ADDRESS_POLICY_DELETED_KEY

// Earlier versions ranked the human reviews above every other policy; only a
// row still holding that old priority and action, and never saved since it
// was seeded, is moved down. A row the seller saved at that priority holds
// their choice (a review meant to outrank their own automatic approvals):
// moving it under them would approve on its own what they sent to a person.
constexpr std::string_view kRepairPrescriptionPriority =
    "UPDATE approval_policies SET priority = -200 "
    "WHERE id = 'policy-default-prescription-human' AND action = 'human' AND priority = 200 "
    "AND updated_at = created_at";
constexpr std::string_view kRepairHighRiskPriority =
    "UPDATE approval_policies SET priority = -100 "
    "WHERE id = 'policy-default-high-risk-human' AND action = 'human' AND priority = 100 "
    "AND updated_at = created_at";

// Whether one of the writes below has something to do: a built-in policy
// missing (the automatic approval only while the seller has not deleted
// it) or an old priority to repair. A read, so that a start on a file that
// lacks nothing takes no write lock.
constexpr std::string_view kSeedNeededSql = R"sql(
SELECT (SELECT COUNT(*) FROM approval_policies
        WHERE id IN ('policy-default-prescription-human', 'policy-default-high-risk-human')) < 2
    OR (NOT EXISTS (SELECT 1 FROM approval_policies WHERE id = 'policy-default-address-unshipped-auto')
        AND NOT EXISTS (SELECT 1 FROM meta
                        WHERE key = 'approval_policy_deleted:policy-default-address-unshipped-auto'))
    OR EXISTS (SELECT 1 FROM approval_policies
               WHERE action = 'human' AND updated_at = created_at
                 AND ((id = 'policy-default-prescription-human' AND priority = 200)
                      OR (id = 'policy-default-high-risk-human' AND priority = 100)))
)sql";

constexpr std::string_view kHumanReviewNote = "默认高风险动作保持人工审批";

struct HumanReviewPolicy {
  std::string_view id;
  std::string_view name;
  std::int64_t priority;
  json::Value task_types;
  json::Value conditions;
};

std::array<HumanReviewPolicy, 2> human_review_policies() {
  return {{
      {"policy-default-prescription-human", "处方相关默认人工审核", -200,
       json::Value::array({"MEITUAN_PRESCRIPTION_REVIEW", "JINGMAI_PRESCRIPTION_ORDER",
                           "PRESCRIPTION_REVIEW"}),
       json::Value::object()},
      {"policy-default-high-risk-human", "高风险动作默认人工审核", -100, json::Value::array({"*"}),
       json::Value::object(
           {{"all", json::Value::array({json::Value::object(
                        {{"field", "risk_level"}, {"operator", "eq"}, {"value", "HIGH"}})})}})},
  }};
}

}  // namespace

Status remember_deleted_policy(DbConnection& connection, std::string_view policy_id) {
  if (policy_id != kAddressUnshippedPolicyId) return {};
  return execute(connection, kRememberAddressPolicyDeletedSql, {now_text()});
}

Status seed_approval_policies(DbConnection& connection) {
  if (LUMORA_TRY(query_count(connection, kSeedNeededSql)) == 0) return {};
  const std::string timestamp = now_text();
  auto scope = LUMORA_TRY(WriteScope::begin(connection, "approval_policy_seed"));

  std::int64_t inserted = 0;
  for (const HumanReviewPolicy& policy : human_review_policies()) {
    auto changed = execute_sql(connection, kInsertHumanReviewPolicy,
                               {policy.id, policy.name, policy.priority, json::to_text(policy.task_types),
                                json::to_text(policy.conditions), kHumanReviewNote, timestamp});
    if (!changed) return fail(db_error_text(changed.error()));
    inserted += *changed;
  }
  // Not counted: the event reports the human reviews only. Not inserted
  // again once the seller deleted it.
  LUMORA_TRY(execute(connection, kInsertAddressUnshippedPolicy, {timestamp}));

  LUMORA_TRY(execute(connection, kRepairPrescriptionPriority, {}));
  LUMORA_TRY(execute(connection, kRepairHighRiskPriority, {}));

  if (inserted > 0) {
    LUMORA_TRY(db::write_audit_event(
        connection, "approval_policy.defaults_seeded", "approval_policy", "defaults",
        json::Value::object({{"demoTasksInserted", 0}, {"inserted", inserted}})));
  }

  return scope.commit();
}

}  // namespace lumora::db
