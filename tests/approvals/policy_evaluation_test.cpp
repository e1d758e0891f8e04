// Deciding a waiting workflow task by the stored policies on a real
// database: the order policies are tried in, the default policies, the
// facts (platform, sellable stock), the status guard and the audit event.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "approvals/policy_evaluation.h"
#include "approvals/policy_facts.h"
#include "common/json/json.h"
#include "db/seed/approval_policies.h"
#include "support/db_probe.h"
#include "support/schema_database.h"

namespace lumora::approvals {
namespace {

// Decides tasks by policies stored in a schema database and checks what comes back, what the task
// row says afterwards and what was written to the audit events. A test first inserts its policies,
// its task and, where stock matters, products and inventory, then evaluates and reads the rows
// through the same connection. A decision can move a task out of the waiting status, so tests that
// evaluate repeatedly add a new task each time. Others call the smaller steps directly: matching
// task types, loading facts and working out sellable stock.
class PolicyEvaluationTest : public ::testing::Test {
 protected:
  // The two stores spell their platforms differently, one in Chinese and one as a lower-case key.
  // The first must come back from the facts exactly as stored, yet still match a condition that
  // asks for "jd".
  void SetUp() override {
    database_.exec(
        "INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES "
        "('store-jd', '京东', 'JD shop', 't', 't'), ('store-mt', 'meituan', 'MT shop', 't', 't');");
  }

  // Helpers and tests all go through this one connection, so an evaluation called while a test
  // holds a transaction open on it runs inside that transaction.
  db::DbConnection& connection() { return database_.connection(); }

  // The defaults describe a waiting task with an empty payload and no store. Status comes last
  // because just one test needs a task that is no longer waiting.
  void add_task(std::string_view id, std::string_view task_type, std::string_view risk_level,
                std::string_view payload = "{}", std::optional<std::string_view> store_id = std::nullopt,
                std::string_view status = "PENDING_APPROVAL") {
    // Follows the numbered placeholders, not the parameter list: status is ?3 here although it is
    // the last parameter. Changing either order means changing the SQL with it.
    const db::SqlValue params[] = {id, task_type, status, risk_level, db::SqlValue(store_id), payload};
    database_.exec(
        "INSERT INTO workflow_tasks (id, task_type, status, risk_level, store_id, payload_json, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 't0', 't0')",
        params);
  }

  // With its defaults a policy is enabled and matches whatever task it is tried on, since an empty
  // type list and empty conditions set no limit. Tests then narrow just the part they are about.
  void add_policy(std::string_view id, std::int64_t priority, std::string_view action,
                  std::string_view task_types = "[]", std::string_view conditions = "{}",
                  std::string_view updated_at = "2026-01-01T00:00:00.000Z", bool enabled = true) {
    // Seven values fill ten columns: ?1 serves as both id and name, ?7 as both created_at and
    // updated_at, and the note is a fixed empty text.
    const db::SqlValue params[] = {id, enabled, priority, action, task_types, conditions, updated_at};
    database_.exec(
        "INSERT INTO approval_policies (id, name, enabled, priority, action, task_types_json, conditions_json, "
        "note, created_at, updated_at) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, '', ?7, ?7)",
        params);
  }

  Result<PolicyEvaluation> evaluate(std::string_view task_id) {
    return evaluate_policies_for_task(connection(), task_id);
  }

  // Gives the row as one line with "|" between the cells and NULL written out, so a single
  // comparison shows whether status, approver or message changed.
  std::string task_row(std::string_view id) {
    return testing::dump_joined_rows(
        connection(), "SELECT status, approved_by, error_message FROM workflow_tasks WHERE id = ?1", {id});
  }

  // Returns one line per evaluation event of the task, oldest id first. A second event would add a
  // line and fail the comparison, and no event gives an empty text.
  std::string audit_details(std::string_view task_id) {
    return testing::dump_joined_rows(
        connection(),
        "SELECT entity_type, detail_json FROM audit_events WHERE action = 'approval_policy.evaluated' "
        "AND entity_id = ?1 ORDER BY id",
        {task_id});
  }

