// The workflow side records on a real database file: repeated recordings keep
// one task row and add an event each, the inbox refuses a repeated platform
// message, and a processed message queues its platform reply only when asked.
#include "runtime/foundation_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/clock.h"
#include "common/hashing.h"
#include "common/time_text.h"
#include "support/db_probe.h"
#include "support/schema_database.h"

namespace lumora::runtime {
namespace {

using namespace std::chrono;
using lumora::testing::dump_joined_rows;

// 0.1234 s past the second: the offset form writes six fraction digits.
const TimePoint kStart = TimePoint(sys_days{year{2025} / 5 / 6} + 7h + 8min + 9s + 123400us);
// The expected text is written out by hand, not built with the formatter, so a change in the
// stored time format fails these tests. The 123400 microseconds appear as .123400, with the
// trailing zeros kept.
const std::string kStartText = "2025-05-06T07:08:09.123400+00:00";
// Exactly one second after kStart, which is what clock_.advance(1s) gives. A row showing this text
// was written by the later call of a test.
const std::string kLaterText = "2025-05-06T07:08:10.123400+00:00";

// Each test gets its own database and a clock that stands still until the test advances it, so
// created_at and updated_at can be compared as exact text.
class FoundationRecordsTest : public ::testing::Test {
 protected:
  db::DbConnection& db() { return database_.connection(); }

  // Columns are joined with '|', each row ends in a newline, and an SQL NULL prints as NULL, which
  // keeps it apart from an empty text.
  std::string rows(std::string_view sql) { return dump_joined_rows(db(), sql); }

  // Events of the task, oldest first, without their random ids.
  std::string events(std::string_view task_id) {
    // Random ids cannot be compared, so the last column checks their shape and prints 1 when it
    // holds: 6 characters of "event-" plus 32 lower-case hex digits make 38. substr counts from 1,
    // so position 7 is the first digit. Payload is the second sort key because events written at
    // the same clock time would otherwise have no fixed order.
    return dump_joined_rows(db(),
                            "SELECT event_type, message, payload_json, created_at, "
                            "length(id) = 38 AND id GLOB 'event-*' AND substr(id, 7) NOT GLOB '*[^0-9a-f]*' "
                            "FROM task_events WHERE task_id = ?1 ORDER BY created_at, payload_json",
                            {task_id});
  }

  // The message id is fixed, so every call describes the same task, task-customer-msg-1. Only the
  // source and the wish for a queued reply vary between tests.
  CustomerMessageTask message_task(std::string source, bool queue) {
    return CustomerMessageTask{.store_id = "store-1",
                               .account_id = "account-1",
                               .conversation_id = "conv-1",
                               .message_id = "msg-1",
                               .source = std::move(source),
                               .decision = "AUTO_SENT",
                               .queue_platform_reply = queue};
  }

