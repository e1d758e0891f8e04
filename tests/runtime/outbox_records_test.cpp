// Outbox commands and execution receipts: what the builders take from a
// command's payload, the guarded status move, and the rows the writers store.
#include "execution/outbox_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/clock.h"
#include "common/json/json.h"
#include "support/db_probe.h"
#include "support/schema_database.h"

namespace lumora::execution {
namespace {

using namespace std::chrono;
using lumora::testing::dump_joined_rows;

const TimePoint kStart = TimePoint(sys_days{year{2025} / 5 / 6} + 7h + 8min + 9s + 123400us);
const std::string kStartText = "2025-05-06T07:08:09.123400+00:00";

// Each test starts with a fresh database, a fixed clock and one task, t1, for commands, receipts
// and logs to refer to.
class OutboxRecordsTest : public ::testing::Test {
 protected:
  OutboxRecordsTest() {
    // Members are built before the constructor body runs, so the database is ready here. The 'x'
    // times are placeholders that no test reads.
    database_.exec("INSERT INTO tasks (id, tenant_id, device_id, task_type, source, created_at, updated_at) "
                   "VALUES ('t1', 'local', 'local-device', 'customer_message', 'test', 'x', 'x')");
  }
  db::DbConnection& db() { return database_.connection(); }
  std::string rows(std::string_view sql) { return dump_joined_rows(db(), sql); }

