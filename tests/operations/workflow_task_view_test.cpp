// The approvals list: each workflow task as display texts derived from the
// task, its payload and its store.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "operations/workflow_task_view.h"
#include "support/schema_database.h"

namespace lumora::operations {
namespace {

// Checks how a workflow task becomes the texts of the approvals list. describe_workflow_task works
// from a task plus a platform and store label given by the caller, while build_workflow_task_view
// finds those two in the stores table. The tasks for both come from this helper, with a fixed id,
// requester and creation time and a payload that has to be valid JSON. Tests then set the fields
// they are about, such as approved_by or store_id, before asking for the view.
WorkflowTask task_with(std::string_view payload, WorkflowTaskType type = WorkflowTaskType::kAddressChange,
                       WorkflowStatus status = WorkflowStatus::kPendingApproval) {
  WorkflowTask task;
  task.id = "t";
  task.task_type = type;
  task.status = status;
  task.payload = json::parse(payload).value();
  task.requested_by = "operator";
  task.created_at = "c";
  return task;
}

TEST(WorkflowTaskView, DefaultsWhenThePayloadSaysNothing) {
  WorkflowTask task = task_with(R"({"invalidRaw":"oops"})", WorkflowTaskType::kOrderCancel);
  task.risk_level = WorkflowRiskLevel::kMedium;
  // Comparing the whole text pins the member order along with the defaults. The title is the
  // type's words plus the store label, and the invalidRaw member appears nowhere. A task without a
  // store gives an empty store_id, whereas amount and reviewer stay null.
  EXPECT_EQ(json::to_text(describe_workflow_task(task, "本地", kLocalTaskStoreLabel)),
            R"({"id":"t","kind":"order_cancel","title":"订单取消 本地任务","store_id":"","platform":"本地",)"
            R"("store_label":"本地任务","order_ref":"-","product_title":"未关联商品","customer_name":"平台顾客",)"
            R"("customer_summary":"客户信息以平台审核单为准","requested_by":"本机管理员","status":"pending",)"
            R"("risk":"medium","risk_reasons":["需要人工确认后才允许本地执行"],"basis":["规则引擎或人工提交"],)"
            R"("changes":[],"amount":null,"created_at":"c","reviewed_at":null,"reviewer":null,)"
            R"("rejection_reason":null,"execution_status":"awaiting_review"})");
}

TEST(WorkflowTaskView, PayloadMembersOfTheRightKindAreShown) {
  struct Case {
    std::string_view payload;
    std::string_view member;
    std::string_view shown;
  };
  // A member that is present but of the wrong kind gives the default, not the next candidate: a
  // numeric order_id yields "-" although order_ref is R1, and a null customer_summary hides
  // delivery_info. Lists drop entries that do not fit, and an empty risk_reasons stays empty. An
  // amount that is neither a string nor null is shown as its JSON text, with object keys sorted.
  const Case cases[] = {
      {R"({"title":5})", "title", R"("地址修改 本地任务")"},
      {R"({"title":"改地址"})", "title", R"("改地址")"},
      {R"({"order_id":123,"order_ref":"R1"})", "order_ref", R"("-")"},
      {R"({"order_ref":"R1"})", "order_ref", R"("R1")"},
      {R"({"customer_summary":null,"delivery_info":"D"})", "customer_summary", R"("客户信息以平台审核单为准")"},
      {R"({"delivery_info":"D"})", "customer_summary", R"("D")"},
      {R"({"risk_reasons":[]})", "risk_reasons", "[]"},
      {R"({"risk_reasons":["A",1,""]})", "risk_reasons", R"(["A",""])"},
      {R"({"basis":"x"})", "basis", R"(["规则引擎或人工提交"])"},
      {R"({"changes":[{"field":"f","before":"1","after":"2"},{"field":"g","before":1,"after":2},"x"]})",
       "changes", R"([{"field":"f","before":"1","after":"2"}])"},
      {R"({"amount":12.5})", "amount", R"("12.5")"},
      {R"({"amount":{"b":1,"a":[true]}})", "amount", R"("{\"a\":[true],\"b\":1}")"},
      {R"({"amount":"¥3"})", "amount", R"("¥3")"},
      {R"({"amount":null})", "amount", "null"},
      {R"(["title","x"])", "title", R"("地址修改 本地任务")"},
  };
  for (const Case& c : cases) {
    const std::string written = json::to_text(describe_workflow_task(task_with(c.payload), "本地", "本地任务"));
    // The leading quote keeps title from matching product_title, and the trailing comma makes the
    // match cover the whole value. The last member, execution_status, has no comma after it and
    // cannot be checked this way.
    const std::string member = "\"" + std::string(c.member) + "\":" + std::string(c.shown) + ",";
    EXPECT_NE(written.find(member), std::string::npos) << c.payload << "\n" << written;
  }
}

// The seller reads who decided and what the task is in words, never the
// stored decider or type code.
TEST(WorkflowTaskView, DeciderAndUntitledTaskInTheSellersWords) {
  // The policy and channel codes become fixed words without their ids, a person's name passes
  // through unchanged, and no decider gives no reviewer.
  const std::pair<std::optional<std::string>, std::optional<std::string>> deciders[] = {
      {std::nullopt, std::nullopt},
      {"operator", "本机管理员"},
      {"policy:policy-default-address-unshipped-auto", "自动审批策略"},
      {"channel:channel-1", "平台审批通道"},
      {"王店长", "王店长"},
  };
  for (const auto& [decider, shown] : deciders) {
    WorkflowTask task = task_with("{}", WorkflowTaskType::kRefund, WorkflowStatus::kApproved);
    task.approved_by = decider;
    EXPECT_EQ(describe_workflow_task(task, "本地", "本地任务").reviewer, shown) << decider.value_or("null");
  }
  const std::pair<WorkflowTaskType, std::string_view> titles[] = {
      {WorkflowTaskType::kRefund, "退款 / 售后 本地任务"},
      {WorkflowTaskType::kInventoryAdjust, "库存调整 本地任务"},
      {WorkflowTaskType::kOther, "其他审批 本地任务"},
  };
  for (const auto& [type, title] : titles) {
    EXPECT_EQ(describe_workflow_task(task_with("{}", type), "本地", "本地任务").title, title);
  }
}

TEST(WorkflowTaskView, StatusWordsAndExecutionStatus) {
  struct Case {
    WorkflowStatus status;
    std::string_view payload;
    std::string_view status_word;
    std::string_view execution;
  };
  // The presence of platform_action decides between platform and local wording, so even a null
  // value selects approved_pending_platform. A pending task awaits review with or without it.
  // Failed and declined tasks share the word rejected, and the execution status tells them apart.
  const Case cases[] = {
      {WorkflowStatus::kPendingApproval, R"({"platform_action":"x"})", "pending", "awaiting_review"},
      {WorkflowStatus::kApproved, R"({"platform_action":null})", "approved", "approved_pending_platform"},
      {WorkflowStatus::kApproved, "{}", "approved", "queued_local"},
      {WorkflowStatus::kExecuting, R"({"platform_action":1})", "approved", "executing_platform"},
      {WorkflowStatus::kExecuting, "{}", "approved", "executing_local"},
      {WorkflowStatus::kSucceeded, R"({"platform_action":{}})", "approved", "succeeded_platform"},
      {WorkflowStatus::kSucceeded, "{}", "approved", "completed_local"},
      {WorkflowStatus::kFailed, R"({"platform_action":1})", "rejected", "failed"},
      {WorkflowStatus::kRejected, "{}", "rejected", "declined"},
      {WorkflowStatus::kCancelled, R"({"platform_action":1})", "rejected", "declined"},
  };
  for (const Case& c : cases) {
    WorkflowTaskView view =
        describe_workflow_task(task_with(c.payload, WorkflowTaskType::kRefund, c.status), "本地", "本地任务");
    EXPECT_EQ(view.status, c.status_word) << c.payload;
    EXPECT_EQ(view.execution_status, c.execution) << c.payload;
  }
}

TEST(WorkflowTaskView, StoreReadsGivePlatformLabelAndKind) {
  testing::SchemaDatabase database;
  database.exec("INSERT INTO stores (id, platform, name, created_at, updated_at) "
                "VALUES ('1', '美团', '康民药房', 't', 't')");
  WorkflowTask task = task_with("{}", WorkflowTaskType::kPrescriptionReview, WorkflowStatus::kRejected);
  task.store_id = "1";
  // The approval fields also record who rejected a task and when, and error_message supplies the
  // rejection reason.
  task.approved_by = "operator";
  task.approved_at = "a";
  task.error_message = "不符合";
  auto view = build_workflow_task_view(database.connection(), task);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->store_id, "1");
  EXPECT_EQ(view->platform, "美团");
  EXPECT_EQ(view->store_label, "康民药房");
  // The kind depends on the platform as well as the type: the same task gives prescription_review
  // below, where no store is found.
  EXPECT_EQ(view->kind, "meituan_prescription_audit");
  EXPECT_EQ(view->reviewed_at, "a");
  EXPECT_EQ(view->reviewer, "本机管理员");
  EXPECT_EQ(view->rejection_reason, "不符合");

  // A task whose store is gone, or that never had one, is a local task.
  for (std::optional<std::string> store_id : {std::optional<std::string>("9"), std::optional<std::string>()}) {
    task.store_id = store_id;
    auto local = build_workflow_task_view(database.connection(), task);
    ASSERT_TRUE(local) << local.error();
    // The id of a vanished store is still shown, here as 9, although the platform and label fall
    // back to the local ones.
    EXPECT_EQ(local->store_id, store_id.value_or(""));
    EXPECT_EQ(local->platform, "本地");
    EXPECT_EQ(local->store_label, "本地任务");
    EXPECT_EQ(local->kind, "prescription_review");
  }

  database.exec("DROP TABLE stores");
  // The loop left the task without a store id, yet the dropped table still fails the call, so
  // stores is read even then. A failed read is an error, unlike a store that is not found.
  auto failed = build_workflow_task_view(database.connection(), task);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such table: stores");
}

}  // namespace
}  // namespace lumora::operations
