// The policy commands through the real command layer (lumora-invoke): what
// a save writes byte for byte, its audit event, the refusals, deletion and
// the evaluation of one waiting task, and the policies a process keeps
// read again after another process changed them.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "approvals/approval_policy_cache.h"
#include "approvals/policy_evaluation.h"
#include "common/json/json.h"
#include "stores/invoked_home.h"
#include "support/db_probe.h"

namespace lumora::approvals {
namespace {

class PolicyCommandsTest : public stores::InvokedHome {
 protected:
  std::string policy_ids(const json::Value& snapshot) {
    std::string ids;
    const json::Value* policies = snapshot.find("approval_policies");
    if (policies == nullptr || !policies->is_array()) return "no policies";
    for (const json::Value& policy : policies->as_array()) {
      ids += std::string(policy.find("id")->string_if().value_or("?")) + " ";
    }
    return ids;
  }

  std::string audit_rows(std::string_view action) {
    return rows("SELECT entity_type, entity_id, detail_json FROM audit_events WHERE action = ?1 ORDER BY id",
                {action});
  }

  // A task created through the command with its idempotency key and
  // payload, and the "status|approved_by" the policies decided for it.
  struct DecidedTask {
    std::string_view key;
    std::string_view payload;
    std::string_view decided;
  };

  // Creates each task as `task_type` of `risk_level` and expects what the
  // policies decided for it.
  void expect_decisions(std::string_view task_type, std::string_view risk_level,
                        std::initializer_list<DecidedTask> tasks) {
    for (const DecidedTask& task : tasks) {
      invoke("create_workflow_task", std::string(R"({"input":{"task_type":")") + std::string(task_type) +
                                         R"(","risk_level":")" + std::string(risk_level) +
                                         R"(","idempotency_key":")" + std::string(task.key) + R"(","payload":)" +
                                         std::string(task.payload) + "}}");
      EXPECT_EQ(rows("SELECT status, approved_by FROM workflow_tasks WHERE idempotency_key = ?1", {task.key}),
                std::string(task.decided) + "\n")
          << task.key;
    }
  }
};

TEST_F(PolicyCommandsTest, ListAnswersTheSnapshotWithTheDefaultsInOrder) {
  const json::Value snapshot = invoke("list_approval_policies", "{}");
  EXPECT_EQ(policy_ids(snapshot),
            "policy-default-address-unshipped-auto policy-default-high-risk-human policy-default-prescription-human ");
  EXPECT_NE(snapshot.find("approvals"), nullptr);
}

TEST_F(PolicyCommandsTest, SaveWritesTrimmedValuesSortedConditionsAndItsAuditEvent) {
  const json::Value snapshot = invoke("upsert_approval_policy", R"({"input":{
      "id":"p-1","name":"  大额退款 ","enabled":false,"priority":7,"action":" AUTO_REJECT ",
      "task_types":["MEITUAN_REVIEW"," ","refund"],
      "conditions":{"z":1,"any":[{"value":"100","op":"gt","field":"amount"}],"all":[]},
      "note":" 人工复核 "}})");
  EXPECT_EQ(policy_ids(snapshot),
            "p-1 policy-default-address-unshipped-auto policy-default-high-risk-human policy-default-prescription-human ");
  EXPECT_EQ(rows("SELECT name, enabled, priority, action, task_types_json, conditions_json, note, "
                 "created_at = updated_at FROM approval_policies WHERE id = 'p-1'"),
            "大额退款|0|7|auto_reject|[\"meituan_prescription_audit\",\"refund_after_sales\"]|"
            R"({"all":[],"any":[{"field":"amount","op":"gt","value":"100"}],"z":1})"
            "|人工复核|1\n");
  EXPECT_EQ(audit_rows("approval_policy.upserted"),
            "approval_policy|p-1|"
            R"({"action":"auto_reject","conditions":{"all":[],"any":[{"field":"amount","op":"gt","value":"100"}],"z":1},)"
            R"("enabled":false,"name":"大额退款","priority":7,"taskTypes":["meituan_prescription_audit","refund_after_sales"]})"
            "\n");

  // A second save replaces everything but the id and the first save's time.
  exec("UPDATE approval_policies SET created_at = '2020-01-01T00:00:00.000Z', updated_at = "
       "'2020-01-01T00:00:00.000Z' WHERE id = 'p-1'");
  invoke("upsert_approval_policy", R"({"input":{"id":"p-1","name":"n","action":"human","conditions":null}})");
  EXPECT_EQ(rows("SELECT name, enabled, priority, action, task_types_json, conditions_json, note, created_at, "
                 "updated_at > '2020-01-01T00:00:00.000Z' FROM approval_policies WHERE id = 'p-1'"),
            "n|1|0|human|[]|{}||2020-01-01T00:00:00.000Z|1\n");
}

