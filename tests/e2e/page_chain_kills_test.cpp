// A busy intake killed again and again: buyers keep writing on the
// workbench page while the program is killed (SIGKILL) at random moments
// and started again on the same home, twenty times. After each start no
// buyer message the page shows is stored twice, no reply's send is started
// twice and the page's button took no more sends than the rows record;
// once the last run has settled, every buyer message on the page is stored
// once, every send a killed run started has its outcome (sent, or handed to
// the seller as unconfirmed), nothing stays queued, and the opened
// conversation shows no "正在发送" (set-up in page_chain_fixture.h).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>

#include "e2e/page_chain_fixture.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

class PageChainKills : public testing::PageChainFixture {
 protected:
  void kill_and_restart() {
    program_->signal(SIGKILL);
    ASSERT_NE(program_->wait_exit(30s), -1);
    program_.reset();
    start_program();
  }

  // Every send the page's button took, over all its loads (a reloaded page
  // counts from 0 again).
  int sends_over_loads() { return reported_over_loads("sent="); }

  // Buyer texts stored more than once.
  std::string duplicated_inbound() {
    return rows("SELECT text, COUNT(*) FROM messages WHERE direction = 'INBOUND' GROUP BY text HAVING COUNT(*) > 1");
  }

  // Replies whose send was started more than once.
  std::string started_twice() {
    return rows("SELECT entity_id, COUNT(*) FROM audit_events WHERE action = 'platform.reply_send_started' "
                "GROUP BY entity_id HAVING COUNT(*) > 1");
  }

  // Replies the rows say went to the page's button (sent, or started and
  // not confirmed).
  int recorded_sends() {
    return count("SELECT COUNT(*) FROM messages WHERE direction = 'OUTBOUND' "
                 "AND status IN ('SENT', 'SEND_UNCONFIRMED')");
  }
};

TEST_F(PageChainKills, TwentyKillsMidIntakeLoseNothingAndSendNothingTwice) {
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  ASSERT_NO_FATAL_FAILURE(exec_sql("UPDATE settings SET max_auto_replies = 10"));
  std::mt19937 random(20261221);
  std::uniform_int_distribution<int> pause_ms(0, 2500);
  int asked = 0;
  const auto ask = [&] {
    ++asked;
    page_step("window.fixtureChat.addBubble(false, '可以退货吗（第" + std::to_string(asked) + "问）', '12:" +
              (asked < 10 ? "0" : "") + std::to_string(asked) + ":00')");
  };
  for (int round = 0; round < 20; ++round) {
    ask();
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
    if (round % 2 == 1) ask();
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
    ASSERT_NO_FATAL_FAILURE(kill_and_restart());
    // Once the new run has read the reloaded page, nothing is doubled.
    ASSERT_NO_FATAL_FAILURE(wait_cycles(1));
    EXPECT_EQ(duplicated_inbound(), "") << "round " << round << "\n" << inbound();
    ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
    EXPECT_LE(sends_over_loads(), recorded_sends()) << "round " << round << "\n" << outbound() << audit_trail();
    EXPECT_EQ(started_twice(), "") << "round " << round;
  }

  // The last run settles: every question stored once, no reply left queued.
  const auto settled = [&] {
    return count("SELECT COUNT(DISTINCT text) FROM messages WHERE direction = 'INBOUND'") == asked &&
           count("SELECT COUNT(*) FROM messages WHERE status = 'QUEUED_PLATFORM'") == 0;
  };
  ASSERT_TRUE(eventually(settled, 180s)) << inbound() << outbound() << audit_trail();
  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(duplicated_inbound(), "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE direction = 'INBOUND'"), asked) << inbound();
  EXPECT_LE(sends_over_loads(), recorded_sends()) << outbound();
  EXPECT_EQ(started_twice(), "");
  // A reply the rows hold as sent is one the page's button took.
  EXPECT_GE(sends_over_loads(),
            count("SELECT COUNT(*) FROM messages WHERE direction = 'OUTBOUND' AND status = 'SENT'"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE status = 'QUEUED_PLATFORM'"), 0) << outbound();
  // Every send a killed run started has its outcome (confirmed, or handed to
  // the seller as unconfirmed), and no conversation waits on the platform.
  EXPECT_EQ(rows("SELECT m.id FROM messages m WHERE m.status = 'SEND_UNCONFIRMED' AND NOT EXISTS (SELECT 1 FROM "
                 "audit_events a WHERE a.action IN ('platform.reply_verified', 'platform.reply_unconfirmed') "
                 "AND a.entity_id = m.id)"),
            "")
      << audit_trail();
  EXPECT_EQ(rows("SELECT status FROM conversations WHERE status = 'WAITING_PLATFORM'"), "");
  auto attached = program_->attach();
  ASSERT_TRUE(attached) << attached.error();
  ASSERT_TRUE(testing::page_shows(*program_, "[...document.querySelectorAll('.shell-nav button')].find(b => "
                                             "b.innerText.includes('AI 客服')).click(), true"));
  ASSERT_TRUE(testing::page_shows(*program_, "(() => { const b = [...document.querySelectorAll('.sv-list__items "
                                             "li')].find(e => e.innerText.includes('张三')); if (b) b.click(); "
                                             "return !!b; })()"));
  ASSERT_TRUE(testing::page_shows(*program_, "document.querySelectorAll('.sv-stream .sv-message').length > 0"));
  EXPECT_FALSE(testing::page_shows(*program_, testing::text_is_shown("正在发送"), 3s))
      << testing::evaluated(*program_, "document.body.innerText");
}

}  // namespace
}  // namespace lumora