  // GoogleTest builds a new fixture object for each test, so every test starts from its own
  // database and ids such as task-1 can be used again.
  testing::SchemaDatabase database_;
};

// Folds an outcome into one text so that a single comparison covers it. "human p-a" means a policy
// chose a person, "human -" means no policy matched, and a failure reads "error: " followed by its
// message.
std::string policy_of(const Result<PolicyEvaluation>& evaluation) {
  // Has to come first, because the next line dereferences the result.
  if (!evaluation) return "error: " + evaluation.error();
  return std::string(policy_action_text(evaluation->decision)) + " " + evaluation->policy_id.value_or("-");
}

TEST_F(PolicyEvaluationTest, NoPolicyLeavesTheTaskToAPersonAndIsAudited) {
  // Would approve this task if the enabled flag were ignored: it has no limits and is the only
  // policy stored.
  add_policy("p-off", 10, "auto_approve", "[]", "{}", "2026-01-01T00:00:00.000Z", false);
  add_task("task-1", "REFUND", "LOW");
  EXPECT_EQ(policy_of(evaluate("task-1")), "human -");
  EXPECT_EQ(task_row("task-1"), "PENDING_APPROVAL|NULL|NULL\n");
  // "matched" is what separates this from a policy that itself chose a person; that one also
  // leaves the status alone but records true and its id.
  EXPECT_EQ(audit_details("task-1"),
            R"(workflow_task|{"action":"human","matched":false,"policyId":null,"statusChanged":false})" "\n");
}

TEST_F(PolicyEvaluationTest, PoliciesAreTriedByPriorityThenNewestThenId) {
  // Has the highest priority of all but is disabled, so it stays out of the way until the last
  // step switches it on.
  add_policy("p-off", 50, "auto_approve", "[]", "{}", "2026-01-05T00:00:00.000Z", false);
  // Inserted before p-a with the same priority and time, so the expected p-a cannot come from
  // insertion order.
  add_policy("p-b", 5, "auto_reject", "[]", "{}", "2026-01-02T00:00:00.000Z");
  add_policy("p-a", 5, "human", "[]", "{}", "2026-01-02T00:00:00.000Z");
  // The newest at priority 5 and therefore ahead of p-a, but limited to refunds. The address tasks
  // have to pass over it and go on to the next policy instead of stopping there.
  add_policy("p-newest-other-type", 5, "auto_approve", R"(["refund"])", "{}", "2026-01-03T00:00:00.000Z");
  add_policy("p-old", 5, "auto_approve", "[]", "{}", "2026-01-01T00:00:00.000Z");
  add_policy("p-low", 1, "auto_approve");

  struct Step {
    std::string_view change;  // SQL run before the evaluation of a new task
    std::string_view expected;
  };
  // The changes add up, so the order of the steps matters. Removing p-a leaves p-b ahead of the
  // older p-old; the new time then makes p-old the newest at priority 5; p-low moves from 1 to 6
  // and beats the fives; p-off finally competes with its 50.
  const Step steps[] = {
      {"", "human p-a"},  // equal priority and time: the smaller id
      {"DELETE FROM approval_policies WHERE id = 'p-a'", "auto_reject p-b"},
      {"UPDATE approval_policies SET updated_at = '2026-01-09T00:00:00.000Z' WHERE id = 'p-old'", "auto_approve p-old"},
      {"UPDATE approval_policies SET priority = 6 WHERE id = 'p-low'", "auto_approve p-low"},
      {"UPDATE approval_policies SET enabled = 1 WHERE id = 'p-off'", "auto_approve p-off"},
  };
  int n = 0;
  for (const Step& step : steps) {
    if (!step.change.empty()) database_.exec(step.change);
    // A new id for each step, since a task approved or rejected in an earlier step is no longer
    // waiting and could not be evaluated again.
    const std::string task_id = "task-" + std::to_string(++n);
    add_task(task_id, "ADDRESS_CHANGE", "HIGH");
    EXPECT_EQ(policy_of(evaluate(task_id)), step.expected) << step.change;
  }
  // A policy matched here, but "human" leaves the task waiting and names no approver.
  EXPECT_EQ(task_row("task-1"), "PENDING_APPROVAL|NULL|NULL\n");
  // A rejection also records the policy in approved_by and puts its reason in error_message; an
  // approval leaves the message NULL.
  EXPECT_EQ(task_row("task-2"), "REJECTED|policy:p-b|策略自动拒绝（p-b）\n");
  EXPECT_EQ(task_row("task-3"), "APPROVED|policy:p-old|NULL\n");
  EXPECT_EQ(audit_details("task-1"),
            R"(workflow_task|{"action":"human","matched":true,"policyId":"p-a","statusChanged":false})" "\n");
  EXPECT_EQ(audit_details("task-2"),
            R"(workflow_task|{"action":"auto_reject","matched":true,"policyId":"p-b","statusChanged":true})" "\n");
}

TEST_F(PolicyEvaluationTest, DefaultPoliciesOnMatchingAndOtherTasks) {
  // Uses the real default policies instead of add_policy. The check is fatal because all the rows
  // below depend on them.
  ASSERT_TRUE(db::seed_approval_policies(connection()));
  struct Case {
    std::string_view task_type;
    std::string_view risk_level;
    std::string_view payload;
    std::string_view expected;
    std::string_view row;
  };
  // The first row fits two policies, being an unshipped address change and of high risk, and the
  // address policy must win. Take the shipment state away and HIGH falls to the high-risk policy;
  // with LOW as well nothing matches and the answer is "human -". An unknown state thus does not
  // count as unshipped.
  const Case cases[] = {
      {"ADDRESS_CHANGE", "HIGH", R"({"order":{"deliveryStatus":"待发货"}})",
       "auto_approve policy-default-address-unshipped-auto",
       "APPROVED|policy:policy-default-address-unshipped-auto|NULL\n"},
      {"ADDRESS_CHANGE", "LOW", R"({"shipped":false})", "auto_approve policy-default-address-unshipped-auto",
       "APPROVED|policy:policy-default-address-unshipped-auto|NULL\n"},
      {"ADDRESS_CHANGE", "HIGH", "{}", "human policy-default-high-risk-human", "PENDING_APPROVAL|NULL|NULL\n"},
      {"ADDRESS_CHANGE", "HIGH", R"({"shipped":true})", "human policy-default-high-risk-human",
       "PENDING_APPROVAL|NULL|NULL\n"},
      {"ADDRESS_CHANGE", "LOW", "{}", "human -", "PENDING_APPROVAL|NULL|NULL\n"},
      {"REFUND", "high", R"({"shipped":false})", "human policy-default-high-risk-human", "PENDING_APPROVAL|NULL|NULL\n"},
      {"MEITUAN_PRESCRIPTION_REVIEW", "MEDIUM", "{}", "human policy-default-prescription-human",
       "PENDING_APPROVAL|NULL|NULL\n"},
      // A payload that names another kind leaves a prescription review to
      // the pharmacist, not to the address policy.
      {"PRESCRIPTION_REVIEW", "MEDIUM", R"({"kind":"address_change","shipped":false})",
       "human policy-default-prescription-human", "PENDING_APPROVAL|NULL|NULL\n"},
      {"ORDER_CANCEL", "LOW", R"({"items":[{"is_prescription":true}]})", "human policy-default-prescription-human",
       "PENDING_APPROVAL|NULL|NULL\n"},
      {"REFUND", "LOW", "{}", "human -", "PENDING_APPROVAL|NULL|NULL\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string task_id = "task-" + std::to_string(++n);
    add_task(task_id, c.task_type, c.risk_level, c.payload);
    EXPECT_EQ(policy_of(evaluate(task_id)), c.expected) << c.task_type << " " << c.risk_level << " " << c.payload;
    // Checked besides the answer because the stored row shows whether the decision took effect:
    // "human" must leave it untouched.
    EXPECT_EQ(task_row(task_id), c.row) << c.task_type << " " << c.payload;
  }
}

// Calls the type matching directly on facts built by hand; no task or policy is stored.
TEST_F(PolicyEvaluationTest, TaskTypesOfAPolicy) {
  struct Case {
    std::string_view task_types;
    std::string_view task_type;
    std::string_view payload;
    std::optional<std::string_view> platform;
    bool applies;
  };
  // An entry can cover more than its own name: "listing_task" takes in both listing and unlisting.
  // A prescription in the payload brings an order cancellation under "prescription_review", but
  // {"prescription":false} does not bring a refund under "compliance_audit".
  // "jd_prescription_order" depends on the platform, and one fitting entry of a list is enough.
  const Case cases[] = {
      {"[]", "OTHER", "{}", std::nullopt, true},
      {R"(["*"])", "REFUND", "{}", std::nullopt, true},
      {R"(["listing_task"])", "PRODUCT_LISTING", "{}", std::nullopt, true},
      {R"(["listing_task"])", "PRODUCT_UNLISTING", "{}", std::nullopt, true},
      {R"(["listing_task"])", "INVENTORY_ADJUST", "{}", std::nullopt, false},
      {R"(["Return Refund"])", "REFUND", "{}", std::nullopt, true},
      {R"(["prescription_review"])", "MEITUAN_PRESCRIPTION_REVIEW", "{}", "meituan", true},
      {R"(["prescription_review"])", "ORDER_CANCEL", R"({"prescription":{"id":"rx"}})", std::nullopt, true},
      {R"(["compliance_audit"])", "REFUND", R"({"prescriptionType":"RX"})", std::nullopt, true},
      {R"(["compliance_audit"])", "REFUND", R"({"prescription":false})", std::nullopt, false},
      {R"(["jd_prescription_order"])", "PRESCRIPTION_REVIEW", "{}", "京东", true},
      {R"(["jd_prescription_order"])", "PRESCRIPTION_REVIEW", "{}", "美团", false},
      {R"(["refund","address_change"])", "ADDRESS_CHANGE", "{}", std::nullopt, true},
      {R"(["refund"])", "OTHER", R"({"approval_kind":"return_refund"})", std::nullopt, true},
  };
  for (const Case& c : cases) {
    PolicyTaskFacts facts;
    facts.task_type = c.task_type;
    if (c.platform) facts.platform = std::string(*c.platform);
    // Dereferenced without a check, so payloads added to the table have to be valid JSON.
    facts.payload = *json::parse(c.payload);
    // Goes through JSON text because that is the form in which the policy table keeps its task
    // types.
    auto task_types = json::from_text<std::vector<std::string>>(c.task_types);
    ASSERT_TRUE(task_types);
    EXPECT_EQ(policy_applies_to_task(*task_types, facts), c.applies) << c.task_types << " " << c.task_type;
  }
}

TEST_F(PolicyEvaluationTest, FactsTakeThePlatformFromTheStoreElseThePayload) {
  struct Case {
    std::optional<std::string_view> store_id;
    std::string_view payload;
    std::optional<std::string_view> platform;
  };
  // Without a store, the first of "platform" and "platform_name" that is present decides, even
  // when it is of the wrong type: 5 beside "jd" gives no platform. An empty text is kept as an
  // empty platform, and a platform nested under "order" is not looked at.
  const Case cases[] = {
      {"store-jd", R"({"platform":"taobao"})", "京东"},
      {"store-jd", "not json", "京东"},
      {std::nullopt, R"({"platform":"taobao","platform_name":"jd"})", "taobao"},
      {std::nullopt, R"({"platform_name":""})", ""},
      {std::nullopt, R"({"platform":5,"platform_name":"jd"})", std::nullopt},
      {std::nullopt, R"({"order":{"platform":"jd"}})", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string task_id = "task-" + std::to_string(++n);
    add_task(task_id, "OTHER", "HIGH", c.payload, c.store_id);
    auto facts = load_policy_task_facts(connection(), task_id);
    ASSERT_TRUE(facts) << facts.error();
    // Compares optionals, so an empty platform and an absent one are not taken for the same.
    EXPECT_EQ(facts->platform, c.platform) << c.payload;
  }
  // A payload that is no JSON reads as the empty object.
  auto broken = load_policy_task_facts(connection(), "task-2");
  // Task-2 comes from the second row of the table, the one with store-jd and the payload "not
  // json"; reordering the rows would change what is read here.
  ASSERT_TRUE(broken);
  EXPECT_EQ(json::to_text(broken->payload), "{}");
  EXPECT_EQ(broken->store_id, "store-jd");
  // The insert in add_task does not set this column, so the facts must show it as absent.
  EXPECT_FALSE(broken->conversation_id);
}

TEST_F(PolicyEvaluationTest, SellableStockFromInventoryRowsElseThePayload) {
  // Sellable is on_hand less reserved less safety_stock: 20 - 2 - 3 = 15 for inv-2, 10 for inv-3b
  // and 7 for inv-3a. Inv-2 is newer than inv-1, so it speaks for prod-1 when no warehouse is
  // named. The rows of prod-2 share one time and are inserted with the larger id first, so
  // insertion order cannot settle the tie.
  database_.exec(R"sql(
    INSERT INTO products (id, store_id, platform_product_id, sku, title, created_at, updated_at) VALUES
      ('prod-1', 'store-jd', 'pp-1', 'SKU-1', 'Tea', 't', 't'),
      ('prod-2', 'store-jd', 'pp-2', 'SKU-2', 'Cup', 't', 't');
    INSERT INTO inventory (id, product_id, warehouse_code, on_hand, reserved, safety_stock, updated_at) VALUES
      ('inv-1', 'prod-1', 'WH-A', 5, 3, 4, '2026-01-01T00:00:00+00:00'),
      ('inv-2', 'prod-1', 'WH-B', 20, 2, 3, '2026-01-02T00:00:00+00:00'),
      ('inv-3b', 'prod-2', 'WH-A', 10, 0, 0, '2026-01-03T00:00:00+00:00'),
      ('inv-3a', 'prod-2', 'WH-B', 7, 0, 0, '2026-01-03T00:00:00+00:00');
  )sql");
  struct Case {
    std::string_view payload;
    std::optional<std::string> store_id;
    // None means no figure was found, while 0 means there is one and nothing is left to sell.
    std::optional<std::int64_t> sellable;
  };
  // Payload figures are rounded with halves away from zero: 12.5 gives 13 and "-2.5" gives -3.
  // 1e30 stops at the largest 64-bit value, "nan" becomes 0 and "lots" is no figure. The 12.5 is
  // reached only because prod-1 belongs to store-jd, so for store-mt its inventory rows do not
  // count.
  const Case cases[] = {
      {R"({"inventory_id":"inv-1"})", std::nullopt, 0},  // 5 - 3 - 4 stops at 0
      {R"({"inventoryId":"inv-9","product_id":"prod-1"})", std::nullopt, 15},
      // A row of another product, store or warehouse than the task's is
      // passed over like a missing one.
      {R"({"inventory_id":"inv-3b","product_id":"prod-1"})", std::nullopt, 15},
      {R"({"inventory_id":"inv-2"})", "store-mt", std::nullopt},
      {R"({"inventory_id":"inv-2","warehouse_code":"WH-A"})", std::nullopt, std::nullopt},
      {R"({"product_id":"prod-1","warehouse_code":"WH-A"})", "store-jd", 0},
      {R"({"product":{"platform_product_id":"pp-1"}})", "store-jd", 15},
      {R"({"items":[{"sku":"SKU-1"}]})", std::nullopt, 15},
      {R"({"productId":"prod-1","warehouse":"WH-Z","sku":"SKU-1"})", std::nullopt, std::nullopt},
      {R"({"product_id":"prod-1","sellable":12.5})", "store-mt", 13},
      {R"({"product_id":"prod-2"})", std::nullopt, 7},  // equal times: the smaller inventory id
      {R"({"sellable":"-2.5"})", std::nullopt, -3},
      {R"({"inventorySellable":"lots"})", std::nullopt, std::nullopt},
      {R"({"inventory_sellable":1e30})", std::nullopt, std::numeric_limits<std::int64_t>::max()},
      {R"({"sellable":"nan"})", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sellable_stock(connection(), *json::parse(c.payload), c.store_id), c.sellable) << c.payload;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Plain 64-bit subtraction would run below the smallest value here, which is undefined for
  // signed integers, so the calculation has to stop at 0 without overflowing on the way.
  EXPECT_EQ(sellable_from_counts(0, kMax, kMax), 0);
  EXPECT_EQ(sellable_from_counts(kMax, 0, 0), kMax);
  // The lower end of the range, matching the 1e30 row above for the upper end.
  EXPECT_EQ(round_to_int64(-1e300), std::numeric_limits<std::int64_t>::min());
}

TEST_F(PolicyEvaluationTest, StockReachesTheConditions) {
  // Leaves 9 - 1 - 2 = 6 to sell, exactly the limit of the policy below, so "gte" is tested on its
  // boundary.
  database_.exec(R"sql(
    INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at)
      VALUES ('prod-1', 'store-jd', 'pp-1', 'Tea', 't', 't');
    INSERT INTO inventory (id, product_id, on_hand, reserved, safety_stock, updated_at)
      VALUES ('inv-1', 'prod-1', 9, 1, 2, 't');
  )sql");
  add_policy("p-stock", 0, "auto_approve", R"(["inventory_adjust"])",
             R"({"all":[{"field":"可售库存","operator":"gte","value":6},{"field":"platform","value":"jd"}]})");
  // The payload claims 0, which would fail the limit. The approval expected below therefore shows
  // that the inventory row is asked before the payload.
  add_task("task-1", "INVENTORY_ADJUST", "MEDIUM", R"({"product_id":"prod-1","sellable":0})", "store-jd");
  add_task("task-2", "INVENTORY_ADJUST", "MEDIUM", R"({"product_id":"prod-1","sellable":0})", "store-mt");
  EXPECT_EQ(policy_of(evaluate("task-1")), "auto_approve p-stock");
  // Fails on both conditions: the store's platform is meituan, and the product belongs to the
  // other store, so the stock falls back to the payload's 0.
  EXPECT_EQ(policy_of(evaluate("task-2")), "human -");
}

// A stock adjustment is decided by the stock of the one row its execution
// changes: the product's row in the payload's "warehouse_code", else in
// "DEFAULT".
TEST_F(PolicyEvaluationTest, AStockAdjustmentIsDecidedByTheRowItChanges) {
  // The limit of 6 lies between the two rows, 3 in DEFAULT and 50 in WH-B, so the decision tells
  // which one was read. WH-B is also the newer, so taking the latest row, as the plain stock
  // lookup does, would approve the first case.
  database_.exec(R"sql(
    INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at)
      VALUES ('prod-1', 'store-jd', 'pp-1', 'Tea', 't', 't');
    INSERT INTO inventory (id, product_id, warehouse_code, on_hand, reserved, safety_stock, updated_at) VALUES
      ('inv-1', 'prod-1', 'DEFAULT', 3, 0, 0, '2026-01-01T00:00:00.000Z'),
      ('inv-2', 'prod-1', 'WH-B', 50, 0, 0, '2026-01-02T00:00:00.000Z');
  )sql");
  add_policy("p-stock", 0, "auto_approve", R"(["inventory_adjust"])",
             R"({"all":[{"field":"inventory_sellable","operator":"gte","value":6}]})");
  // An inventory_sellable of 100 in the payload does not help, because the DEFAULT row with its 3
  // is still the one that counts. Naming inv-2 by its id picks the WH-B row without a
  // warehouse_code.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"product_id":"prod-1","on_hand":0})", "human -"},
      {R"({"product_id":"prod-1","warehouse_code":"WH-B","on_hand":0})", "auto_approve p-stock"},
      // The execution reads only "warehouse_code": this one changes DEFAULT.
      {R"({"product_id":"prod-1","warehouseCode":"WH-B","on_hand":0})", "human -"},
      {R"({"product_id":"prod-1","on_hand":0,"inventory_sellable":100})", "human -"},
      {R"({"inventory_id":"inv-2","on_hand":0})", "auto_approve p-stock"},
  };
  int n = 0;
  for (const auto& [payload, expected] : cases) {
    const std::string task_id = "task-" + std::to_string(++n);
    add_task(task_id, "INVENTORY_ADJUST", "MEDIUM", payload, "store-jd");
    EXPECT_EQ(policy_of(evaluate(task_id)), expected) << payload;
  }
}

TEST_F(PolicyEvaluationTest, ATaskDecidedElsewhereFailsAndLeavesNothingAfterRollback) {
  // Fits every task type, so nothing but the status of the task can stop the approval.
  add_policy("p-all", 0, "auto_approve", R"(["*"])");
  add_task("task-1", "REFUND", "LOW", "{}", std::nullopt, "APPROVED");
  {
    // Nothing commits this transaction, and the inner block ends it before the rows are read, so
    // the checks below see the database as it was before the evaluation.
    auto transaction = db::Transaction::begin(connection(), db::Transaction::Mode::kImmediate);
    ASSERT_TRUE(transaction);
    EXPECT_EQ(policy_of(evaluate("task-1")), "error: 任务 task-1 当前不是待审批状态");
  }
  EXPECT_EQ(audit_details("task-1"), "");
  // The approver is still NULL: the policy did not put its name on a decision made elsewhere.
  EXPECT_EQ(task_row("task-1"), "APPROVED|NULL|NULL\n");
  // A task that does not exist gets its own message, different from the one for a task that is no
  // longer waiting.
  EXPECT_EQ(policy_of(evaluate("task-none")), "error: 任务 task-none 不存在");
}

}  // namespace
}  // namespace lumora::approvals