TEST_F(PolicyCommandsTest, ArrayFormSavesANewPolicyUnderAFreshId) {
  invoke("upsert_approval_policy", R"({"input":[null,"新策略",true,-10000,"human"]})");
  EXPECT_EQ(rows("SELECT length(id), substr(id, 1, 16), priority FROM approval_policies WHERE name = '新策略'"),
            "48|approval-policy-|-10000\n");
}

TEST_F(PolicyCommandsTest, RefusalsWriteNothing) {
  struct Case {
    std::string_view arguments;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"input":{"name":"n","action":"human","priority":10001}})", "策略优先级必须在 -10000 到 10000 之间"},
      {R"({"input":{"name":"n","action":"auto_approve","conditions":{"all":[{"field":"amount","op":"gt"}]}}})",
       "策略条件 amount 缺少非空 value"},
      {R"({"input":{"name":"n","action":"auto_approve"}})", "自动审批/拒绝策略必须至少指定任务类型或条件"},
      // A limit that reads as no number would never hold.
      {R"({"input":{"name":"n","action":"human","conditions":{"all":[{"field":" 金额 ","op":"gt","value":"５０"}]}}})",
       "策略条件 金额 的 value 必须是数字，例如 50 或 ¥1,299.00"},
      {R"({"input":{"name":"n","action":"human","conditions":{"any":[{"field":"amount","op":"GTE","value":"50元"}]}}})",
       "策略条件 amount 的 value 必须是数字，例如 50 或 ¥1,299.00"},
      {R"({"input":{"name":"n","action":"human","conditions":{"all":[{"field":"amount","op":"lt","value":"NaN"}]}}})",
       "策略条件 amount 的 value 必须是数字，例如 50 或 ¥1,299.00"},
      {R"({"input":{"name":"n","action":"human","conditions":{"all":[{"field":"amount","op":"lte","value":true}]}}})",
       "策略条件 amount 的 value 必须是数字，例如 50 或 ¥1,299.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(invoke_error("upsert_approval_policy", c.arguments), c.error);
  EXPECT_TRUE(invoke_error("upsert_approval_policy", R"({"input":{"name":"n"}})")
                  .starts_with("invalid args `input` for command `upsert_approval_policy`"));
  EXPECT_EQ(rows("SELECT count(*) FROM approval_policies"), "3\n");
  EXPECT_EQ(audit_rows("approval_policy.upserted"), "");
}

TEST_F(PolicyCommandsTest, DeleteRemovesOnePolicyAndAuditsIt) {
  EXPECT_EQ(invoke_error("delete_approval_policy", R"({"policyId":"nope"})"), "审批策略 nope 不存在");
  EXPECT_EQ(audit_rows("approval_policy.deleted"), "");

  const json::Value snapshot =
      invoke("delete_approval_policy", R"({"policyId":"policy-default-high-risk-human"})");
  EXPECT_EQ(policy_ids(snapshot), "policy-default-address-unshipped-auto policy-default-prescription-human ");
  EXPECT_EQ(audit_rows("approval_policy.deleted"),
            "approval_policy|policy-default-high-risk-human|{\"deleted\":true}\n");
}

