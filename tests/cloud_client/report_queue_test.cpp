/*
 * Checks the offline queue of reports: its file format, its limits, and how a flush drains it.
 * Most tests put entries into the queue file, set a fake cloud service to answer in some way, run
 * the flush and then read back both what the service received and what is still queued. The queue
 * file is the state shared by appending, flushing and reading, so the later tests let threads, a
 * second process and a killed process work on it. A home has to be configured with the service's
 * address before a flush sends anything; without that the flush succeeds and leaves the file
 * alone.
 */
#include "cloud_client/report_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud_home.h"
#include "common/clock.h"
#include "common/json/json.h"
#include "common/json/text_reader.h"
#include "common/time_text.h"
#include "fakes/fake_cloud_server.h"
#include "fakes/refusing_port.h"
#include "platform/file_lock.h"
#include "support/cloud_retry_pauses.h"
#include "support/run_process.h"
#include "support/stopped_invoke.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using cloud_client::CloudQueueEntry;
using testing::FakeAnswer;

// The payload repeats the key as idempotencyKey, so a body that the fake service received can be
// traced back to its entry. The key is used twice here and is therefore copied, not moved.
CloudQueueEntry entry(std::string kind, std::string key, std::uint32_t attempts = 0) {
  auto made = cloud_client::new_cloud_queue_entry(std::move(kind), key, json::Value::object({{"idempotencyKey", key}}));
  made.attempts = attempts;
  return made;
}

// Keeps the order of the entries, since the tests compare it as well as the keys themselves.
std::vector<std::string> keys(const std::vector<CloudQueueEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.idempotency_key);
  return out;
}

// Gives each test a home of its own and a clock that stands still, so queued_at can be compared as
// exact text.
class ReportQueueTest : public ::testing::Test {
 protected:
  // Reads through the real reader. A failed read is recorded as a test failure and yields an empty
  // list, so the calling test runs on.
  std::vector<CloudQueueEntry> queue() {
    auto read = cloud_client::read_cloud_queue(home_.state());
    EXPECT_TRUE(read) << read.error();
    return read.value_or(std::vector<CloudQueueEntry>{});
  }

  // Replaces whatever the queue held. The assertion returns from this helper alone: a test goes on
  // after a failed seed, though it is marked as failed.
  void seed(const std::vector<CloudQueueEntry>& entries) {
    ASSERT_TRUE(cloud_client::write_cloud_queue(home_.state(), entries));
  }

  // Collects the waits the client asks for between its tries, so that a test can count them.
  testing::RecordedPauses pauses_;
  Status flush() { return cloud_client::cloud_client_flush_queue(home_.state(), pauses_.pause()); }

  testing::CloudHome home_;
  // The override below refers to this clock, so the clock must be declared first: members are
  // destroyed in reverse order, and the override is then gone before the clock.
  FixedClock clock_{parse_rfc3339("2026-12-18T08:00:00.250Z").value()};
  ScopedClockOverride clock_override_{clock_};
};

// Fixes the exact bytes of a line. The payload is given with z before a and comes out sorted, the
// Chinese text is not escaped, and the line ends with a newline.
TEST_F(ReportQueueTest, LinesAreCompactWithTheirKeysInOrderAndTextAsItIs) {
  auto first = cloud_client::new_cloud_queue_entry("error", "error:c:1",
                                                   json::parse(R"({"z":"异常","a":[1,null]})").value());
  EXPECT_EQ(cloud_client::enqueue_cloud_report(home_.state(), first)->queue_length, 1u);

  EXPECT_EQ(home_.queue_text(),
            R"({"kind":"error","idempotency_key":"error:c:1","payload":{"a":[1,null],"z":"异常"},)"
            R"("attempts":0,"queued_at":"2026-12-18T08:00:00.250+00:00"})" "\n");
  EXPECT_EQ(queue(), std::vector<CloudQueueEntry>{first});
}

