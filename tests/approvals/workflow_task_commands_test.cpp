// Workflow tasks through the real command layer: creation with its key and
// policy rules, decisions, local execution, and two deciders at once.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "workflow_fixture.h"
#include "workflow_fixture_rows.h"

namespace lumora::approvals {
namespace {

class WorkflowCommands : public WorkflowHome {};

TEST_F(WorkflowCommands, KeyWithSpacesSentTwiceMakesOneTaskAndOneDuplicateEvent) {
  // The key has leading spaces and a trailing tab, which the JSON escape puts there; it is stored
  // as order-77. The payload's members come in the order b, a and are stored as a, b.
  const std::string first = create(R"({"task_type":"REFUND","idempotency_key":"  order-77\t","payload":{"b":1,"a":2}})");
  const std::string before = task_row(first, "*");
  // The second request has another type and payload, and its key has no spaces. The key alone
  // makes it a duplicate: its other fields are dropped, and the stored task stays as it was.
  const json::Value answer = invoke(
      "create_workflow_task",
      R"({"input":{"task_type":"INVENTORY_ADJUST","idempotency_key":"order-77","payload":{"other":true}}})");

  EXPECT_NE(answer.find("workflow_tasks"), nullptr) << "the duplicate still answers the application snapshot";
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks"), "1\n");
  EXPECT_EQ(task_row(first, "*"), before);
  EXPECT_EQ(task_row(first, "task_type, status, risk_level, idempotency_key, payload_json, result_json, requested_by"),
            "REFUND|PENDING_APPROVAL|HIGH|order-77|{\"a\":2,\"b\":1}|{}|operator\n");
  // The event is filed under the id of the first task, as the duplicate has no row of its own.
  EXPECT_EQ(audit_rows("workflow_task.duplicate"), first + "|{\"idempotencyKey\":\"order-77\"}\n");
  // One event for two requests: a duplicate does not count as a creation. The matched policy can
  // also demand a person, so a policyId does not mean the task was approved.
  EXPECT_EQ(audit_rows("workflow_task.created"),
            first + "|{\"policyId\":\"policy-default-high-risk-human\",\"requiresApproval\":true,"
                    "\"risk\":\"HIGH\",\"taskType\":\"REFUND\"}\n");
}

TEST_F(WorkflowCommands, CreationDefaults) {
  struct Case {
    std::string_view input;
    std::string_view stored;  // task_type|risk_level|idempotency_key|payload_json|requested_by
  };
  // A missing or null payload is stored as an empty object, while an array or a text is kept as it
  // is. Blank keys become NULL, but requested_by keeps its spaces. A given risk level is stored as
  // sent. In the array form the seventh element is the payload, so the last case leaves
  // requested_by to its default.
  const std::array<Case, 6> cases{{
      {R"({"task_type":"inventory_adjust"})", "INVENTORY_ADJUST|MEDIUM|NULL|{}|operator"},
      {R"({"task_type":"modify_address","idempotency_key":"   "})", "ADDRESS_CHANGE|HIGH|NULL|{}|operator"},
      {R"({"task_type":"REFUND","idempotency_key":"   "})", "REFUND|HIGH|NULL|{}|operator"},
      {R"({"task_type":"OTHER","risk_level":"LOW","payload":null,"requested_by":" 张三 "})",
       "OTHER|LOW|NULL|{}| 张三 "},
      {R"({"task_type":"listing","payload":[3,"x"]})", "PRODUCT_LISTING|HIGH|NULL|[3,\"x\"]|operator"},
      {R"(["PRODUCT_UNLISTING",null,null,null,null,null,"text"])", "PRODUCT_UNLISTING|HIGH|NULL|\"text\"|operator"},
  }};
  // The cases share one database, so two blank keys taken as the same key would leave fewer than
  // six tasks.
  for (const Case& c : cases) {
    const std::string id = create(c.input);
    EXPECT_EQ(task_row(id, "task_type, risk_level, idempotency_key, payload_json, requested_by"),
              std::string(c.stored) + "\n")
        << c.input;
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks"), "6\n") << "blank keys are no keys";
  // The length is 5 characters for "task-" plus 32 more. The pattern checks only the first of
  // those for a hexadecimal digit; the star takes the rest.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks WHERE id GLOB 'task-[0-9a-f]*' AND length(id) = 37"), "6\n");
}

TEST_F(WorkflowCommands, PoliciesDecideAtCreationButNeverAChannelsTask) {
  // An address change of an unshipped order is approved during its creation, with the policy's id
  // after "policy:" in approved_by. Its risk remains HIGH; only the need for approval is gone.
  const std::string by_policy =
      create(R"({"task_type":"ADDRESS_CHANGE","payload":{"delivery_status":"not_shipped"}})");
  // The same payload with the authority platform_channel_switch waits for a decision, and its
  // created event has a null policyId.
  const std::string by_channel = create(
      R"({"task_type":"ADDRESS_CHANGE","payload":{"delivery_status":"not_shipped",)"
      R"("approval_authority":"platform_channel_switch"}})");
  // Another value of approval_authority does not hold the policies back.
  const std::string other_authority = create(
      R"({"task_type":"ADDRESS_CHANGE","payload":{"delivery_status":"not_shipped","approval_authority":"seller"}})");

  EXPECT_EQ(task_row(by_policy, "status, approved_by"), "APPROVED|policy:policy-default-address-unshipped-auto\n");
  EXPECT_EQ(task_row(by_channel, "status, approved_by"), "PENDING_APPROVAL|NULL\n");
  EXPECT_EQ(task_row(other_authority, "status"), "APPROVED\n");
  EXPECT_EQ(audit_rows("workflow_task.created"),
            by_policy + "|{\"policyId\":\"policy-default-address-unshipped-auto\",\"requiresApproval\":false,"
                        "\"risk\":\"HIGH\",\"taskType\":\"ADDRESS_CHANGE\"}\n" +
                by_channel + "|{\"policyId\":null,\"requiresApproval\":true,\"risk\":\"HIGH\","
                             "\"taskType\":\"ADDRESS_CHANGE\"}\n" +
                other_authority + "|{\"policyId\":\"policy-default-address-unshipped-auto\","
                                  "\"requiresApproval\":false,\"risk\":\"HIGH\",\"taskType\":\"ADDRESS_CHANGE\"}\n");
  // One evaluation each for the first and the third task. The channel's task has none, so its
  // policies were skipped and not merely overruled.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'approval_policy.evaluated'"), "2\n");
}

TEST_F(WorkflowCommands, UnknownReferencesAreNamedAndLeaveNeitherTaskNorAuditEvent) {
  // Counted first and compared later, so events that are already in the log do not matter.
  const std::string audit_before = rows("SELECT COUNT(*) FROM audit_events");
  // The fixture rows are not loaded here. Each input names a single reference, so each message can
  // only come from the check of that one.
  EXPECT_EQ(invoke_error("create_workflow_task", R"({"input":{"task_type":"REFUND","store_id":"no-such-store"}})"),
            "店铺 no-such-store 不存在");
  EXPECT_EQ(invoke_error("create_workflow_task", R"({"input":{"task_type":"REFUND","conversation_id":"c-none"}})"),
            "会话 c-none 不存在");
  EXPECT_EQ(invoke_error("create_workflow_task", R"({"input":{"task_type":"REFUND","account_id":"a-none"}})"),
            "账号档案 a-none 不存在");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks"), "0\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events"), audit_before);
}

TEST_F(WorkflowCommands, ApproveAndRejectRecordWhoAndWhy) {
  struct Case {
    std::string_view command;
    std::string_view more_args;
    std::string_view stored;  // status|approved_by|error_message
    std::string_view reason_json;
  };
  // A missing, null or blank approver becomes operator, and an empty reason becomes a standard
  // text. Other values keep their spaces. A rejection stores its reason in error_message and
  // leaves approved_by NULL, so the reason is found both in the row and in the audit event.
  const std::array<Case, 6> cases{{
      {"approve_workflow_task", "", "APPROVED|operator|NULL", "null"},
      {"approve_workflow_task", R"(,"approver":null)", "APPROVED|operator|NULL", "null"},
      {"approve_workflow_task", R"(,"approver":"  ")", "APPROVED|operator|NULL", "null"},
      {"approve_workflow_task", R"(,"approver":" 王店长 ")", "APPROVED| 王店长 |NULL", "null"},
      {"reject_workflow_task", R"(,"reason":"")", "REJECTED|NULL|人工拒绝，未提供原因", "\"人工拒绝，未提供原因\""},
      {"reject_workflow_task", R"(,"reason":" 库存不足 ")", "REJECTED|NULL| 库存不足 ", "\" 库存不足 \""},
  }};
  for (const Case& c : cases) {
    // Each case needs a fresh task, since a decided one cannot be decided again.
    const std::string id = create(R"({"task_type":"REFUND"})");
    const json::Value answer = invoke(c.command, id_arg(id, c.more_args));
    EXPECT_NE(item_with_id(*answer.find("workflow_tasks"), id), nullptr) << c.command << c.more_args;
    EXPECT_EQ(task_row(id, "status, approved_by, error_message"), std::string(c.stored) + "\n")
        << c.command << c.more_args;
    // Rejections set approved_at as well. The second condition turns a missing time into 0, where
    // the comparison alone would give NULL.
    EXPECT_EQ(task_row(id, "approved_at = updated_at AND approved_at IS NOT NULL"), "1\n");
    // The new status is the text before the first bar: "APPROVED|operator|NULL" gives APPROVED.
    const std::string to = std::string(c.stored.substr(0, c.stored.find('|')));
    EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'workflow_task.status_changed' AND "
                   "entity_id = ?1",
                   {id}),
              "{\"from\":\"PENDING_APPROVAL\",\"reason\":" + std::string(c.reason_json) + ",\"to\":\"" + to +
                  "\"}\n");
  }
}

TEST_F(WorkflowCommands, DecisionRefusalsChangeNothing) {
  const std::string id = create(R"({"task_type":"REFUND"})");
  invoke("approve_workflow_task", id_arg(id));
  // The whole row joined with the number of audit events, so a refusal that only wrote an event
  // would show too.
  const std::string before = task_row(id, "*") + rows("SELECT COUNT(*) FROM audit_events");

  EXPECT_EQ(invoke_error("approve_workflow_task", id_arg(id)), "任务当前状态为 APPROVED，不能审批");
  // A decision is final in both directions: an approved task cannot be rejected afterwards.
  EXPECT_EQ(invoke_error("reject_workflow_task", id_arg(id)), "任务当前状态为 APPROVED，不能审批");
  // Ids are not trimmed. The leading space belongs to the unknown id, which is why the message has
  // two spaces in a row.
  EXPECT_EQ(invoke_error("approve_workflow_task", id_arg(" " + id)), "任务  " + id + " 不存在");
  EXPECT_EQ(invoke_error("reject_workflow_task", id_arg("task-none")), "任务 task-none 不存在");
  EXPECT_EQ(task_row(id, "*") + rows("SELECT COUNT(*) FROM audit_events"), before);
}

TEST_F(WorkflowCommands, ExecutionAppliesTheLocalEffect) {
  // The effects work on p1, so its product and inventory rows must exist before the tasks are
  // executed.
  exec(kWorkflowFixtureRows);
  const std::string stock = create(
      R"({"task_type":"INVENTORY_ADJUST","payload":{"product_id":"p1","on_hand":10}})");
  const std::string unlist = create(R"({"task_type":"PRODUCT_UNLISTING","payload":{"product_id":"p1"}})");
  const std::string refund = create(R"({"task_type":"REFUND","payload":{"order":"o-1"}})");
  // Each task is approved and executed before the next, which gives the executed events the order
  // expected below.
  for (const std::string& id : {stock, unlist, refund}) {
    invoke("approve_workflow_task", id_arg(id));
    const json::Value answer = invoke("execute_workflow_task", id_arg(id));
    EXPECT_NE(item_with_id(*answer.find("workflow_tasks"), id), nullptr);
    EXPECT_EQ(task_row(id, "status, error_message, executed_at = updated_at"), "SUCCEEDED|NULL|1\n");
  }
  // The payload names no warehouse and no reserved, so the DEFAULT row is changed and keeps its 3
  // reserved.
  EXPECT_EQ(rows("SELECT on_hand, reserved, safety_stock FROM inventory WHERE id = 'inv-p1'"), "10|3|2\n");
  EXPECT_EQ(rows("SELECT desired_listing_status, sync_status, platform_actual_status FROM products"),
            "UNLISTED|PENDING|UNKNOWN\n");
  EXPECT_EQ(task_row(stock, "result_json"), "{\"inventoryChanged\":true,\"mode\":\"LOCAL_ONLY\",\"platformCall\":false}\n");
  EXPECT_EQ(audit_rows("workflow_task.executed"),
            stock + "|{\"localOnly\":true,\"result\":{\"inventoryChanged\":true,\"mode\":\"LOCAL_ONLY\","
                    "\"platformCall\":false},\"taskType\":\"INVENTORY_ADJUST\"}\n" +
                unlist + "|{\"localOnly\":true,\"result\":{\"desiredListingStatus\":\"UNLISTED\",\"mode\":"
                         "\"LOCAL_ONLY\",\"platformCall\":false},\"taskType\":\"PRODUCT_UNLISTING\"}\n" +
                refund + "|{\"localOnly\":true,\"result\":{\"message\":\"高风险动作已审批并记录为本地执行结果；"
                         "未调用真实平台\",\"mode\":\"LOCAL_SIMULATION\",\"platformCall\":false},"
                         "\"taskType\":\"REFUND\"}\n");
}

TEST_F(WorkflowCommands, RefusedOrUnreadableTasksEndFailedWithAnAnswer) {
  exec(kWorkflowFixtureRows);
  // Creation accepts this payload; it is checked against the stock at execution, where 2 is below
  // the 3 reserved.
  const std::string refused =
      create(R"({"task_type":"INVENTORY_ADJUST","payload":{"product_id":"p1","on_hand":2}})");
  const std::string unreadable = create(R"({"task_type":"REFUND"})");
  invoke("approve_workflow_task", id_arg(refused));
  invoke("approve_workflow_task", id_arg(unreadable));
  // Written straight to the table after the approval, so that only the execution meets the broken
  // text.
  testing::exec_statement(db_, "UPDATE workflow_tasks SET payload_json = '{not json' WHERE id = ?1", {unreadable});

  // Both commands succeed although the tasks fail: the failure is stored in the task and is not an
  // error of the command.
  invoke("execute_workflow_task", id_arg(refused));
  invoke("execute_workflow_task", id_arg(unreadable));
  EXPECT_EQ(task_row(refused, "status, error_message, result_json, executed_at = updated_at"),
            "FAILED|预留库存不能高于现有库存|{\"error\":\"预留库存不能高于现有库存\",\"mode\":\"LOCAL_ONLY\"}|1\n");
  EXPECT_EQ(task_row(unreadable, "status, error_message, result_json"),
            "FAILED|任务 payload JSON 无效|{\"error\":\"任务 payload JSON 无效\",\"mode\":\"LOCAL_ONLY\"}\n");
  EXPECT_EQ(rows("SELECT on_hand, reserved FROM inventory"), "5|3\n");
  EXPECT_EQ(audit_rows("workflow_task.failed"),
            refused + "|{\"reason\":\"预留库存不能高于现有库存\",\"taskType\":\"INVENTORY_ADJUST\"}\n" + unreadable +
                "|{\"reason\":\"任务 payload JSON 无效\",\"taskType\":\"REFUND\"}\n");
  // FAILED is an end state for execution: the command demands APPROVED, so a failed task is not
  // run again.
  EXPECT_EQ(invoke_error("execute_workflow_task", id_arg(refused)), "任务必须先审批通过，当前状态为 FAILED");
}

TEST_F(WorkflowCommands, ExecutingASucceededTaskChangesNothing) {
  const std::string id = create(R"({"task_type":"REFUND"})");
  invoke("approve_workflow_task", id_arg(id));
  invoke("execute_workflow_task", id_arg(id));
  const std::string before = task_row(id, "*") + rows("SELECT COUNT(*) FROM audit_events");

  // Repeating a finished execution answers the snapshot as before, unlike a repeat after a
  // failure, which is an error. Neither the row nor the number of audit events changes, so the
  // effect is not applied twice.
  const json::Value answer = invoke("execute_workflow_task", id_arg(id));
  EXPECT_NE(item_with_id(*answer.find("workflow_tasks"), id), nullptr);
  EXPECT_EQ(task_row(id, "*") + rows("SELECT COUNT(*) FROM audit_events"), before);
}

TEST_F(WorkflowCommands, ExecutionRefusalsCompareTheStoredStatusExactly) {
  const std::string id = create(R"({"task_type":"REFUND"})");
  EXPECT_EQ(invoke_error("execute_workflow_task", id_arg(id)), "任务必须先审批通过，当前状态为 PENDING_APPROVAL");
  // The status is compared with its case, so a stored lower-case approved does not count as
  // approved. The message shows the stored text as it is.
  set_status(id, "approved");
  EXPECT_EQ(invoke_error("execute_workflow_task", id_arg(id)), "任务必须先审批通过，当前状态为 approved");
  EXPECT_EQ(invoke_error("execute_workflow_task", id_arg("task-none")), "任务 task-none 不存在");
  EXPECT_EQ(task_row(id, "status, executed_at"), "approved|NULL\n");
}

TEST_F(WorkflowCommands, ADatabaseErrorOfTheEffectLeavesTheTaskApproved) {
  exec(kWorkflowFixtureRows);
  // The trigger makes the update itself fail, which is a database error and not a refusal, so the
  // task must not end as FAILED.
  exec("CREATE TRIGGER inventory_locked BEFORE UPDATE ON inventory BEGIN SELECT RAISE(ABORT, 'inventory locked'); END;");
  const std::string id = create(R"({"task_type":"INVENTORY_ADJUST","payload":{"product_id":"p1","on_hand":9}})");
  invoke("approve_workflow_task", id_arg(id));
  const std::string before = task_row(id, "*") + rows("SELECT COUNT(*) FROM audit_events");

  // The command fails with the trigger's own message. The row and the event count are as before,
  // so nothing of the attempt remains, and the task still has the status that execution demands.
  EXPECT_EQ(invoke_error("execute_workflow_task", id_arg(id)), "inventory locked");
  EXPECT_EQ(task_row(id, "*") + rows("SELECT COUNT(*) FROM audit_events"), before);
  EXPECT_EQ(task_row(id, "status"), "APPROVED\n");
}

// Repeated three times, because a single round may happen to run the two commands one after the
// other.
TEST_F(WorkflowCommands, TwoApproversAtOnceOneWins) {
  for (int round = 0; round < 3; ++round) {
    const std::string id = create(R"({"task_type":"REFUND"})");
    std::array<testing::ProcessResult, 2> results;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      // The index is captured by value, as the loop changes it while the thread runs. Each thread
      // writes only its own slot, and the slots are read after both joins, so no lock is needed.
      threads.emplace_back([&, i] { results[i] = run("approve_workflow_task", id_arg(id)); });
    }
    for (std::thread& thread : threads) thread.join();

    // Counts the exit codes of 0, so the check fails both when two approvals succeed and when none
    // does.
    const int winners = (results[0].exit_code == 0) + (results[1].exit_code == 0);
    EXPECT_EQ(winners, 1);
    for (const auto& result : results) {
      if (result.exit_code != 0) {
        // The loser must see the status the winner has written, and not a message about a busy
        // database.
        EXPECT_EQ(result.err, "任务当前状态为 APPROVED，不能审批\n");
      }
    }
    // One status change for two attempts: the loser leaves no event behind.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'workflow_task.status_changed' AND entity_id = ?1",
                   {id}),
              "1\n");
  }
}

}  // namespace
}  // namespace lumora::approvals
