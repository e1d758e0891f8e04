// The program closed normally in the middle of a conversation and started
// again on the same home (set-up in page_chain_fixture.h). The workbench
// first shows earlier buyer bubbles ("饭后吃 还是饭前吃？", "在吗", "在吗" after
// the seller's last reply): a first sight, left as history. Then the buyer
// asks about returns and writes "在吗" twice, each answered. The new run's
// session window loads the workbench afresh: nothing taken or left before
// is answered, and a question written while the program was closed is
// answered once.
//
// The reloaded page replays the buyer's bubbles. The table's cases: the
// seller's replies shown as a platform keeps them (each after the question
// it answered) or lost (the buyer's bubbles stand alone), a question asked
// while closed or none, and a page that draws its list late, showing for a
// few readings only the bubbles of its first sight.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/page_chain_fixture.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kOpenConversation;

constexpr std::string_view kShippingReply = "今天下单，明天发货。";

constexpr std::string_view kShippingRule = R"sql(
  INSERT INTO rules (id, name, match_type, pattern, response, priority, enabled, auto_send,
                     applies_to_all_stores, store_ids_json, created_at, updated_at)
    VALUES ('r-ship', '发货', 'CONTAINS', '发货', '今天下单，明天发货。', 10, 1, 1, 1, '[]', 't', 't');
)sql";

struct ReloadCase {
  const char* name;
  bool shows_seller_replies;
  bool asked_while_closed;
  // The reloaded page draws its list in two steps: for a few readings it
  // shows only the bubbles it had when first seen.
  bool drawn_late = false;

  friend void PrintTo(const ReloadCase& reload, std::ostream* out) { *out << reload.name; }
};

class PageChainClose : public testing::PageChainFixture, public ::testing::WithParamInterface<ReloadCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PageChainFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(exec_sql(kShippingRule));
  }

  // The buyer writes `text`; once its answer is confirmed, a page loaded
  // afresh shows that answer after it when the case says so (the page now
  // showing has it already: the send put it there).
  void ask_and_wait(std::string_view text, int answered) {
    page_step("window.fixtureChat.addBubble(false, '" + std::string(text) + "', '12:07:00')");
    ASSERT_TRUE(eventually([&] { return count(sent_outbound_sql) == answered; }, 90s)) << outbound() << audit_trail();
    std::string reply =
        rows("SELECT text FROM messages WHERE direction = 'OUTBOUND' ORDER BY created_at DESC, rowid DESC LIMIT 1");
    ASSERT_FALSE(reply.empty());
    reply.pop_back();
    if (GetParam().shows_seller_replies) {
      page_step("if (window.fixtureChat.sent.length === 0) window.fixtureChat.addBubble(true, '" +
                std::string(reply) + "', '12:07:30')");
    }
    // A cycle reads the page with the answer before the buyer writes again.
    ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
  }

  // Closes the program the ordinary way and starts it again on the home.
  void close_and_restart() {
    program_->signal(SIGTERM);
    ASSERT_EQ(program_->wait_exit(60s), 0);
    program_.reset();
    start_program();
  }

  const std::string sent_outbound_sql = "SELECT COUNT(*) FROM messages WHERE direction = 'OUTBOUND' AND status = 'SENT'";
};

TEST_P(PageChainClose, NothingTakenOrLeftBeforeIsAnsweredAndWhatCameMeanwhileOnce) {
  // The page's first sight holds earlier buyer bubbles (the last two "在吗"
  // after the seller's last reply): they are history, left unanswered.
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  ASSERT_NO_FATAL_FAILURE(ask_and_wait(testing::kBuyerQuestion, 1));
  ASSERT_NO_FATAL_FAILURE(ask_and_wait("在吗", 2));
  ASSERT_NO_FATAL_FAILURE(ask_and_wait("在吗", 3));
  const std::string inbound_before = inbound();
  const std::string outbound_before = outbound();
  ASSERT_EQ(inbound_before, std::string(testing::kBuyerQuestion) + "|RECEIVED\n在吗|RECEIVED\n在吗|RECEIVED\n");

  std::vector<std::string> drawn_later;
  if (GetParam().drawn_late) {
    drawn_later.swap(steps_);
    publish_steps();
  }
  ASSERT_NO_FATAL_FAILURE(close_and_restart());
  if (GetParam().drawn_late) {
    ASSERT_TRUE(eventually([&] { return readings() > 0 && reported_sends() == 0; }, 90s)) << audit_trail();
    ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
    steps_.swap(drawn_later);
    publish_steps();
  }
  // Written while the program was closed: the reloaded page shows it last.
  if (GetParam().asked_while_closed) page_step("window.fixtureChat.addBubble(false, '什么时候发货', '12:20:00')");

  // The new run's page, read again and again.
  ASSERT_TRUE(eventually([&] { return readings() > 0 && reported_sends() == 0; }, 90s)) << audit_trail();
  if (GetParam().asked_while_closed) {
    ASSERT_TRUE(eventually([&] { return count(sent_outbound_sql) >= 4; }, 120s)) << outbound() << audit_trail();
  }
  ASSERT_NO_FATAL_FAILURE(wait_cycles(4));
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  if (GetParam().asked_while_closed) {
    EXPECT_EQ(inbound(), inbound_before + "什么时候发货|RECEIVED\n");
    EXPECT_EQ(outbound(), outbound_before + std::string(kShippingReply) + "|SENT\n");
    EXPECT_EQ(sent_log(), std::string(kOpenConversation) + "|" + std::string(kShippingReply) + "\n");
  } else {
    EXPECT_EQ(inbound(), inbound_before);
    EXPECT_EQ(outbound(), outbound_before);
    EXPECT_EQ(reported_sends(), 0);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_ingest_failed'"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Reloads, PageChainClose,
    ::testing::Values(ReloadCase{"WithTheSellersReplies", true, false},
                      ReloadCase{"WithTheSellersRepliesAndANewQuestion", true, true},
                      ReloadCase{"WithoutTheSellersReplies", false, false},
                      ReloadCase{"WithoutTheSellersRepliesAndANewQuestion", false, true},
                      ReloadCase{"DrawnLateWithTheSellersReplies", true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora
