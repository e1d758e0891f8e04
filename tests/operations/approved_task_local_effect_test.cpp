// Approved tasks carried out on local data through the command layer:
// create → approve → execute, with what each task type changes, the refusal
// that ends a task FAILED while the command still answers, and the tasks
// meant for a platform, which the local path never finishes.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "approvals/workflow_fixture.h"
#include "approvals/workflow_fixture_rows.h"
#include "approvals/workflow_local_effect.h"

namespace lumora::operations {
namespace {

class ApprovedTaskLocalEffect : public approvals::WorkflowHome {
 protected:
  void SetUp() override {
    WorkflowHome::SetUp();
    exec(approvals::kWorkflowFixtureRows);
  }

  // Creates and approves a task, of `store` when one is given; its id.
  std::string approved(std::string_view type, std::string_view payload, std::string_view store = {}) {
    const std::string store_member = store.empty() ? "" : R"(,"store_id":")" + std::string(store) + "\"";
    const std::string id = create(R"({"task_type":")" + std::string(type) + R"(","payload":)" + std::string(payload) +
                                  store_member + "}");
    invoke("approve_workflow_task", id_arg(id));
    return id;
  }

  std::string local_data() {
    return rows("SELECT on_hand, reserved, safety_stock FROM inventory") +
           rows("SELECT desired_listing_status, platform_actual_status, sync_status FROM products");
  }
};

TEST_F(ApprovedTaskLocalEffect, EachTaskTypeChangesItsOwnRowsOnly) {
  struct Step {
    std::string_view type;
    std::string_view payload;
    std::string_view task;        // status and error after execution
    std::string_view local_data;  // stock row, then the product
  };
  const std::array<Step, 5> steps{{
      // Without "reserved" the row's own reserved quantity stays.
      {"INVENTORY_ADJUST", R"({"product_id":"p1","on_hand":10})", "SUCCEEDED|NULL",
       "10|3|2\nUNKNOWN|UNKNOWN|LOCAL_ONLY\n"},
      {"INVENTORY_ADJUST", R"({"product_id":"p1","on_hand":2})", "FAILED|预留库存不能高于现有库存",
       "10|3|2\nUNKNOWN|UNKNOWN|LOCAL_ONLY\n"},
      {"PRODUCT_LISTING", R"({"product_id":"p1"})", "SUCCEEDED|NULL", "10|3|2\nLISTED|UNKNOWN|PENDING\n"},
      {"PRODUCT_UNLISTING", R"({"product_id":"p1"})", "SUCCEEDED|NULL", "10|3|2\nUNLISTED|UNKNOWN|PENDING\n"},
      {"REFUND", R"({"product_id":"p1","on_hand":0})", "SUCCEEDED|NULL", "10|3|2\nUNLISTED|UNKNOWN|PENDING\n"},
  }};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.type) + " " + std::string(step.payload));
    const std::string id = approved(step.type, step.payload);
    // A refused task is an answer too: the snapshot that shows it.
    const json::Value answer = invoke("execute_workflow_task", id_arg(id));
    EXPECT_NE(item_with_id(*answer.find("workflow_tasks"), id), nullptr);
    EXPECT_EQ(task_row(id, "status, error_message"), std::string(step.task) + "\n");
    EXPECT_EQ(local_data(), step.local_data);
  }
  EXPECT_EQ(rows("SELECT result_json FROM workflow_tasks WHERE task_type = 'REFUND'"),
            "{\"message\":\"高风险动作已审批并记录为本地执行结果；未调用真实平台\",\"mode\":\"LOCAL_SIMULATION\","
            "\"platformCall\":false}\n");
}

// p1 is a product of the Meituan store: a task raised for the JD store that
// names it is refused and leaves p1's stock and listing alone.
TEST_F(ApprovedTaskLocalEffect, ATaskOfOneStoreNeverChangesAnotherStoresProduct) {
  struct Step {
    std::string_view type;
    std::string_view payload;
    std::string_view store;
    std::string_view task;
    std::string_view local_data;
  };
  const std::array<Step, 4> steps{{
      {"INVENTORY_ADJUST", R"({"product_id":"p1","on_hand":40})", "s-jd", "FAILED|库存记录不存在",
       "5|3|2\nUNKNOWN|UNKNOWN|LOCAL_ONLY\n"},
      {"PRODUCT_UNLISTING", R"({"product_id":"p1"})", "s-jd", "FAILED|商品不存在",
       "5|3|2\nUNKNOWN|UNKNOWN|LOCAL_ONLY\n"},
      {"INVENTORY_ADJUST", R"({"product_id":"p1","on_hand":40})", "s-mt", "SUCCEEDED|NULL",
       "40|3|2\nUNKNOWN|UNKNOWN|LOCAL_ONLY\n"},
      {"PRODUCT_UNLISTING", R"({"product_id":"p1"})", "s-mt", "SUCCEEDED|NULL", "40|3|2\nUNLISTED|UNKNOWN|PENDING\n"},
  }};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.type) + " for " + std::string(step.store));
    const std::string id = approved(step.type, step.payload, step.store);
    invoke("execute_workflow_task", id_arg(id));
    EXPECT_EQ(task_row(id, "status, error_message"), std::string(step.task) + "\n");
    EXPECT_EQ(local_data(), step.local_data);
  }
}

TEST_F(ApprovedTaskLocalEffect, ATaskMeantForThePlatformStaysApproved) {
  const std::array<std::pair<std::string_view, std::string_view>, 3> tasks{{
      {"INVENTORY_ADJUST", R"({"product_id":"p1","on_hand":9,"platform_action":{"adapter":"meituan"}})"},
      {"PRODUCT_LISTING", R"({"product_id":"p1","platform_action":null})"},
      {"PRESCRIPTION_REVIEW", R"({"platform_action":{"orderId":"o-1"}})"},
  }};
  for (const auto& [type, payload] : tasks) {
    SCOPED_TRACE(type);
    const std::string id = approved(type, payload);
    const std::string before = task_row(id, "*") + rows("SELECT COUNT(*) FROM audit_events") + local_data();
    EXPECT_EQ(invoke_error("execute_workflow_task", id_arg(id)), approvals::kPlatformActionNotLocalText);
    EXPECT_EQ(task_row(id, "*") + rows("SELECT COUNT(*) FROM audit_events") + local_data(), before);
    EXPECT_EQ(task_row(id, "status, executed_at"), "APPROVED|NULL\n");
  }
}

}  // namespace
}  // namespace lumora::operations