// Every invoke opens the home as a start does, seeding the built-in policies
// again. The seller's deletion of the automatic approval outlasts that; a
// deleted human review comes back, which only sends work to a person.
TEST_F(PolicyCommandsTest, ADeletedAutomaticApprovalStaysDeletedAfterTheNextStart) {
  invoke("delete_approval_policy", R"({"policyId":"policy-default-address-unshipped-auto"})");
  invoke("delete_approval_policy", R"({"policyId":"policy-default-prescription-human"})");

  EXPECT_EQ(policy_ids(invoke("list_approval_policies", "{}")),
            "policy-default-high-risk-human policy-default-prescription-human ");
  exec(R"sql(
    INSERT INTO workflow_tasks (id, task_type, status, risk_level, payload_json, created_at, updated_at) VALUES
      ('task-unshipped', 'ADDRESS_CHANGE', 'PENDING_APPROVAL', 'LOW', '{"order":{"shipped":false}}', 't', 't');
  )sql");
  invoke("evaluate_approval_policy", R"({"taskId":"task-unshipped"})");
  EXPECT_EQ(rows("SELECT status, approved_by FROM workflow_tasks"), "PENDING_APPROVAL|NULL\n");
}

TEST_F(PolicyCommandsTest, EvaluateDecidesOnlyWaitingTasks) {
  exec(R"sql(
    INSERT INTO workflow_tasks (id, task_type, status, risk_level, payload_json, created_at, updated_at) VALUES
      ('task-unshipped', 'ADDRESS_CHANGE', 'PENDING_APPROVAL', 'HIGH', '{"order":{"shipped":false}}', 't', 't'),
      ('task-unknown-shipping', 'ADDRESS_CHANGE', 'PENDING_APPROVAL', 'HIGH', '{}', 't', 't'),
      ('task-approved', 'ADDRESS_CHANGE', 'APPROVED', 'HIGH', '{"order":{"shipped":false}}', 't', 't');
  )sql");
  EXPECT_EQ(invoke_error("evaluate_approval_policy", R"({"taskId":"task-none"})"), "任务 task-none 不存在");
  EXPECT_EQ(invoke_error("evaluate_approval_policy", R"({"taskId":"task-approved"})"),
            "任务当前状态为 APPROVED，只能评估待审批任务");

  const json::Value snapshot = invoke("evaluate_approval_policy", R"({"taskId":"task-unshipped"})");
  EXPECT_NE(snapshot.find("approval_policies"), nullptr);
  invoke("evaluate_approval_policy", R"({"taskId":"task-unknown-shipping"})");
  EXPECT_EQ(rows("SELECT id, status, approved_by, approved_at IS NOT NULL, error_message FROM workflow_tasks "
                 "ORDER BY id"),
            "task-approved|APPROVED|NULL|0|NULL\n"
            "task-unknown-shipping|PENDING_APPROVAL|NULL|0|NULL\n"
            "task-unshipped|APPROVED|policy:policy-default-address-unshipped-auto|1|NULL\n");
  EXPECT_EQ(audit_rows("approval_policy.evaluated"),
            "workflow_task|task-unshipped|"
            R"({"action":"auto_approve","matched":true,"policyId":"policy-default-address-unshipped-auto","statusChanged":true})"
            "\n"
            "workflow_task|task-unknown-shipping|"
            R"({"action":"human","matched":true,"policyId":"policy-default-high-risk-human","statusChanged":false})"
            "\n");
}