  // The clock is declared before the override that refers to it, so it also outlives it when the
  // members are destroyed in reverse order.
  FixedClock clock_{kStart};
  ScopedClockOverride clock_override_{clock_};
  testing::SchemaDatabase database_;
};

TEST(NewOutboxCommand, PlatformAndAdapterComeFromPayloadTexts) {
  struct Case {
    std::string_view payload;
    std::string platform_id;
    std::string adapter_name;
  };
  // platform_id is looked up before platform. An adapter_name that is present but empty stays
  // empty; "simulated" is used only when the member is absent or no text, as with the number 7.
  const Case cases[] = {
      {R"({"platform":"美团","adapter_name":""})", "美团", ""},
      {"{}", "", "simulated"},
      {R"({"platform_id":"jd","platform":"pdd","adapter_name":"jd"})", "jd", "jd"},
      // The first member found decides, also when it is no text.
      {R"({"platform_id":5,"platform":"pdd"})", "", "simulated"},
      {R"({"platform":null,"adapter_name":7})", "", "simulated"},
  };
  for (const Case& test : cases) {
    // Adds the payload to a failure message, since all cases share the same expectation lines.
    SCOPED_TRACE(test.payload);
    auto command = new_outbox_command("c1", "t1", "platform_reply", json::parse(test.payload).value());
    EXPECT_EQ(command.platform_id, test.platform_id);
    EXPECT_EQ(command.adapter_name, test.adapter_name);
    EXPECT_EQ(command.status, "pending");
    EXPECT_EQ(command.retry_count, 0);
  }
}

TEST(ReceiptForCommand, IdsAndPlatformComeFromTheCommand) {
  struct Case {
    std::string platform_id;
    std::string_view payload;
    std::string expected;  // platform|account_id|platform_id|external_id
  };
  // The platform comes from the payload, while platform_id prefers the command's own value and
  // falls back to the payload: the first case yields jd for both, the second 美团 and meituan.
  // external_id goes before message_id, and workflow_task_id serves when neither is present. A
  // payload that is no object gives empty texts and no external id.
  const Case cases[] = {
      {"", R"({"platform":"jd","account_id":"a1","message_id":"m1"})", "jd|a1|jd|m1"},
      {"meituan", R"({"platform":"美团","external_id":"e1","message_id":"m1"})", "美团||meituan|e1"},
      // A present external_id that is no text gives none; later names are not tried.
      {"", R"({"external_id":42,"message_id":"m1"})", "|||NULL"},
      {"", R"({"workflow_task_id":"w1","account_id":3})", "|||w1"},
      {"", "null", "|||NULL"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.payload);
    // The command is filled by hand and not by new_outbox_command, so its platform_id can disagree
    // with its payload.
    OutboxCommand command;
    command.id = "c1";
    command.task_id = "t1";
    command.platform_id = test.platform_id;
    command.adapter_name = "adapter-x";
    command.payload = json::parse(test.payload).value();
    auto receipt = receipt_for_command("r1", command, "worker", ExecutionStatus::kExecuting, "m");
    // value_or makes a missing external id visible as NULL, so it cannot be mistaken for an empty
    // one.
    EXPECT_EQ(receipt.platform + "|" + receipt.account_id + "|" + receipt.platform_id + "|" +
                  receipt.external_id.value_or("NULL"),
              test.expected);
    EXPECT_EQ(receipt.task_id + "|" + receipt.command_id + "|" + receipt.adapter_name, "t1|c1|adapter-x");
    EXPECT_FALSE(receipt.platform_reference.has_value());
  }
}

TEST(ExecutionStatusText, UpperCaseInDeclarationOrder) {
  std::string texts;
  // The loop relies on the values running from 0 without gaps up to kPaused. A status added after
  // kPaused is checked only once this bound is moved.
  for (int i = 0; i <= static_cast<int>(ExecutionStatus::kPaused); ++i) {
    texts += std::string(execution_status_text(static_cast<ExecutionStatus>(i))) + " ";
  }
  EXPECT_EQ(texts, "READY LOGIN_REQUIRED RUNNING EXECUTING CONFIRMED UNKNOWN FAILED BLOCKED PAUSED ");
}

TEST_F(OutboxRecordsTest, WritersStoreTheRecordsAsBuilt) {
  auto command = new_outbox_command("c1", "t1", "platform_reply",
                                    json::Value::object({{"message_id", "m1"}, {"conversation_id", "v1"}}));
  ASSERT_TRUE(insert_outbox_command(db(), command));
  // An id already in the table is no error: the call succeeds and the first row keeps its type and
  // payload.
  ASSERT_TRUE(insert_outbox_command(db(), new_outbox_command("c1", "t1", "other", json::Value::object())));
  EXPECT_EQ(rows("SELECT id, task_id, command_type, payload_json, platform_id, adapter_name, status, retry_count, "
                 "created_at, updated_at FROM outbox_commands"),
            "c1|t1|platform_reply|{\"conversation_id\":\"v1\",\"message_id\":\"m1\"}||simulated|pending|0|" +
                kStartText + "|" + kStartText + "\n");

  // This receipt belongs to a task without a command, so command_id and the platform columns hold
  // empty text, while the missing external_id is NULL.
  ASSERT_TRUE(insert_execution_receipt(
      db(), receipt_for_task("r1", "t1", "someone", ExecutionStatus::kConfirmed, "完成", "/tmp/a.png")));
  // The external id m1 in the expected row is taken from the message_id in the command's payload.
  ASSERT_TRUE(insert_execution_receipt(
      db(), receipt_for_command("r2", command, "worker", ExecutionStatus::kExecuting, "执行")));
  EXPECT_EQ(rows("SELECT id, task_id, command_id, platform, account_id, platform_id, adapter_name, executor, status, "
                 "message, external_id, platform_reference, created_at FROM execution_receipts ORDER BY id"),
            "r1|t1|||||simulated|someone|CONFIRMED|完成|NULL|/tmp/a.png|" + kStartText + "\n" +
                "r2|t1|c1||||simulated|worker|EXECUTING|执行|m1|NULL|" + kStartText + "\n");

  // The id check expects 46 characters: 14 for "execution-log-" and 32 after it.
  ASSERT_TRUE(insert_outbox_execution_log(db(), "c1", "t1", "worker", "CLAIMED", "占用"));
  EXPECT_EQ(rows("SELECT command_id, task_id, owner, status, message, created_at, length(id) = 46 "
                 "AND id GLOB 'execution-log-*' FROM outbox_execution_logs"),
            "c1|t1|worker|CLAIMED|占用|" + kStartText + "|1\n");
  // Task t1 exists, so only the unknown command can cause this foreign key error.
  auto orphan = insert_outbox_execution_log(db(), "c-missing", "t1", "worker", "CLAIMED", "");
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
}

TEST_F(OutboxRecordsTest, StatusMovesAreGuardedByTheCurrentStatusInAnyCase) {
  database_.exec("INSERT INTO outbox_commands (id, task_id, command_type, status, created_at, updated_at) "
                 "VALUES ('c1', 't1', 'platform_reply', 'pending', 'x', 'x')");
  // The last argument is the status the command must still have; "PENDING" matches the stored
  // 'pending'. On success the given time becomes updated_at.
  EXPECT_EQ(transition_outbox_status(db(), "c1", "claimed", "t-1", "PENDING"), true);
  // The command is claimed by now, so the guard fails. The answer is false and not an error, the
  // same as for an unknown id, so callers cannot tell the two apart.
  EXPECT_EQ(transition_outbox_status(db(), "c1", "claimed", "t-2", "pending"), false);
  EXPECT_EQ(transition_outbox_status(db(), "c-missing", "claimed", "t-2", "pending"), false);
  EXPECT_EQ(rows("SELECT status, updated_at FROM outbox_commands"), "claimed|t-1\n");

  // A take-over needs the command still claimed with the time its taker read.
  EXPECT_EQ(reclaim_outbox_command(db(), "c1", "t-0", "t-3"), false);
  // The time matches, so the command stays claimed but its updated_at becomes t-3. That is why the
  // next taker, still holding t-1, is refused: of two takers that read the same time, only one
  // wins.
  EXPECT_EQ(reclaim_outbox_command(db(), "c1", "t-1", "t-3"), true);
  EXPECT_EQ(reclaim_outbox_command(db(), "c1", "t-1", "t-4"), false);
  EXPECT_EQ(transition_outbox_status(db(), "c1", "executing", "t-5", "claimed"), true);
  // The time t-5 is the current one, so the refusal comes from the status alone: an executing
  // command cannot be taken over.
  EXPECT_EQ(reclaim_outbox_command(db(), "c1", "t-5", "t-6"), false);
  EXPECT_EQ(rows("SELECT status, updated_at FROM outbox_commands"), "executing|t-5\n");
}

}  // namespace
}  // namespace lumora::execution