// A damaged line costs only itself. Here c has no attempts, d has -1, e has 1.5, f has a number as
// its kind, and then come an array and bytes that are not UTF-8. The entry b survives its
// surrounding spaces, a null payload, an unknown member and the missing final newline.
TEST_F(ReportQueueTest, ReadingSkipsWhatDoesNotDecodeAndKeepsTheFirstOfEachKey) {
  const std::string good_a = R"({"kind":"usage","idempotency_key":"a","payload":{},"attempts":1,"queued_at":"t"})";
  const std::string good_b = R"(  {"kind":"x","idempotency_key":"b","payload":null,"attempts":0,"queued_at":"t","more":1} )";
  testing::write_text_file(cloud_client::cloud_queue_path(home_.paths()),
                           good_a + "\n\nnot json\n" +
                               R"({"kind":"usage","idempotency_key":"c","payload":{},"queued_at":"t"})" "\n" +
                               R"({"kind":"usage","idempotency_key":"d","payload":{},"attempts":-1,"queued_at":"t"})" "\n" +
                               R"({"kind":"usage","idempotency_key":"e","payload":{},"attempts":1.5,"queued_at":"t"})" "\n" +
                               R"({"kind":7,"idempotency_key":"f","payload":{},"attempts":0,"queued_at":"t"})" "\n" +
                               "[1,2]\n\xff\xfe\n" +
                               R"({"kind":"error","idempotency_key":"a","payload":{},"attempts":3,"queued_at":"u"})" "\n" +
                               good_b);

  EXPECT_EQ(keys(queue()), (std::vector<std::string>{"a", "b"}));
  // Attempts of 1 show that the first line with key a won; the later one has 3.
  EXPECT_EQ(queue().front().attempts, 1u);

  // A key already queued adds nothing; a new one rewrites the file clean.
  EXPECT_EQ(cloud_client::enqueue_cloud_report(home_.state(), entry("usage", "a"))->queue_length, 2u);
  EXPECT_EQ(cloud_client::enqueue_cloud_report(home_.state(), entry("usage", "g"))->queue_length, 3u);
  const std::string text = home_.queue_text();
  // Three newlines for a, b and g: the bad lines are gone, and b, which had ended the file without
  // a newline, now has one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(keys(queue()), (std::vector<std::string>{"a", "b", "g"}));
}

// The limit applies to reading and to appending, and in both cases the oldest entries stay.
TEST_F(ReportQueueTest, TheQueueHoldsAtMostTwoThousandEntries) {
  std::vector<CloudQueueEntry> many;
  for (int i = 0; i < 2500; ++i) many.push_back(entry("usage", "k" + std::to_string(i)));
  std::string text;
  for (const auto& e : many) text += json::to_text(e) + "\n";
  // The lines are written by hand, so the file really holds 2500 entries and the reader has to
  // stop by itself after k0 to k1999.
  testing::write_text_file(cloud_client::cloud_queue_path(home_.paths()), text);
  EXPECT_EQ(queue().size(), 2000u);
  EXPECT_EQ(queue().back().idempotency_key, "k1999");

  // A full queue is not an error: the call succeeds, and a held count of 0 tells the caller that
  // the new entry was not taken.
  const auto full = cloud_client::enqueue_cloud_report(home_.state(), entry("usage", "new"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->queue_length, 2000u);
  EXPECT_EQ(full->held, 0u);
  EXPECT_EQ(queue().back().idempotency_key, "k1999");

  // Several at once: those that fit, and those queued before, are held; the
  // first that finds the queue full ends what counts as held.
  seed({many.begin(), many.begin() + 1998});
  // From 1998 entries: k5 is queued already (held 1), n1 makes 1999 (held 2), n2 makes 2000 (held
  // 3), and n3 finds no room. Counting stops there, so k6 is not counted although it is in the
  // queue. Held is thus the length of the accepted front part of the list.
  auto outcome = cloud_client::enqueue_cloud_reports(
      home_.state(), {entry("usage", "k5"), entry("usage", "n1"), entry("usage", "n2"), entry("usage", "n3"),
                      entry("usage", "k6")});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->queue_length, 2000u);
  EXPECT_EQ(outcome->held, 3u);
}