// A refund of several order lines is worth what the task says, never its
// first line: a small-refund policy approves only a task whose own amount
// is small, and one that states none goes to a person.
TEST_F(PolicyCommandsTest, AnAmountLimitReadsTheTasksOwnAmountNotAnOrderLine) {
  invoke("upsert_approval_policy", R"({"input":{"id":"p-small-refund","name":"小额退款自动通过","priority":10,
      "action":"auto_approve","task_types":["refund"],
      "conditions":{"all":[{"field":"amount","operator":"lte","value":50}]}}})");
  expect_decisions(
      "REFUND", "MEDIUM",
      {
          {"lines-only", R"({"items":[{"sku":"A","amount":"¥20.00"},{"sku":"B","amount":"¥1,299.00"}]})",
           "PENDING_APPROVAL|NULL"},
          {"large-total", R"({"order":{"total_amount":"¥1,319.00"},"items":[{"amount":"¥20.00"}]})",
           "PENDING_APPROVAL|NULL"},
          {"small-total", R"({"refund_amount":"¥20.00","items":[{"amount":"¥20.00"},{"amount":"¥1,299.00"}]})",
           "APPROVED|policy:p-small-refund"},
          {"buyer-total", R"({"customer":{"total_amount":"8800"}})", "PENDING_APPROVAL|NULL"},
      });
  // The approvals list shows the amount the task or its order states,
  // also under a refund's own name, but not a buyer's or a line's.
  const json::Value snapshot = invoke("list_approval_policies", "{}");
  std::string amounts;
  for (std::string_view key : {"lines-only", "large-total", "small-total", "buyer-total"}) {
    const std::string id = rows("SELECT id FROM workflow_tasks WHERE idempotency_key = ?1", {key});
    for (const json::Value& item : snapshot.find("approvals")->as_array()) {
      if (std::string(item.find("id")->as_string()) + "\n" != id) continue;
      amounts += std::string(key) + "=" + json::to_text(*item.find("amount")) + " ";
    }
  }
  EXPECT_EQ(amounts, R"(lines-only=null large-total="¥1,319.00" small-total="¥20.00" buyer-total=null )");
}

// An amount that reads as no figure, or as none a refund can have, is
// neither inside a small-refund limit nor outside a large-refund one: a
// person decides it, whether the seller's policies approve the small ones
// or send the large ones to a person and approve the rest.
TEST_F(PolicyCommandsTest, ARefundWhoseAmountCannotBeReadWaitsForAPerson) {
  invoke("upsert_approval_policy", R"({"input":{"id":"p-small","name":"小额退款自动通过","priority":10,
      "action":"auto_approve","task_types":["refund"],
      "conditions":{"all":[{"field":"amount","operator":"lte","value":50}]}}})");
  expect_decisions("REFUND", "LOW",
                   {
                       {"negative", R"({"amount":-100})", "PENDING_APPROVAL|NULL"},
                       {"negative-text", R"({"refund_amount":"¥-5"})", "PENDING_APPROVAL|NULL"},
                       {"minus-infinity", R"({"amount":"-1e999"})", "PENDING_APPROVAL|NULL"},
                       {"minus-inf", R"({"amount":"-inf"})", "PENDING_APPROVAL|NULL"},
                       {"nan", R"({"amount":"NaN"})", "PENDING_APPROVAL|NULL"},
                       {"yuan-sign", R"({"amount":"¥49.9"})", "APPROVED|policy:p-small"},
                   });

  invoke("delete_approval_policy", R"({"policyId":"p-small"})");
  invoke("upsert_approval_policy", R"({"input":{"id":"p-large","name":"大额退款人工审核","priority":20,
      "action":"human","task_types":["refund"],
      "conditions":{"any":[{"field":"金额","operator":"gt","value":50},{"field":"risk","value":"high"}]}}})");
  invoke("upsert_approval_policy", R"({"input":{"id":"p-rest","name":"其余退款自动通过","priority":10,
      "action":"auto_approve","task_types":["refund"]}})");
  expect_decisions("REFUND", "LOW",
                   {
                       {"unit-glued", R"({"amount":"5,000元"})", "PENDING_APPROVAL|NULL"},
                       {"chinese-numerals", R"({"amount":"四十九"})", "PENDING_APPROVAL|NULL"},
                       {"full-width-digits", R"({"amount":"４９"})", "PENDING_APPROVAL|NULL"},
                       {"infinity", R"({"amount":"1e999"})", "PENDING_APPROVAL|NULL"},
                       {"not-a-number", R"({"amount":"nan"})", "PENDING_APPROVAL|NULL"},
                       {"large", R"({"amount":"2000"})", "PENDING_APPROVAL|NULL"},
                       {"small", R"({"amount":"20"})", "APPROVED|policy:p-rest"},
                       // Nothing to compare: the limit simply does not hold.
                       {"no-amount", R"({"reason":"破损"})", "APPROVED|policy:p-rest"},
                   });
  // The same task is held back by a high risk whatever its amount says.
  expect_decisions("REFUND", "HIGH", {{"high-risk", R"({"amount":"四十九"})", "PENDING_APPROVAL|NULL"}});
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'approval_policy.evaluated' AND entity_id = "
                 "(SELECT id FROM workflow_tasks WHERE idempotency_key = 'high-risk')"),
            R"({"action":"human","matched":true,"policyId":"p-large","statusChanged":false})"
            "\n");
}

