/*
 * Checks how recorded model calls become usage reports in the cloud queue. Tests insert call rows
 * into the home's database, run sync_usage_records, then read back the queue and the position
 * stored in the identity, a time together with a call id. That position links one run to the next:
 * it says where reading resumes, so it may pass a call only once the call is queued. Ties in time,
 * a full queue, late rows, a missing row and overlapping runs each put that rule under strain.
 */
#include "cloud_client/usage_sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <set>
#include <string>
#include <vector>

#include "ai_gateway/call_records.h"
#include "cloud_client/report_queue.h"
#include "cloud_sync_home.h"
#include "common/json/json.h"

namespace lumora::cloud_client {
namespace {

namespace fs = std::filesystem;

// Adds call rows and queue reading to the shared home. The customer id set here shows up in the
// report keys, as in "local:C7:call-1".
class UsageSyncTest : public CloudSyncHomeTest {
 protected:
  void SetUp() override {
    CloudSyncHomeTest::SetUp();
    set_customer_id("C7");
  }

  // Inserts one call, by default a successful one. A failed ASSERT in here leaves just this
  // helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void add_call(const std::string& id, const std::string& created_at, std::string status = "success",
                std::string operation = "customer_incoming") {
    ai_gateway::ModelCallRecord record;
    record.id = id;
    record.request_id = "req-" + id;
    record.provider = "openai";
    record.model = "gpt-x";
    record.operation = std::move(operation);
    record.status = std::move(status);
    // A failed call needs an error kind, which the report carries as its errorReason.
    if (record.status == "failed") record.error_kind = "timeout";
    record.prompt_tokens = 10;
    record.completion_tokens = 5;
    record.total_tokens = 15;
    record.created_at = created_at;
    auto inserted = ai_gateway::insert_model_call_record(connection_, record);
    ASSERT_TRUE(inserted) << inserted.error();
  }

  // Keys in queue order. If the queue cannot be read, the failure is recorded and the list is
  // empty, so the test goes on without touching a missing value.
  std::vector<std::string> queued_keys() {
    auto queue = read_cloud_queue(state());
    EXPECT_TRUE(queue) << queue.error();
    std::vector<std::string> keys;
    for (const auto& entry : queue.value_or(std::vector<CloudQueueEntry>{})) keys.push_back(entry.idempotency_key);
    return keys;
  }

  // Loads the stored identity for each run, so a run starts from the position the previous one
  // saved.
  UsageSyncOutcome sync() {
    CloudIdentity current = identity();
    auto outcome = sync_usage_records(state(), current);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome.value_or(UsageSyncOutcome{});
  }