  // Member order matters: the override refers to clock_, so the clock must be built before it and
  // destroyed after it. The database comes last and is therefore set up under the fixed clock.
  FixedClock clock_{kStart};
  ScopedClockOverride clock_override_{clock_};
  testing::SchemaDatabase database_;
};

// These texts are stored in tasks.task_type, so a changed spelling would no longer match rows
// already written.
TEST(TaskTypeText, NamesEveryTypeInDeclarationOrder) {
  EXPECT_EQ(task_type_text(FoundationTaskType::kCustomerMessage), "customer_message");
  EXPECT_EQ(task_type_text(FoundationTaskType::kCustomerReply), "customer_reply");
  EXPECT_EQ(task_type_text(FoundationTaskType::kApprovalTask), "approval_task");
  EXPECT_EQ(task_type_text(FoundationTaskType::kProductTask), "product_task");
  EXPECT_EQ(task_type_text(FoundationTaskType::kAiTask), "ai_task");
  EXPECT_EQ(task_type_text(FoundationTaskType::kSystemTask), "system_task");
}

// The second recording differs in store, account, type, source and payload, so any column it
// overwrote would show up in the row comparison.
TEST_F(FoundationRecordsTest, RecordingATaskAgainKeepsTheFirstRowAndAddsAnEventWithItsSource) {
  auto first = new_foundation_task("task-product-d1", "store-1", std::nullopt, FoundationTaskType::kProductTask,
                                   "listing_facts.identified", json::Value::object({{"draft_id", "d1"}}));
  ASSERT_TRUE(record_task(db(), first));
  // Moving the clock gives the second event a later time, which fixes the event order and would
  // expose a changed updated_at.
  clock_.advance(1s);
  auto second = new_foundation_task("task-product-d1", std::nullopt, "account-9", FoundationTaskType::kAiTask,
                                    "listing_draft.generated", json::Value::object({{"draft_id", "other"}}));
  ASSERT_TRUE(record_task(db(), second));

  // updated_at also stays at the first time: a repeated recording does not touch the row at all.
  EXPECT_EQ(rows("SELECT id, tenant_id, device_id, store_id, account_id, task_type, source, payload_json, status, "
                 "created_at, updated_at FROM tasks"),
            "task-product-d1|local|local-device|store-1|NULL|product_task|listing_facts.identified|"
            "{\"draft_id\":\"d1\"}|pending|" + kStartText + "|" + kStartText + "\n");
  // The task row keeps only the first source, so the source of the second call can be found only
  // in its event.
  EXPECT_EQ(events("task-product-d1"),
            "task.created|任务已进入 Foundation Layer 旁路记录|{\"source\":\"listing_facts.identified\"}|" +
                kStartText + "|1\n" +
                "task.created|任务已进入 Foundation Layer 旁路记录|{\"source\":\"listing_draft.generated\"}|" +
                kLaterText + "|1\n");
}

TEST_F(FoundationRecordsTest, EventsNeedTheirTaskAndKeepPayloadMembersInNameOrder) {
  // The database enforces the reference from task_events to tasks, and SQLite's own message
  // reaches the caller as the error value.
  auto orphan = append_task_event(db(), "task-missing", "x.y", "m", json::Value::object());
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");

  ASSERT_TRUE(insert_task(db(), new_foundation_task("task-1", std::nullopt, std::nullopt,
                                                    FoundationTaskType::kSystemTask, "test", json::Value::object())));
  // The members are passed as zeta, Alpha, alpha and must be stored as Alpha, alpha, zeta. Names
  // are compared case-sensitively with upper case first, and a null member is kept, not dropped.
  ASSERT_TRUE(append_task_event(db(), "task-1", "x.y", "说明",
                                json::Value::object({{"zeta", 1}, {"Alpha", nullptr}, {"alpha", "文本"}})));
  // insert_task alone writes no "task.created" event.
  EXPECT_EQ(events("task-1"), "x.y|说明|{\"Alpha\":null,\"alpha\":\"文本\",\"zeta\":1}|" + kStartText + "|1\n");
}

// The result has three outcomes: an error, true for a newly stored message, and false for one
// already there. A repeat is thus a normal answer and not a failure.
TEST_F(FoundationRecordsTest, InboxTakesAPlatformMessageOnce) {
  auto first = record_inbox_message(db(), "pdd", "key-1", "account-1", "你好");
  ASSERT_TRUE(first.has_value()) << first.error();
  // The dereference matters: testing the result itself would only show that no error occurred, not
  // that the message was new.
  EXPECT_TRUE(*first);
  clock_.advance(1s);
  // The text differs on purpose. Platform, key and account alone decide what counts as a repeat,
  // and the stored hash must remain that of the first text.
  auto repeated = record_inbox_message(db(), "pdd", "key-1", "account-1", "another text");
  ASSERT_TRUE(repeated.has_value()) << repeated.error();
  EXPECT_FALSE(*repeated);
  // The same key from another account is another message.
  EXPECT_EQ(record_inbox_message(db(), "pdd", "key-1", "account-2", "你好"), true);

  // payload_hash is the SHA-256 of the message text, so both accounts show the same hash. The row
  // of account-2 carries the later time because the clock had already moved.
  EXPECT_EQ(rows("SELECT platform, external_message_id, account_id, payload_hash, status, created_at, "
                 "length(id) = 38 AND id GLOB 'inbox-*' FROM inbox_messages ORDER BY account_id"),
            "pdd|key-1|account-1|" + sha256_hex("你好") + "|received|" + kStartText + "|1\n" +
                "pdd|key-1|account-2|" + sha256_hex("你好") + "|received|" + kLaterText + "|1\n");
}

TEST_F(FoundationRecordsTest, QueuedPlatformReplyWritesOnePendingCommand) {
  ASSERT_TRUE(record_customer_message_task(db(), message_task("platform_message", true)));
  clock_.advance(1s);
  // The command id is built from the task id, so the second call arrives at the same id,
  // outbox-task-customer-msg-1, and succeeds without adding a second command.
  ASSERT_TRUE(record_customer_message_task(db(), message_task("platform_message", true)));

  EXPECT_EQ(rows("SELECT id, store_id, account_id, task_type, source, payload_json, created_at FROM tasks"),
            "task-customer-msg-1|store-1|account-1|customer_message|platform_message|"
            "{\"conversation_id\":\"conv-1\",\"decision\":\"AUTO_SENT\",\"message_id\":\"msg-1\"}|" +
                kStartText + "\n");
  // The command payload leaves out the decision that the task payload holds. It names no platform
  // or adapter either, so platform_id is empty and the adapter is "simulated". Both times are
  // those of the first call.
  EXPECT_EQ(rows("SELECT id, task_id, command_type, payload_json, platform_id, adapter_name, status, retry_count, "
                 "created_at, updated_at FROM outbox_commands"),
            "outbox-task-customer-msg-1|task-customer-msg-1|platform_reply|"
            "{\"conversation_id\":\"conv-1\",\"message_id\":\"msg-1\"}||simulated|pending|0|" +
                kStartText + "|" + kStartText + "\n");
  // Both calls leave an event, even though the task and the command exist only once.
  EXPECT_EQ(rows("SELECT event_type || ' ' || payload_json FROM task_events ORDER BY created_at"),
            "task.created {\"source\":\"platform_message\"}\n"
            "task.created {\"source\":\"platform_message\"}\n");
}

TEST_F(FoundationRecordsTest, SimulatedMessageRecordsItsTaskWithoutACommand) {
  ASSERT_TRUE(record_customer_message_task(db(), message_task("simulation", false)));

  EXPECT_EQ(rows("SELECT id, source FROM tasks"), "task-customer-msg-1|simulation\n");
  // The count is needed because the call succeeds either way; only the table shows that no command
  // was queued.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM outbox_commands"), "0\n");
  EXPECT_EQ(events("task-customer-msg-1"),
            "task.created|任务已进入 Foundation Layer 旁路记录|{\"source\":\"simulation\"}|" + kStartText + "|1\n");
}

TEST_F(FoundationRecordsTest, CommandIsNotQueuedWhenItsTaskCannotBeWritten) {
  // The trigger makes every insert into tasks fail with a known message, so the test can tell this
  // failure from a later one, such as a foreign key error.
  database_.exec(
      "CREATE TRIGGER refuse_tasks BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'tasks refused'); END;");
  auto recorded = record_customer_message_task(db(), message_task("platform_message", true));
  ASSERT_FALSE(recorded.has_value());
  EXPECT_EQ(recorded.error(), "tasks refused");
  // Both counts must be zero: the failed task write ends the recording before an event or a
  // command is stored.
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM task_events) || ' ' || (SELECT COUNT(*) FROM outbox_commands)"),
            "0 0\n");
}

