/*
 * Tests the two queue rules that decide what may be sent and when. coalesce_queued_replies reduces
 * the queued replies of one conversation to the newest, and the back-off functions hold a reply
 * for a while after failed dispatches. Both work purely from stored rows, messages for the first
 * and audit events for the second, so the tests insert rows through the fixture and compare
 * results against its fixed clock.
 */
#include "conversations/reply_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "reply_queue_fixture.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;

class ReplyQueueTest : public testing::ReplyQueueDatabase {};

TEST_F(ReplyQueueTest, KeepsTheNewestQueuedReplyAndSupersedesTheOthersOnce) {
  queue("m-old", "第一条", "2026-03-01T09:59:58.000Z");
  queue("m-same-1", "第二条", "2026-03-01T09:59:59.000Z");
  queue("m-same-2", "第三条", "2026-03-01T09:59:59.000Z");  // same time, inserted later
  queue("m-sent", "已发", "2026-03-01T10:00:00.000Z", "c1", "SENT");
  queue("m-other", "别的会话", "2026-03-01T10:00:00.000Z", "c2");

  // The result has two layers: the outer one tells whether the database work succeeded, the inner
  // one whether a reply is queued. Both are checked before the reply is read.
  const auto kept = conversations::coalesce_queued_replies(connection(), "c1");
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_TRUE(*kept);
  EXPECT_EQ((*kept)->message_id, "m-same-2");
  EXPECT_EQ((*kept)->text, "第三条");
  EXPECT_EQ(status_of("m-old"), "SUPERSEDED");
  EXPECT_EQ(status_of("m-same-1"), "SUPERSEDED");
  // Equal times are decided by insertion order, so the later of the two wins. The sent message and
  // the one in c2 are newer still, yet neither is touched nor counted, which gives 2 superseded
  // replies.
  EXPECT_EQ(status_of("m-same-2"), "QUEUED_PLATFORM");
  EXPECT_EQ(status_of("m-sent"), "SENT");
  EXPECT_EQ(status_of("m-other"), "QUEUED_PLATFORM");
  const std::string coalesced =
      R"(platform.reply_queue_coalesced {"keptReplyId":"m-same-2","reason":"MULTIPLE_INBOUND_MESSAGES_IN_ONE_POLL",)"
      R"("supersededReplyCount":2})";
  EXPECT_EQ(events_of("c1"), coalesced);

  // Asked again, the same reply is kept and nothing more is written.
  const auto again = conversations::coalesce_queued_replies(connection(), "c1");
  // Repeating the call must be harmless, as a held reply is still queued when the queue is next
  // looked at.
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->message_id, "m-same-2");
  EXPECT_EQ(events_of("c1"), coalesced);
}

TEST_F(ReplyQueueTest, NothingQueuedGivesNoReplyAndNoEvent) {
  queue("m-sent", "已发", "2026-03-01T09:00:00.000Z", "c1", "SENT");
  const auto kept = conversations::coalesce_queued_replies(connection(), "c1");
  ASSERT_TRUE(kept) << kept.error();
  // An empty queue is a success without a reply, not an error.
  EXPECT_FALSE(*kept);
  EXPECT_EQ(events_of("c1"), "");
}

TEST_F(ReplyQueueTest, ASingleQueuedReplyIsKeptWithoutEvent) {
  queue("m1", "你好", "2026-03-01T09:00:00.000Z");
  const auto kept = conversations::coalesce_queued_replies(connection(), "c1");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->message_id, "m1");
  EXPECT_EQ(events_of("c1"), "");
}

TEST_F(ReplyQueueTest, AFailingReadIsReturnedAsText) {
  // Removing the table forces a read error; it has to come back as a failed result that names the
  // table, not as an empty queue.
  db().exec("DROP TABLE messages");
  const auto kept = conversations::coalesce_queued_replies(connection(), "c1");
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().find("messages"), std::string::npos) << kept.error();
}

// The window is 15 s times 2 to the power of failures minus one: 5 failures give 15 s * 16 = 240
// s, the limit, and 40 failures still give 240 s.
TEST(ReplyDispatchBackoffWindow, DoublesFrom15SecondsUpTo240) {
  EXPECT_EQ(conversations::reply_dispatch_backoff_window(0), 0ms);
  EXPECT_EQ(conversations::reply_dispatch_backoff_window(1), 15s);
  EXPECT_EQ(conversations::reply_dispatch_backoff_window(2), 30s);
  EXPECT_EQ(conversations::reply_dispatch_backoff_window(3), 60s);
  EXPECT_EQ(conversations::reply_dispatch_backoff_window(4), 120s);
  EXPECT_EQ(conversations::reply_dispatch_backoff_window(5), 240s);
  EXPECT_EQ(conversations::reply_dispatch_backoff_window(40), 240s);
}

TEST_F(ReplyQueueTest, BackoffHoldsTheReplyWithinTheWindowOfItsFailureCount) {
  struct Case {
    int failures;
    std::chrono::milliseconds since_newest;
    bool active;
  };
  // Pairs sit 1 ms before and exactly at the end of a window, since the hold ends when the full
  // window has passed. Seven failures behave like five because of the limit.
  const Case cases[] = {
      {1, 0ms, true},       {1, 14999ms, true},  {1, 15000ms, false}, {2, 29999ms, true},
      {2, 30000ms, false},  {3, 59999ms, true},  {3, 60000ms, false}, {4, 119999ms, true},
      {4, 120000ms, false}, {5, 239999ms, true}, {5, 240000ms, false}, {7, 239999ms, true},
      {7, 240000ms, false},
      // A newest time slightly in the future holds the reply; one a window or
      // more ahead (the clock was set back since) does not.
      {1, -5000ms, true},   {1, -14999ms, true}, {1, -15000ms, false}, {5, -239999ms, true},
      {5, -3h, false},
  };
  int reply = 0;
  for (const Case& c : cases) {
    const std::string id = "m" + std::to_string(++reply);
    // Older failures first; only the newest one's time counts.
    for (int i = 1; i < c.failures; ++i) failed_dispatch_at(id, "2026-03-01T08:00:00.000Z");
    // Subtracting a negative age moves the stamp ahead of the clock: -5000 ms gives 10:00:05.
    // Together with the older rows above, the id has exactly c.failures failures.
    failed_dispatch_at(id, format_now_text(clock_.now() - c.since_newest));
    EXPECT_EQ(conversations::reply_dispatch_backoff_active(connection(), id), c.active)
        << c.failures << " failures, newest " << c.since_newest.count() << " ms ago";
  }
}

TEST_F(ReplyQueueTest, BackoffIsOffWithoutFailuresOrWithAnUnreadableTime) {
  EXPECT_FALSE(conversations::reply_dispatch_backoff_active(connection(), "m-none"));
  // A time that cannot be parsed releases the reply instead of holding it without end.
  failed_dispatch_at("m-bad", "gestern");
  EXPECT_FALSE(conversations::reply_dispatch_backoff_active(connection(), "m-bad"));
  // Another action or another reply does not count.
  db().exec(
      "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
      "VALUES ('platform.reply_not_dispatched', 'message', 'm-x', '{}', '2026-03-01T10:00:00.000Z')");
  // This failure is as fresh as the event of m-x, so only action and id can explain the different
  // answers.
  failed_dispatch_at("m-y", "2026-03-01T10:00:00.000Z");
  EXPECT_FALSE(conversations::reply_dispatch_backoff_active(connection(), "m-x"));
  EXPECT_TRUE(conversations::reply_dispatch_backoff_active(connection(), "m-y"));
}

}  // namespace
}  // namespace lumora::sessions
