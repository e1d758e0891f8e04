// The program reads its window's first poll while the browser starts, before
// the commands are let through; the page's first poll, which comes later,
// still answers the state of its own moment: what changed in between is in
// it, byte for byte as a full read gives it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "app/command_dispatcher.h"
#include "app/command_table.h"
#include "app/poll_answer.h"
#include "common/clock.h"
#include "common/time_text.h"
#include "support/opened_home.h"

namespace lumora::app {
namespace {

class FirstPollTest : public OpenedHomeTest {
 protected:
  FixedClock clock_{*parse_rfc3339("2026-03-10T08:00:00.000Z")};
  ScopedClockOverride clock_override_{clock_};
};

// A store and its conversation, and the buyer's message in it, written
// after the first poll was prepared.
constexpr std::string_view kStoreAndConversationSql = R"sql(
INSERT INTO stores (id, platform, name, running, created_at, updated_at)
VALUES ('s1', 'meituan', '一号店', 1, '2026-03-01T00:00:00.000Z', '2026-03-01T00:00:00.000Z');
INSERT INTO conversations (id, store_id, customer_name, customer_ref, mode, last_message, last_activity, created_at)
VALUES ('c-new', 's1', '张三', 'ref-1', 'AUTO', '几点发货', '2026-03-10T07:59:00.000Z', '2026-03-10T07:59:00.000Z');
)sql";
constexpr std::string_view kBuyerMessageSql = R"sql(
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at)
VALUES ('m-new', 'c-new', 'INBOUND', '张三', '几点发货', 'RECEIVED', 'CUSTOMER', NULL, '2026-03-10T07:59:00.000Z');
)sql";

TEST_F(FirstPollTest, ThePagesFirstPollAnswersWhatChangedAfterItWasPrepared) {
  CommandDispatcher dispatcher(command_table(), state().paths(), nullptr);
  dispatcher.hold_until_managed();
  dispatcher.prepare_first_poll(state());
  dispatcher.wait_idle();

  // A store, its conversation and a buyer's message, written after the
  // preparation and before the page asks.
  exec(std::string(kStoreAndConversationSql) + std::string(kBuyerMessageSql));

  dispatcher.manage(&state());
  auto answer = dispatcher.invoke_and_wait("poll_platform_sessions", json::Value::object());
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_NE(answer.body.find("\"c-new\""), std::string::npos);
  EXPECT_NE(answer.body.find("\"m-new\""), std::string::npos);
  EXPECT_EQ(answer.body, full_poll_text());
}

// The window's first document carries the page's first full load, taken
// before the commands are let through: it answers what changed since the
// read as well, and is taken once; without a finished read there is none.
TEST_F(FirstPollTest, TheFirstLoadTakenForTheWindowsDocumentAnswersItsOwnMomentOnce) {
  CommandDispatcher dispatcher(command_table(), state().paths(), nullptr);
  dispatcher.hold_until_managed();
  EXPECT_EQ(dispatcher.take_first_load(), std::nullopt);
  dispatcher.prepare_first_poll(state());
  dispatcher.wait_idle();

  exec(kStoreAndConversationSql);

  auto carried = dispatcher.take_first_load();
  ASSERT_TRUE(carried);
  EXPECT_NE(carried->find("\"c-new\""), std::string::npos);
  EXPECT_EQ(*carried, full_poll_text());
  EXPECT_EQ(dispatcher.take_first_load(), std::nullopt);
  // The page's later full loads are calls of their own, as before.
  dispatcher.manage(&state());
  auto answer = dispatcher.invoke_and_wait("poll_platform_sessions", json::Value::object());
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.body, *carried);
}

// On a home a year in the first read may outlast the browser's start: the
// window's document, asking while the read is expected or under way, waits
// for it rather than going without (the page would then call for tens of
// megabytes through a script). A read that will not come releases it.
TEST_F(FirstPollTest, TheWindowsDocumentWaitsForAFirstReadStillUnderWay) {
  CommandDispatcher dispatcher(command_table(), state().paths(), nullptr);
  dispatcher.hold_until_managed();
  exec(kStoreAndConversationSql);
  dispatcher.expect_first_poll();
  std::optional<std::string> carried;
  std::thread document([&] { carried = dispatcher.take_first_load(std::chrono::seconds(60)); });
  dispatcher.prepare_first_poll(state());
  document.join();
  ASSERT_TRUE(carried);
  EXPECT_EQ(*carried, full_poll_text());

  CommandDispatcher without_data(command_table(), state().paths(), nullptr);
  without_data.expect_first_poll();
  const auto asked = std::chrono::steady_clock::now();
  std::thread waiting([&] { carried = without_data.take_first_load(std::chrono::seconds(60)); });
  without_data.give_up_first_poll();
  waiting.join();
  EXPECT_EQ(carried, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
}

}  // namespace
}  // namespace lumora::app
