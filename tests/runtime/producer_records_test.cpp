// The side records of listings, platform approvals and creative steps on a
// real database file: one task row per business id, an event per recording,
// and a creative step's receipt that names no outbox command.
#include "runtime/foundation_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/clock.h"
#include "support/db_probe.h"
#include "support/schema_database.h"

namespace lumora::runtime {
namespace {

using namespace std::chrono;
using lumora::testing::dump_joined_rows;

// The time has whole seconds, and kStartText is the same instant in offset form without fraction
// digits. The two must change together, because the stored created_at is compared with the text.
const TimePoint kStart = TimePoint(sys_days{year{2025} / 5 / 6} + 7h + 8min + 9s);
const std::string kStartText = "2025-05-06T07:08:09+00:00";

// The clock members come before the database, so the time is already fixed when the schema
// database is built. Members are destroyed in reverse order, so the override ends before the clock
// it refers to goes away.
class ProducerRecordsTest : public ::testing::Test {
 protected:
  db::DbConnection& db() { return database_.connection(); }
  // Columns come back joined by '|' and each row ends in a newline. NULL is written as NULL and an
  // empty string as nothing, so the two stay apart in the expected texts.
  std::string rows(std::string_view sql) { return dump_joined_rows(db(), sql); }

  FixedClock clock_{kStart};
  ScopedClockOverride clock_override_{clock_};
  testing::SchemaDatabase database_;
};

// The task id comes from the draft id alone, d1 giving task-product-d1, so three calls meet on one
// row. That row keeps the source of the first call, while each call appends an event with its own
// source.
TEST_F(ProducerRecordsTest, ListingStepsShareTheDraftTaskAndEachAddAnEvent) {
  for (std::string_view source : {"listing_facts.identified", "listing_facts.corrected", "listing_draft.generated"}) {
    ASSERT_TRUE(record_listing_task(db(), "d1", std::string("store-1"), source));
  }
  EXPECT_EQ(rows("SELECT id, store_id, account_id, task_type, source, payload_json, status FROM tasks"),
            "task-product-d1|store-1|NULL|product_task|listing_facts.identified|{\"draft_id\":\"d1\"}|pending\n");
  // The clock stands still during the test, so a creation time could not order the events; rowid
  // gives the order of insertion.
  EXPECT_EQ(rows("SELECT event_type, payload_json FROM task_events ORDER BY rowid"),
            "task.created|{\"source\":\"listing_facts.identified\"}\n"
            "task.created|{\"source\":\"listing_facts.corrected\"}\n"
            "task.created|{\"source\":\"listing_draft.generated\"}\n");
}

// The same approval is recorded twice on purpose. The second call must succeed, leave the single
// task row as it is and still add its own event.
TEST_F(ProducerRecordsTest, PlatformApprovalTaskCarriesKindPlatformAndWorkflowTask) {
  ASSERT_TRUE(record_platform_approval_task(db(), "wf-1", "京东", std::string("store-1"), std::nullopt,
                                            "prescription_review"));
  ASSERT_TRUE(record_platform_approval_task(db(), "wf-1", "京东", std::string("store-1"), std::nullopt,
                                            "prescription_review"));
  // The whole result is compared, so a second task row would fail here as well as a wrong column.
  // The absent account is stored as NULL, not as an empty string.
  EXPECT_EQ(rows("SELECT id, tenant_id, device_id, store_id, account_id, task_type, source, payload_json, "
                 "created_at FROM tasks"),
            "task-approval-wf-1|local|local-device|store-1|NULL|approval_task|platform_approval|"
            "{\"kind\":\"prescription_review\",\"platform\":\"京东\",\"workflow_task_id\":\"wf-1\"}|" +
                kStartText + "\n");
  // MIN gives one value for the group, so the count and a payload fit in a single row.
  EXPECT_EQ(rows("SELECT COUNT(*), MIN(payload_json) FROM task_events"), "2|{\"source\":\"platform_approval\"}\n");
}

// The listing step runs first, so the creative steps find the draft's task already there. Each of
// them then adds one receipt and one event to it and must leave its source and payload alone.
TEST_F(ProducerRecordsTest, CreativeStepsWriteAReceiptAndAnEventOnTheDraftTask) {
  ASSERT_TRUE(record_listing_task(db(), "d1", std::string("store-1"), "listing_draft.generated"));
  auto sample = record_creative_execution(db(), CreativeExecution{.draft_id = "d1",
                                                                  .store_id = "store-1",
                                                                  .creative_task_id = "C1",
                                                                  .stage = "SAMPLE",
                                                                  .status = execution::ExecutionStatus::kExecuting,
                                                                  .message = "已批准创作方案，正在调用既有首图生成链路",
                                                                  .output_path = std::nullopt,
                                                                  .error_type = std::nullopt});
  ASSERT_TRUE(sample.has_value()) << sample.error();
  // The stage has capitals and a colon to show where it is changed: the command id takes it in
  // lower case as main:2, while the event payload keeps Main:2.
  auto image = record_creative_execution(db(), CreativeExecution{.draft_id = "d1",
                                                                 .store_id = "store-1",
                                                                 .creative_task_id = "C1",
                                                                 .stage = "Main:2",
                                                                 .status = execution::ExecutionStatus::kFailed,
                                                                 .message = "未通过",
                                                                 .output_path = "/images/2.png",
                                                                 .error_type = "QUALITY_ERROR"});
  ASSERT_TRUE(image.has_value()) << image.error();

  // The listing task written first keeps its source and payload; no new
  // "task.created" event.
  EXPECT_EQ(rows("SELECT source, payload_json FROM tasks"), "listing_draft.generated|{\"draft_id\":\"d1\"}\n");
  // The id comparison yields 1 for the row whose id was returned for the sample and 0 for the
  // other. The creative task id is stored as external_id and the output path as
  // platform_reference, which is NULL for the sample step without a path.
  EXPECT_EQ(rows("SELECT id = '" + *sample +
                 "', task_id, command_id, platform, account_id, platform_id, "
                 "adapter_name, executor, status, message, external_id, platform_reference FROM execution_receipts "
                 "ORDER BY rowid"),
            "1|task-product-d1|creative-command-c1-sample|local_listing_studio||local|legacy_listing_adapter|"
            "product_engine_v5.legacy_listing|EXECUTING|已批准创作方案，正在调用既有首图生成链路|C1|NULL\n"
            "0|task-product-d1|creative-command-c1-main:2|local_listing_studio||local|legacy_listing_adapter|"
            "product_engine_v5.legacy_listing|FAILED|未通过|C1|/images/2.png\n");
  // Created events are filtered out, leaving one event per step. The returned receipt ids are
  // spliced into the expected payloads, which ties each event to its own receipt; absent values
  // appear as JSON null, not as missing keys.
  EXPECT_EQ(rows("SELECT event_type, message, payload_json FROM task_events WHERE event_type != 'task.created' "
                 "ORDER BY rowid"),
            "product.execution_receipt|已批准创作方案，正在调用既有首图生成链路|{\"creative_task_id\":\"C1\","
            "\"error_type\":null,\"output_path\":null,\"receipt_id\":\"" +
                *sample +
                "\",\"stage\":\"SAMPLE\",\"status\":\"EXECUTING\"}\n"
                "product.execution_receipt|未通过|{\"creative_task_id\":\"C1\",\"error_type\":\"QUALITY_ERROR\","
                "\"output_path\":\"/images/2.png\",\"receipt_id\":\"" +
                *image + "\",\"stage\":\"Main:2\",\"status\":\"FAILED\"}\n");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(sample->rfind("receipt-product-", 0), 0u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM outbox_commands"), "0\n");
}

// No listing step comes first here, so the creative step has to create the task itself. The row
// then takes the creative step's own source and a payload with its task id, draft and stage.
TEST_F(ProducerRecordsTest, ACreativeStepOnItsOwnWritesTheTaskWithoutCreatedEvent) {
  ASSERT_TRUE(record_creative_execution(db(), CreativeExecution{.draft_id = "d2",
                                                                .store_id = std::nullopt,
                                                                .creative_task_id = "c2",
                                                                .stage = "REMAINING",
                                                                .status = execution::ExecutionStatus::kExecuting,
                                                                .message = "m",
                                                                .output_path = std::nullopt,
                                                                .error_type = std::nullopt}));
  EXPECT_EQ(rows("SELECT id, store_id, source, payload_json FROM tasks"),
            "task-product-d2|NULL|product_engine_v5|"
            "{\"creative_task_id\":\"c2\",\"draft_id\":\"d2\",\"stage\":\"REMAINING\"}\n");
  // The receipt event is the only one, so a task created on this path is not announced by a
  // task.created event.
  EXPECT_EQ(rows("SELECT event_type FROM task_events"), "product.execution_receipt\n");
}

}  // namespace
}  // namespace lumora::runtime