// The path follows from the exact kind: "usage" goes to the usage path, while "Usage" and "other"
// go with "error" to the error path, which makes three posts there. The service has a base path of
// its own, which must stay in front of both.
TEST_F(ReportQueueTest, TheFlushDeliversInOrderToThePathOfEachKindAndDeletesAnEmptiedQueue) {
  testing::FakeCloudServer cloud("/api");
  home_.configure(cloud.base_url(), "cust-1", "tok-flush-0001");
  cloud.require_token("tok-flush-0001");
  seed({entry("usage", "u1"), entry("error", "e1"), entry("Usage", "u2"), entry("other", "o1")});

  ASSERT_TRUE(flush());

  EXPECT_EQ(cloud.attempts("/usage/report"), 1u);
  EXPECT_EQ(cloud.attempts("/client/report-error"), 3u);
  EXPECT_EQ(cloud.bodies("/usage/report").front(), json::Value::object({{"idempotencyKey", "u1"}}));
  EXPECT_FALSE(std::filesystem::exists(cloud_client::cloud_queue_path(home_.paths())));
  auto status = cloud_client::cloud_client_status(home_.state()).value();
  EXPECT_EQ(status.connection_state, "connected");
  EXPECT_EQ(status.queued_count, 0u);
}

// Runs one flush per case over three entries. The first is an error and the others are usage, so
// the answer set on the error path meets the first entry alone.
TEST_F(ReportQueueTest, EachFailureDecidesWhetherItsEntryStaysAndWhetherTheFlushGoesOn) {
  struct Case {
    const char* name;
    FakeAnswer answer;  // for the first entry; the others are accepted
    std::uint32_t attempts;
    std::vector<std::string> left;  // keys left in the queue
    // Compared only if the first entry is still queued; in the cases that drop it the value has no
    // effect.
    std::uint32_t first_attempts_after;
    std::size_t posts;  // requests the service saw
    const char* connection;  // the status the flush answers
  };
  // A 503 is tried four times within one flush, yet attempts grows by one per flush: 2 becomes 3
  // and stays, while an entry already at 3 is dropped. The flush ends there either way, with 4
  // posts. A 429, a redirect, a 404 page or a 405 ends it after 1 post and leaves attempts alone.
  // After a 400, 401 or 403 the entry goes and the two others follow, 3 posts in all.
  const Case cases[] = {
      {"503 at attempts 2 stays with 3, the rest waits", FakeAnswer::json(503, "{}"), 2, {"first", "second", "third"}, 3, 4,
       "offline"},
      {"503 at attempts 3 is dropped, the rest waits", FakeAnswer::json(503, "{}"), 3, {"second", "third"}, 0, 4,
       "offline"},
      {"a dropped connection counts like a 503", FakeAnswer::dropped(), 0, {"first", "second", "third"}, 1, 4,
       "offline"},
      {"429 stays as it was, the rest waits", FakeAnswer::json(429, "{}"), 1, {"first", "second", "third"}, 1, 1,
       "connected"},
      // The client follows no redirect: the entry reached nobody.
      {"a redirect stays as it was, the rest waits", FakeAnswer::redirect(307, "http://elsewhere.example/report"), 1,
       {"first", "second", "third"}, 1, 1, "offline"},
      // An address that knows none of the service's paths: nobody refused it.
      {"a web server's 404 page stays as it was, the rest waits",
       FakeAnswer::text(404, "<html><title>404 Not Found</title></html>"), 2, {"first", "second", "third"}, 2, 1,
       "offline"},
      {"405 stays as it was, the rest waits", FakeAnswer::json(405, R"({"detail":"Method Not Allowed"})"), 0,
       {"first", "second", "third"}, 0, 1, "offline"},
      {"400 is dropped, the rest goes", FakeAnswer::json(400, "{}"), 0, {}, 0, 3, "connected"},
      {"401 is dropped, the rest goes", FakeAnswer::json(401, "{}"), 2, {}, 0, 3, "connected"},
      {"403 is dropped, the rest goes", FakeAnswer::json(403, "{}"), 1, {}, 0, 3, "connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home and service per case, since the queue, the connection state and the request
    // count would otherwise carry over.
    testing::CloudHome home;
    testing::FakeCloudServer cloud;
    home.configure(cloud.base_url());
    cloud.on("/client/report-error", c.answer);
    ASSERT_TRUE(cloud_client::write_cloud_queue(
        home.state(), {entry("error", "first", c.attempts), entry("usage", "second", 1), entry("usage", "third")}));

    // The flush reports success even when the delivery failed; the outcome shows in the status and
    // in the queue.
    ASSERT_TRUE(cloud_client::cloud_client_flush_queue(home.state(), pauses_.pause()));
    EXPECT_EQ(cloud_client::cloud_client_status(home.state())->connection_state, c.connection);

    auto left = cloud_client::read_cloud_queue(home.state()).value();
    EXPECT_EQ(keys(left), c.left);
    if (!left.empty() && left.front().idempotency_key == "first") {
      EXPECT_EQ(left.front().attempts, c.first_attempts_after);
    }
    // In no case that keeps the third entry was it tried, so its count must still be 0.
    if (!left.empty() && left.back().idempotency_key == "third") {
      EXPECT_EQ(left.back().attempts, 0u);
    }
    EXPECT_EQ(cloud.http().request_count(), c.posts);
  }
}

// When nobody listens, trying every entry would cost a full round of retries for each. The first
// entry alone takes the failure and its attempts become 1; the other 49 stay at 0.
TEST_F(ReportQueueTest, ADeadServiceEndsTheFlushAfterItsFirstEntry) {
  testing::RefusingPort port;
  home_.configure(port.base_url(""));
  std::vector<CloudQueueEntry> entries;
  for (int i = 0; i < 50; ++i) entries.push_back(entry("usage", "k" + std::to_string(i)));
  seed(entries);

  ASSERT_TRUE(flush());

  EXPECT_EQ(pauses_.waits().size(), 3u);  // one entry's retries, not fifty
  auto left = queue();
  ASSERT_EQ(left.size(), 50u);
  EXPECT_EQ(left[0].attempts, 1u);
  EXPECT_EQ(left[1].attempts, 0u);
  auto status = cloud_client::cloud_client_status(home_.state()).value();
  EXPECT_EQ(status.connection_state, "offline");
  EXPECT_TRUE(status.last_error.value_or("").starts_with("云端请求失败（network）：")) << *status.last_error;
}

// A flush holds a lock beside the queue file. Whoever finds it taken returns successfully with
// skipped set, without waiting and without a request.
TEST_F(ReportQueueTest, AFlushThatFindsAnotherRunningSendsNothing) {
  testing::FakeCloudServer cloud;
  auto identity = home_.configure(cloud.base_url());
  seed({entry("usage", "u1")});
  cloud_client::CloudContactLog contacts;
  {
    // The inner block bounds the lock's life: it is released at the closing brace, and the same
    // call below then delivers the entry.
    auto running = platform::FileLock::acquire(cloud_client::cloud_queue_path(home_.paths()).parent_path() /
                                               "outbox-flush");
    ASSERT_TRUE(running) << running.error();
    auto outcome = cloud_client::flush_cloud_queue(home_.state(), identity, {}, contacts);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->skipped);
    EXPECT_EQ(cloud.http().request_count(), 0u);
  }
  auto outcome = cloud_client::flush_cloud_queue(home_.state(), identity, {}, contacts);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->delivered, 1u);
  EXPECT_TRUE(contacts.contacted());
}