// A large-refund limit stored before limits had to be numbers ("> 50元")
// never held, and every refund fell to the approving policy below it: such
// a limit is not known to hold either way, so a person decides.
TEST_F(PolicyCommandsTest, AStoredLimitThatReadsAsNoNumberLeavesTheTaskToAPerson) {
  invoke("upsert_approval_policy", R"({"input":{"id":"p-rest","name":"其余退款自动通过","priority":10,
      "action":"auto_approve","task_types":["refund"]}})");
  exec(R"sql(INSERT INTO approval_policies (id, name, enabled, priority, action, task_types_json, conditions_json,
      note, created_at, updated_at) VALUES ('p-large', '大额退款人工审核', 1, 20, 'human', '["refund_after_sales"]',
      '{"all":[{"field":"amount","op":"gt","value":"50元"}]}', '', 't', 't'))sql");
  expect_decisions("REFUND", "LOW",
                   {
                       {"large", R"({"amount":"2000"})", "PENDING_APPROVAL|NULL"},
                       {"no-amount", R"({"reason":"破损"})", "APPROVED|policy:p-rest"},
                   });
}

// A task raised by a platform approval channel is submitted on the page
// only by its channel or by the seller's review; approved by a policy, it
// would stay approved and never reach the platform. The evaluation refuses
// it and leaves it waiting for the channel or the seller.
TEST_F(PolicyCommandsTest, EvaluateLeavesAChannelsTaskToItsChannel) {
  invoke("upsert_approval_policy", R"({"input":{"id":"p-all","name":"全部自动通过","priority":100,
      "action":"auto_approve","task_types":["*"]}})");
  exec(R"sql(
    INSERT INTO workflow_tasks (id, task_type, status, risk_level, payload_json, created_at, updated_at) VALUES
      ('task-channel', 'JD_PRESCRIPTION_REVIEW', 'PENDING_APPROVAL', 'MEDIUM',
       '{"approval_authority":"platform_channel_switch","approval_channel_id":"approval-channel-a-prescription",
         "platform_action":{"adapter":"jd","orderId":"RX-1"}}', 't', 't'),
      ('task-other', 'JD_PRESCRIPTION_REVIEW', 'PENDING_APPROVAL', 'MEDIUM',
       '{"approval_authority":"seller","order_id":"RX-2"}', 't', 't');
  )sql");
  EXPECT_EQ(invoke_error("evaluate_approval_policy", R"({"taskId":"task-channel"})"),
            "该任务由平台审批通道的自动审核开关决定，不能按审批策略评估");
  invoke("evaluate_approval_policy", R"({"taskId":"task-other"})");
  EXPECT_EQ(rows("SELECT id, status, approved_by FROM workflow_tasks ORDER BY id"),
            "task-channel|PENDING_APPROVAL|NULL\n"
            "task-other|APPROVED|policy:p-all\n");
  EXPECT_EQ(rows("SELECT entity_id FROM audit_events WHERE action = 'approval_policy.evaluated'"), "task-other\n");
}