// Here the caller supplies the task id, while record_customer_message_task derives its id from the
// message id. The quotes inside the question check that the payload is escaped as JSON.
TEST_F(FoundationRecordsTest, EngineTaskCarriesTheQuestionAndPlanId) {
  ASSERT_TRUE(record_customer_engine_task(db(), CustomerEngineTask{.task_id = "task-reply-msg-1",
                                                                   .store_id = "store-1",
                                                                   .account_id = std::nullopt,
                                                                   .conversation_id = "conv-1",
                                                                   .message_id = "msg-1",
                                                                   .question = "这个\"多少钱\"",
                                                                   .decision = "HUMAN_QUEUE",
                                                                   .reply_plan_id = "reply-plan-msg-1"}));

  // The missing account becomes NULL in its column and does not appear in the payload. Each quote
  // in the question is stored as a backslash and a quote, hence the doubled escapes in the
  // expected literal.
  EXPECT_EQ(rows("SELECT id, store_id, account_id, task_type, source, payload_json, status FROM tasks"),
            "task-reply-msg-1|store-1|NULL|customer_reply|customer_engine|"
            "{\"conversation_id\":\"conv-1\",\"decision\":\"HUMAN_QUEUE\",\"message_id\":\"msg-1\","
            "\"question\":\"这个\\\"多少钱\\\"\",\"reply_plan_id\":\"reply-plan-msg-1\"}|pending\n");
  // The event holds the source alone; the question and the plan id are kept only in the task
  // payload.
  EXPECT_EQ(rows("SELECT payload_json FROM task_events"), "{\"source\":\"customer_engine\"}\n");
}

}  // namespace
}  // namespace lumora::runtime