TEST_F(ReportQueueTest, AnUnconfiguredClientLeavesTheQueueAsItIs) {
  seed({entry("usage", "u1")});
  const std::string before = home_.queue_text();
  ASSERT_TRUE(flush());
  EXPECT_EQ(home_.queue_text(), before);

  // A missing queue flushes to nothing and creates no file.
  testing::FakeCloudServer cloud;
  // Without a configuration the flush would stop before it looked at the queue, and the check
  // below would prove nothing about an empty one.
  home_.configure(cloud.base_url());
  seed({});
  ASSERT_TRUE(flush());
  EXPECT_FALSE(std::filesystem::exists(cloud_client::cloud_queue_path(home_.paths())));
  EXPECT_EQ(cloud.http().request_count(), 0u);
}

// Entries must survive when the flush, eight threads and a second process change the same queue
// file at once.
TEST_F(ReportQueueTest, ReportsAppendedDuringAFlushFromThreadsAndAnotherProcessAreNotLost) {
  testing::FakeCloudServer cloud;
  home_.configure(cloud.base_url());
  // With 40 entries at 20 ms each the flush runs for at least 800 ms, which gives the producers
  // time to append while it is at work.
  cloud.on("/usage/report", FakeAnswer::json(200, "{}").delayed(20ms));
  std::vector<CloudQueueEntry> entries;
  for (int i = 0; i < 40; ++i) entries.push_back(entry("usage", "old-" + std::to_string(i)));
  seed(entries);

  std::atomic<bool> flushing = true;
  std::thread flusher([&] {
    EXPECT_TRUE(flush());
    flushing = false;
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < 8; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto length = cloud_client::enqueue_cloud_report(
            home_.state(), entry("usage", "t" + std::to_string(t) + "-" + std::to_string(i)));
        EXPECT_TRUE(length) << length.error();
      }
    });
  }
  // The other process reports while the service is made to refuse nothing
  // but fail the post, so its report lands in the queue file.
  cloud.on("/client/report-error", FakeAnswer::json(503, "{}"));
  const auto overrides = home_.home() / "overrides.json";
  // The recorded pauses work only inside this process; the other one has its retry waits removed
  // through this file.
  testing::write_text_file(overrides, json::to_text(testing::without_cloud_retry_pauses()));
  auto other = testing::run_process(
      {LUMORA_INVOKE_PATH, "--home", home_.home().string(), "cloud_client_report_error",
       R"({"input":{"module":"m","errorCode":"E1","message":"from the other process"}})"},
      {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()});
  // All threads are joined before the first ASSERT that follows, because leaving the test with a
  // joinable thread would end the program. The queue is also read only once nothing writes to it.
  for (auto& producer : producers) producer.join();
  flusher.join();
  ASSERT_EQ(other.exit_code, 0) << other.err;
  auto answered = json::parse(other.out).value();
  EXPECT_EQ(*answered.find("queued"), json::Value(true));

  // Which new reports the running flush still picks up depends on timing, so each may be delivered
  // or left, but must be found in one of the two. The old entries were queued before the flush
  // began and must all have been delivered.
  std::set<std::string> left;
  for (const auto& e : queue()) left.insert(e.idempotency_key);
  std::set<std::string> delivered;
  for (const auto& key : cloud.usage_keys()) delivered.insert(key);
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(delivered.contains("old-" + std::to_string(i))) << i;
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 10; ++i) {
      const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_TRUE(left.contains(key) || delivered.contains(key)) << key;
    }
  }
  EXPECT_TRUE(left.contains(answered.find("idempotencyKey")->as_string()));
}