// An approval that must be clicked on the platform's page is submitted only
// by its channel or at the seller's review, so an approving policy passes
// it over and the next fitting policy decides; the same event without a
// page action is approved by that policy.
TEST_F(PolicyCommandsTest, AnApprovingPolicyPassesOverAnApprovalThatIsClickedOnThePlatformPage) {
  invoke("upsert_approval_policy", R"({"input":{"id":"p-all","name":"中风险自动通过","priority":50,
      "action":"auto_approve","task_types":["*"],"conditions":{"all":[{"field":"risk","value":"medium"}]}}})");
  const auto ingest = [&](std::string_view external_id, std::string_view payload) {
    invoke("ingest_approval_event", std::string(R"({"input":{"platform":"jd","external_id":")") +
                                        std::string(external_id) +
                                        R"(","kind":"jd_prescription_order","risk_level":"MEDIUM","payload":)" +
                                        std::string(payload) + "}}");
  };
  ingest("rx-page", R"({"order_id":"RX-1","platform_action":{"adapter":"jd","orderId":"RX-1"}})");
  ingest("rx-noted", R"({"order_id":"RX-2"})");

  EXPECT_EQ(rows("SELECT json_extract(payload_json, '$.order_id'), status, approved_by FROM workflow_tasks "
                 "ORDER BY 1"),
            "RX-1|PENDING_APPROVAL|NULL\n"
            "RX-2|APPROVED|policy:p-all\n");
  EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.policyId'), json_extract(detail_json, '$.action') "
                 "FROM audit_events WHERE action = 'approval_policy.evaluated' ORDER BY rowid"),
            "policy-default-prescription-human|human\n"
            "p-all|auto_approve\n");
}

// A priority the seller gave a built-in human review is theirs: the next
// start leaves it where they put it, even at the value older versions used,
// so the review still outranks the seller's own automatic approval.
TEST_F(PolicyCommandsTest, APriorityTheSellerGaveABuiltInReviewSurvivesTheNextStart) {
  invoke("upsert_approval_policy", R"({"input":{"id":"p-all","name":"中风险自动通过","priority":50,
      "action":"auto_approve","task_types":["*"],"conditions":{"all":[{"field":"risk","value":"medium"}]}}})");
  invoke("upsert_approval_policy", R"({"input":{"id":"policy-default-prescription-human","name":"处方相关默认人工审核",
      "priority":200,"action":"human","task_types":["PRESCRIPTION_REVIEW","JINGMAI_PRESCRIPTION_ORDER"]}})");
  invoke("upsert_approval_policy", R"({"input":{"id":"policy-default-high-risk-human","name":"高风险动作默认人工审核",
      "priority":100,"action":"human","task_types":["*"],
      "conditions":{"all":[{"field":"risk_level","operator":"eq","value":"HIGH"}]}}})");

  // Every command below is a start of its own.
  invoke("ingest_approval_event", R"({"input":{"platform":"jd","external_id":"rx-noted",
      "kind":"jd_prescription_order","risk_level":"MEDIUM","payload":{"order_id":"RX-2"}}})");
  EXPECT_EQ(rows("SELECT id, priority FROM approval_policies WHERE id LIKE 'policy-default-%-human' ORDER BY id"),
            "policy-default-high-risk-human|100\n"
            "policy-default-prescription-human|200\n");
  EXPECT_EQ(rows("SELECT status, approved_by FROM workflow_tasks"), "PENDING_APPROVAL|NULL\n");
}

// The built-in policy approves an address change only of an order that is
// not shipped: one whose lines are partly shipped goes to a person.
TEST_F(PolicyCommandsTest, TheUnshippedAddressPolicyPassesOverAPartlyShippedOrder) {
  expect_decisions(
      "ADDRESS_CHANGE", "HIGH",
      {
          {"partly-shipped",
           R"({"items":[{"sku":"A","shipping_status":"未发货"},{"sku":"B","shipping_status":"已发货"}]})",
           "PENDING_APPROVAL|NULL"},
          {"none-shipped", R"({"items":[{"sku":"A","shipping_status":"未发货"},{"sku":"B","shipped":false}]})",
           "APPROVED|policy:policy-default-address-unshipped-auto"},
      });
}

// A policy row whose task types or conditions no longer read (a hand edit,
// a damaged page of the file) decides nothing: read as stored it would fit
// every task, and the built-in address policy approved the address change of
// a shipped order. A person decides; the other policies keep deciding.
TEST_F(PolicyCommandsTest, ADamagedPolicyLeavesItsTasksToAPerson) {
  invoke("upsert_approval_policy",
         R"({"input":{"id":"p-refund-reject","name":"退款拒绝","enabled":true,"priority":50,"action":"auto_reject","task_types":["refund"]}})");
  struct Damage {
    std::string_view column;
    std::string_view policy;
    std::string_view stored;
  };
  const Damage damages[] = {
      {"conditions_json", "policy-default-address-unshipped-auto",
       R"({"all":[{"field":"delivery_status","operator":"equals","value":"not_sh)"},
      {"conditions_json", "policy-default-address-unshipped-auto", "[]"},
      {"task_types_json", "p-refund-reject", R"(["refund")"},
      {"task_types_json", "p-refund-reject", R"(["refund",7])"},
  };
  int round = 0;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(std::string(damage.column) + " " + std::string(damage.stored));
    invoke("upsert_approval_policy",
           R"({"input":{"id":"p-refund-reject","name":"退款拒绝","enabled":true,"priority":50,"action":"auto_reject","task_types":["refund"]}})");
    exec("UPDATE approval_policies SET conditions_json = "
         "'{\"all\":[{\"field\":\"delivery_status\",\"operator\":\"equals\",\"value\":\"not_shipped\"}],"
         "\"any\":[]}' WHERE id = 'policy-default-address-unshipped-auto'");
    testing::exec_statement(db_, "UPDATE approval_policies SET " + std::string(damage.column) + " = ?1 WHERE id = ?2",
                            {damage.stored, damage.policy});
    const std::string key = std::to_string(++round);
    expect_decisions("ADDRESS_CHANGE", "LOW",
                     {{"shipped-" + key, R"({"delivery_status":"shipped"})", "PENDING_APPROVAL|NULL"}});
  }
  // Undamaged, the same policies decide again.
  invoke("upsert_approval_policy",
         R"({"input":{"id":"p-refund-reject","name":"退款拒绝","enabled":true,"priority":50,"action":"auto_reject","task_types":["refund"]}})");
  expect_decisions("REFUND", "LOW", {{"refund-after", "{}", "REJECTED|policy:p-refund-reject"}});
}

// The policies this process keeps are read again once another process saved
// or removed one: every evaluation below runs on this test's own connection
// with one cache, the changes through lumora-invoke.
TEST_F(PolicyCommandsTest, KeptPoliciesSeeChangesOfAnotherProcess) {
  exec(R"sql(
    INSERT INTO workflow_tasks (id, task_type, status, risk_level, payload_json, created_at, updated_at) VALUES
      ('task-1', 'REFUND', 'PENDING_APPROVAL', 'HIGH', '{}', 't', 't'),
      ('task-2', 'REFUND', 'PENDING_APPROVAL', 'HIGH', '{}', 't', 't'),
      ('task-3', 'REFUND', 'PENDING_APPROVAL', 'HIGH', '{}', 't', 't'),
      ('task-4', 'REFUND', 'PENDING_APPROVAL', 'HIGH', '{}', 't', 't');
  )sql");
  ApprovalPolicyCache cache;
  auto decided = [&](std::string_view task_id) {
    auto evaluation = evaluate_policies_for_task(db_, task_id, cache);
    if (!evaluation) return "error: " + evaluation.error();
    return std::string(policy_action_text(evaluation->decision)) + " " + evaluation->policy_id.value_or("-");
  };
  EXPECT_EQ(decided("task-1"), "human policy-default-high-risk-human");
  invoke("upsert_approval_policy",
         R"({"input":{"id":"p-first","name":"先拒","enabled":true,"priority":100,"action":"auto_reject","task_types":["refund"]}})");
  EXPECT_EQ(decided("task-2"), "auto_reject p-first");
  invoke("upsert_approval_policy",
         R"({"input":{"id":"p-first","name":"先批","enabled":true,"priority":100,"action":"auto_approve","task_types":["refund"]}})");
  EXPECT_EQ(decided("task-3"), "auto_approve p-first");
  invoke("delete_approval_policy", R"({"policyId":"p-first"})");
  EXPECT_EQ(decided("task-4"), "human policy-default-high-risk-human");
}

}  // namespace
}  // namespace lumora::approvals
