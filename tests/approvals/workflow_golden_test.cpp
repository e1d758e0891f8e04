// The exact bytes the workflow writes: task payloads, audit details and the
// operations snapshot with its tasks and policies, on a fixed clock. Task
// ids are random, so each is replaced by its creation order ("task-A", ...).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "approvals/approval_event_ingestion.h"
#include "approvals/workflow_task_creation.h"
#include "approvals/workflow_task_decision.h"
#include "approvals/workflow_task_execution.h"
#include "common/clock.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "db/init_database.h"
#include "operations/operations_snapshot.h"
#include "support/db_probe.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"
#include "workflow_fixture_rows.h"

namespace lumora::approvals {
namespace {

// Compares with tests/approvals/golden/<name> (see expect_golden_file).
void expect_golden(std::string_view name, const std::string& actual) {
  lumora::testing::expect_golden_file(
      std::filesystem::path(LUMORA_TEST_DATA_DIR) / "approvals" / "golden" / std::string(name), actual);
}

class WorkflowGolden : public ::testing::Test {
 protected:
  // Creates the database file first and then opens a connection of its own to it. A failed ASSERT
  // here is fatal, so the test body does not run on a half-built database.
  void SetUp() override {
    ASSERT_TRUE(db::init_database(dir_ / "lumora.sqlite3"));
    auto connection = db::open_database(dir_ / "lumora.sqlite3");
    ASSERT_TRUE(connection) << connection.error();
    db_ = std::move(*connection);
    testing::exec(db_, kWorkflowFixtureRows);
  }

  // Wraps each insert of the test, and the order of these calls fixes the task names: the first
  // call gives task-A, the second task-B. A failed outcome is reported and stores no id, so no
  // empty text reaches with_task_names.
  std::string created(const Result<WorkflowTaskInsertOutcome>& outcome) {
    EXPECT_TRUE(outcome) << outcome.error();
    if (!outcome) return {};
    task_ids_.push_back(outcome->task_id);
    // Lists order tasks of one time by their random ids: keep times apart.
    clock_.advance(std::chrono::milliseconds(1));
    return outcome->task_id;
  }

  // Replaces ids over the whole text, one id after the other. An id stored twice keeps the letter
  // of its first position, because that pass leaves nothing for the second. The letter is 'A' plus
  // the index, so it stays within A to Z for up to 26 calls.
  std::string with_task_names(std::string text) const {
    for (std::size_t i = 0; i < task_ids_.size(); ++i) {
      const std::string name = "task-" + std::string(1, static_cast<char>('A' + i));
      // The search resumes at the name just inserted, so it ends only because an id does not occur
      // in such a name. An empty id would match at every position and never end.
      for (std::size_t at = text.find(task_ids_[i]); at != std::string::npos; at = text.find(task_ids_[i], at)) {
        text.replace(at, task_ids_[i].size(), name);
      }
    }
    return text;
  }

  FixedClock clock_{*parse_rfc3339("2026-05-01T08:00:00.000Z")};
  // Takes clock_ in its constructor, so clock_ must be declared before it; members are also
  // destroyed in reverse order, which ends the override first.
  ScopedClockOverride clock_override_{clock_};
  testing::TempDir dir_;
  // Declared after dir_, so the connection is destroyed before the directory object that holds its
  // file.
  db::DbConnection db_;
  std::vector<std::string> task_ids_;
};

TEST_F(WorkflowGolden, PayloadsAuditDetailsAndOperationsSnapshot) {
  CreateWorkflowTaskInput restock;
  restock.task_type = WorkflowTaskType::kInventoryAdjust;
  restock.store_id = "s-mt";
  restock.idempotency_key = " restock-p1 ";
  // The Chinese text and the quoted word bring UTF-8 and escaped quotes into the compared bytes.
  restock.payload = json::Value::object({{"product_id", "p1"}, {"on_hand", 10}, {"note", "补货 \"急\""}});
  const std::string restock_id = created(insert_workflow_task(db_, restock));

  CreateWorkflowTaskInput address;
  address.task_type = WorkflowTaskType::kAddressChange;
  address.account_id = "a-mt1";
  address.payload = json::Value::object({{"delivery_status", "not_shipped"}, {"new_address", "上海市 1 号"}});
  created(insert_workflow_task(db_, address));

  IngestApprovalEventInput event;
  // Upper case and spaces here, while the account row of a-jd stores the platform as jd.
  event.platform = " JD ";
  event.external_id = "rx-9";
  event.kind = "prescription_review";
  event.account_id = "a-jd";
  event.payload = json::Value::object({{"approval_authority", "platform_channel_switch"}, {"patient", "李"}});
  created(store_approval_event(db_, event));
  created(store_approval_event(db_, event));  // the same event: a duplicate

  CreateWorkflowTaskInput refund;
  refund.task_type = WorkflowTaskType::kRefund;
  refund.payload = json::Value("整单退款");
  // The fifth call of created(), so this task is task-E, whatever id the duplicate event returned
  // before it.
  const std::string refund_id = created(insert_workflow_task(db_, refund));

  // Five calls of created() have moved the clock to 08:00:00.005, so the decisions fall at
  // 08:00:01.005 and the execution, 250 ms later, at 08:00:01.255.
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(decide_workflow_task(db_, restock_id, "APPROVED", std::string("店长"), std::nullopt));
  ASSERT_TRUE(decide_workflow_task(db_, refund_id, "REJECTED", std::nullopt, std::nullopt));
  clock_.advance(std::chrono::milliseconds(250));
  ASSERT_TRUE(execute_workflow_task_on(db_, restock_id));

  std::string out = "# payload_json and result_json by creation\n";
  // The rowid settles equal creation times, so the rows follow the order of insertion and not the
  // random ids.
  out += testing::dump_joined_rows(db_,
                                   "SELECT id, task_type, status, risk_level, payload_json, result_json FROM "
                                   "workflow_tasks ORDER BY created_at, rowid");
  out += "# audit events\n";
  out += testing::dump_joined_rows(db_,
                                   "SELECT action, entity_type, entity_id, detail_json, created_at FROM audit_events "
                                   "WHERE action NOT LIKE 'approval_policy.defaults%' ORDER BY id");
  out += "# operations snapshot\n";
  auto snapshot = operations::load_operations_snapshot(db_);
  ASSERT_TRUE(snapshot) << snapshot.error();
  out += operations::serialize_operations_snapshot(*snapshot) + "\n";
  // The names are put in once over the finished text, so a task has the same name in its row, its
  // audit events and the snapshot.
  expect_golden("workflow_snapshot.txt", with_task_names(out));
}

}  // namespace
}  // namespace lumora::approvals