// A flush killed between two posts: what it delivered goes no second time
// (an error report carries no key the service could tell it by), the one
// in flight may, and nothing is lost.
TEST_F(ReportQueueTest, AFlushKilledMidwayDoesNotSendWhatItDeliveredAgain) {
  testing::FakeCloudServer cloud;
  home_.configure(cloud.base_url());
  seed({entry("error", "e1"), entry("error", "e2"), entry("error", "e3"), entry("error", "e4")});
  cloud.enqueue("/client/report-error", FakeAnswer::json(200, "{}"));
  cloud.enqueue("/client/report-error", FakeAnswer::json(200, "{}"));
  // The first two posts are answered at once and the third hangs for 60 seconds, longer than the
  // 30 seconds the wait below allows, so the process is killed while e3 is still unanswered.
  cloud.enqueue("/client/report-error", FakeAnswer::json(200, "{}").delayed(60s));
  const auto overrides = home_.home() / "overrides.json";
  testing::write_text_file(overrides, json::to_text(testing::without_cloud_retry_pauses()));

  // The condition is met once the service has seen a third post. Giving up after 30 seconds
  // returns false, so a flush that never gets that far fails the test and does not hang it.
  const testing::InvokeEnd killed =
      testing::kill_invoke_when(home_.home(), "cloud_client_flush_queue", "{}", overrides, [&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (cloud.attempts("/client/report-error") < 3) {
          if (std::chrono::steady_clock::now() > deadline) return false;
          std::this_thread::sleep_for(5ms);
        }
        return true;
      });
  ASSERT_TRUE(killed.killed);

  auto again = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.home().string(), "cloud_client_flush_queue"},
                                    {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  std::vector<std::string> posted;
  for (const json::Value& body : cloud.bodies("/client/report-error")) {
    posted.push_back(body.find("idempotencyKey")->as_string());
  }
  // e1 and e2 appear once although the process died before its flush ended. e3 appears twice, as
  // its answer never came, and e4 goes out in the second run.
  EXPECT_EQ(posted, (std::vector<std::string>{"e1", "e2", "e3", "e3", "e4"}));
  EXPECT_TRUE(queue().empty());
  // The file that remembers deliveries during a flush must be gone once a flush has run to its
  // end.
  EXPECT_FALSE(std::filesystem::exists(home_.paths().data_dir / "cloud-client" / "outbox-delivered"));
}

}  // namespace
}  // namespace lumora
