// A buyer who writes the same short text twice in the real program (set-up
// in page_chain_fixture.h): the workbench shows only its newest two
// bubbles, so the first "在吗" has scrolled out when the second comes. Both
// are taken in and answered on the page; the page read again and again
// adds nothing, and neither does a list caught half drawn and then drawn
// again, after which the buyer's next "在吗" is still a message of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "e2e/page_chain_fixture.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kOpenConversation;

constexpr std::string_view kAsk = "在吗";

// The open conversation starts with the seller's greeting alone, in a list
// that keeps its newest two bubbles.
class PageChainRepeat : public testing::PageChainFixture {
 protected:
  std::string page_set_up_script() const override {
    return "<script>document.querySelector('.messageList___m1').innerHTML = '';"
           "window.fixtureChat.addBubble(true, '您好，药师小李为您服务', '12:00:00');"
           "window.fixtureChat.showLast(2);</script>";
  }

  std::string outbound_statuses() {
    return rows("SELECT status FROM messages WHERE direction = 'OUTBOUND' ORDER BY created_at, rowid");
  }

  // The buyer's first "在吗", answered and confirmed.
  void first_ask_answered() {
    ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
    page_step("window.fixtureChat.addBubble(false, '" + std::string(kAsk) + "', '12:07:00')");
    ASSERT_TRUE(eventually([&] { return outbound_statuses() == "SENT\n"; }, 90s)) << outbound() << audit_trail();
  }
};

TEST_F(PageChainRepeat, ASecondAskAfterTheFirstScrolledOutIsAnsweredAndRereadingAddsNothing) {
  ASSERT_NO_FATAL_FAILURE(first_ask_answered());
  const std::string ask(kAsk);
  // The answer's echo scrolled the greeting out; a cycle reads that page
  // before the buyer writes again.
  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));

  // The second "在吗" scrolls the first out: the page shows the answer and
  // one "在吗", as it did before the first was answered.
  page_step("window.fixtureChat.addBubble(false, '" + ask + "', '12:08:00')");
  ASSERT_TRUE(eventually([&] { return outbound_statuses() == "SENT\nSENT\n"; }, 90s)) << outbound() << audit_trail();
  EXPECT_EQ(inbound(), ask + "|RECEIVED\n" + ask + "|RECEIVED\n");
  // Each answer was typed once, into the open conversation.
  const std::string typed = rows("SELECT '" + std::string(kOpenConversation) +
                                 "|' || text FROM messages WHERE direction = 'OUTBOUND' ORDER BY created_at, rowid");
  EXPECT_TRUE(eventually([&] { return sent_log() == typed; }, 10s)) << sent_log() << typed;

  // Five more readings of the same page add nothing and send nothing.
  const std::string messages = rows("SELECT id, status FROM messages ORDER BY rowid");
  ASSERT_NO_FATAL_FAILURE(wait_cycles(5));
  EXPECT_EQ(rows("SELECT id, status FROM messages ORDER BY rowid"), messages);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'message.incoming_duplicate'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_ingest_failed'"), 0);
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(sent_log(), typed);
}

TEST_F(PageChainRepeat, AfterAHalfDrawnListTheSameAskIsStillAnswered) {
  ASSERT_NO_FATAL_FAILURE(first_ask_answered());
  const std::string ask(kAsk);
  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));

  // The list redrawn: first the greeting alone, then the two bubbles it
  // showed before, both already taken.
  page_step("window.keptList = document.querySelector('.messageList___m1').innerHTML;"
            "document.querySelector('.messageList___m1').innerHTML = '';"
            "window.fixtureChat.addBubble(true, '您好，药师小李为您服务', '12:00:00')");
  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
  page_step("document.querySelector('.messageList___m1').innerHTML = window.keptList");
  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
  EXPECT_EQ(inbound(), ask + "|RECEIVED\n");

  page_step("window.fixtureChat.addBubble(false, '" + ask + "', '12:09:00')");
  ASSERT_TRUE(eventually([&] { return outbound_statuses() == "SENT\nSENT\n"; }, 90s)) << outbound() << audit_trail();
  EXPECT_EQ(inbound(), ask + "|RECEIVED\n" + ask + "|RECEIVED\n");
  const std::string messages = rows("SELECT id, status FROM messages ORDER BY rowid");
  ASSERT_NO_FATAL_FAILURE(wait_cycles(3));
  EXPECT_EQ(rows("SELECT id, status FROM messages ORDER BY rowid"), messages);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_ingest_failed'"), 0);
}

}  // namespace
}  // namespace lumora