  // Second 249 becomes 08:04:09. The zero padding makes text order equal time order; it holds for
  // seconds below 3600.
  static std::string time_of(int second) { return fmt::format("2026-12-18T08:{:02}:{:02}Z", second / 60, second % 60); }
};

TEST_F(UsageSyncTest, CallsTiedAcrossTheBatchEdgeAreEachQueuedOnceOverThreeRuns) {
  // 250 calls; the 91st to the 110th share one time, so the first batch of
  // 100 ends inside the tie.
  std::vector<std::string> expected;
  for (int index = 0; index < 250; ++index) {
    // Indexes 0 to 89 get a second each, 90 to 109 share second 90, and from 110 on each has its
    // own again. The first batch ends at index 99, with ten tied calls on either side, so a
    // position made of the time alone would lose or repeat some.
    const int second = index < 90 ? index : (index < 110 ? 90 : index);
    const std::string id = fmt::format("call-{:03}", index);
    ASSERT_NO_FATAL_FAILURE(add_call(id, time_of(second)));
    expected.push_back("local:C7:" + id);
  }

  std::vector<std::size_t> read_per_run;
  // The fourth run shows that the position reached the end: 100 + 100 + 50 covers all 250 calls.
  for (int run = 0; run < 4; ++run) read_per_run.push_back(sync().read);

  EXPECT_EQ(read_per_run, (std::vector<std::size_t>{100, 100, 50, 0}));
  // Comparing the full ordered list catches a skipped, repeated or misplaced call, which a count
  // could miss.
  EXPECT_EQ(queued_keys(), expected);
  EXPECT_EQ(identity().last_usage_sync_at, time_of(249));
  EXPECT_EQ(identity().last_usage_sync_id, "call-249");
}

TEST_F(UsageSyncTest, EachReportCarriesItsCallsOwnOutcome) {
  ASSERT_NO_FATAL_FAILURE(add_call("ok-1", time_of(1)));
  ASSERT_NO_FATAL_FAILURE(add_call("bad-1", time_of(2), "failed", "auto_approval_review"));
  // Written straight into the table to put a negative count in the row; the report must show it as
  // 0.
  exec("UPDATE ai_model_call_records SET prompt_tokens = -5 WHERE id = 'bad-1'");
  sync();

  auto queue = read_cloud_queue(state());
  ASSERT_TRUE(queue) << queue.error();
  ASSERT_EQ(queue->size(), 2u);
  const CloudIdentity self = identity();
  EXPECT_EQ((*queue)[0].kind, "usage");
  // The whole payload is compared, so an added or renamed field shows up here. A successful call
  // has no errorReason, and "customer_incoming" is reported as "customer_service".
  EXPECT_EQ(json::to_text((*queue)[0].payload),
            fmt::format(R"({{"clientId":"{}","completionTokens":5,"cost":0,"customerCode":"C-001",)"
                        R"("customerId":"C7","feature":"customer_service","idempotencyKey":"local:C7:ok-1",)"
                        R"("model":"gpt-x","promptTokens":10,"provider":"openai","status":"success",)"
                        R"("timestamp":"{}","totalTokens":15,"usageRecordId":"local:C7:ok-1"}})",
                        self.client_id, time_of(1)));
  // The later call comes second in the queue, and its "auto_approval_review" is reported as
  // "auto_approval".
  const json::Value& failed = (*queue)[1].payload;
  EXPECT_EQ(failed.find("status")->as_string(), "failed");
  EXPECT_EQ(failed.find("errorReason")->as_string(), "timeout");
  EXPECT_EQ(failed.find("feature")->as_string(), "auto_approval");
  EXPECT_EQ(failed.find("promptTokens")->as_unsigned(), 0u);
}

TEST_F(UsageSyncTest, AFullQueueHoldsThePositionBeforeTheFirstCallItCouldNotTake) {
  std::vector<CloudQueueEntry> waiting;
  // 1995 waiting entries leave room for 5 of the 10 calls, as the queue stops at 2000.
  for (int index = 0; index < 1995; ++index) {
    waiting.push_back(new_cloud_queue_entry("error", fmt::format("error:x:{}", index), json::Value::object()));
  }
  ASSERT_TRUE(write_cloud_queue(state(), waiting));
  for (int index = 0; index < 10; ++index) ASSERT_NO_FATAL_FAILURE(add_call(fmt::format("call-{}", index), time_of(index)));

  const UsageSyncOutcome first = sync();
  EXPECT_EQ(first.queued, 5u);
  EXPECT_TRUE(first.queue_full);
  // call-4 is the last one taken. A position at call-9 would drop call-5 to call-9 for good.
  EXPECT_EQ(identity().last_usage_sync_id, "call-4");

  // A flush made room: the next run goes on from the first call left out.
  waiting.resize(10);
  // This replaces the whole queue, so the five usage entries of the first run go too: 10 entries
  // plus the 5 new ones make the 15 below.
  ASSERT_TRUE(write_cloud_queue(state(), waiting));
  const UsageSyncOutcome second = sync();
  EXPECT_EQ(second.queued, 5u);
  EXPECT_FALSE(second.queue_full);
  const std::vector<std::string> keys = queued_keys();
  EXPECT_EQ(keys.front(), "error:x:0");
  EXPECT_EQ(keys.back(), "local:C7:call-9");
  EXPECT_EQ(keys.size(), 15u);
}

TEST_F(UsageSyncTest, RunsThatCannotQueueOrHaveNothingToDoLeaveThePositionAndTheFiles) {
  ASSERT_NO_FATAL_FAILURE(add_call("call-1", time_of(1)));
  const fs::path queue_file = cloud_queue_path(state().paths());

  // Without a customer id nothing is read.
  set_customer_id(std::nullopt);
  CloudIdentity without = identity();
  auto skipped = sync_usage_records(state(), without);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->read, 0u);
  EXPECT_FALSE(fs::exists(queue_file));

  // A queue that cannot be read: the error, and the position stays.
  set_customer_id("C7");
  // A folder at the queue file's path makes reading fail whatever permissions the test runs with.
  fs::create_directories(queue_file);
  CloudIdentity blocked = identity();
  EXPECT_FALSE(sync_usage_records(state(), blocked));
  // The position must not move on an error, or call-1 would never be reported.
  EXPECT_EQ(identity().last_usage_sync_at, std::nullopt);
  // Removes the empty folder so that the next run can write its file there.
  fs::remove(queue_file);

  // Nothing after the position: no queue file, the identity not rewritten.
  sync();
  const std::string updated_at = identity().updated_at;
  // With the file gone, a needless write by the next run would show as a new file.
  fs::remove(queue_file);
  EXPECT_EQ(sync().read, 0u);
  EXPECT_FALSE(fs::exists(queue_file));
  // An unchanged update time shows that the identity was not saved again.
  EXPECT_EQ(identity().updated_at, updated_at);
}

TEST_F(UsageSyncTest, ACallWrittenAfterARunIsQueuedWhateverTimeItCarries) {
  // A connection test stamps its call with the moment it began, so a call
  // that landed meanwhile is reported first; and two calls of one moment
  // are written in any order of their ids.
  struct Case {
    const char* name;
    int late_second;
    const char* late_id;
  };
  const Case cases[] = {
      {"an earlier time", 5, "late-z"},
      {"the same time, a smaller id", 10, "call-0"},
  };
  for (const Case& late : cases) {
    SCOPED_TRACE(late.name);
    // Both cases use one home, so the calls, the position and the queue are all reset; what one
    // round leaves would change what the next one reads.
    exec("DELETE FROM ai_model_call_records");
    ASSERT_TRUE(change_cloud_identity(state(), [](std::optional<CloudIdentity>& stored) -> Status {
      stored->last_usage_sync_at.reset();
      stored->last_usage_sync_id.reset();
      return {};
    }));
    ASSERT_TRUE(write_cloud_queue(state(), {}));
    // call-m at second 10 becomes the stored position that the late call has to get past.
    ASSERT_NO_FATAL_FAILURE(add_call("call-m", time_of(10)));
    sync();
    // Second 5 lies before the position, and "call-0" sorts before "call-m" at the same second.
    // Reading on by time and id alone would pass over both.
    ASSERT_NO_FATAL_FAILURE(add_call(late.late_id, time_of(late.late_second)));
    ASSERT_NO_FATAL_FAILURE(add_call("call-n", time_of(12)));

    EXPECT_EQ(sync().read, 2u);
    EXPECT_EQ(queued_keys(), (std::vector<std::string>{"local:C7:call-m", std::string("local:C7:") + late.late_id,
                                                      "local:C7:call-n"}));
    // A late call must not come back either: once queued, it counts as read although its time lies
    // before the position.
    EXPECT_EQ(sync().read, 0u);
  }
}

TEST_F(UsageSyncTest, APositionWhoseCallIsGoneGoesOnFromItsTime) {
  // The database was put back from a copy older than the position.
  ASSERT_TRUE(change_cloud_identity(state(), [&](std::optional<CloudIdentity>& stored) -> Status {
    // The id names no row, so the run cannot place it among the calls and has just the time,
    // second 5, to go by.
    stored->last_usage_sync_at = time_of(5);
    stored->last_usage_sync_id = "call-gone";
    return {};
  }));
  ASSERT_NO_FATAL_FAILURE(add_call("call-7", time_of(7)));
  // Written after call-7 but timed before second 5, so it is left out: with the position's row
  // gone, the time decides and not the order of writing.
  ASSERT_NO_FATAL_FAILURE(add_call("call-3", time_of(3)));
  ASSERT_NO_FATAL_FAILURE(add_call("call-8", time_of(8)));

  EXPECT_EQ(sync().read, 2u);
  EXPECT_EQ(queued_keys(), (std::vector<std::string>{"local:C7:call-7", "local:C7:call-8"}));
  EXPECT_EQ(identity().last_usage_sync_id, "call-8");
  EXPECT_EQ(sync().read, 0u);
}

TEST_F(UsageSyncTest, AnOverlappingRunNeverMovesThePositionBack) {
  for (int index = 0; index < 3; ++index) ASSERT_NO_FATAL_FAILURE(add_call(fmt::format("call-{}", index), time_of(index)));
  // Taken before the first run, so this copy holds no position and a run that starts from it reads
  // all three calls again.
  const CloudIdentity before = identity();
  sync();  // another pass got to call-2

  CloudIdentity stale = before;
  auto outcome = sync_usage_records(state(), stale);
  ASSERT_TRUE(outcome) << outcome.error();
  // The stored position stays at call-2 although the run began from an older one.
  EXPECT_EQ(identity().last_usage_sync_id, "call-2");
  // The caller's copy is brought up to the stored position, so its next run does not start from
  // the beginning again.
  EXPECT_EQ(stale.last_usage_sync_id, "call-2");
  // Three and not six: calls read a second time add no second entry to the queue.
  EXPECT_EQ(queued_keys().size(), 3u);
}

}  // namespace
}  // namespace lumora::cloud_client
