// A buyer who writes while the workbench's list is scrolled up to older
// history, in the real program (set-up in page_chain_fixture.h): the list
// draws only its three bubbles in view, so the older history replaces the
// newest stretch on the page. Back down, what the buyer wrote meanwhile is
// taken in once, and the older history never is.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/page_chain_fixture.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kBuyerQuestion;

class PageChainScrolled : public testing::PageChainFixture {
 protected:
  std::string page_set_up_script() const override {
    return "<script>document.querySelector('.messageList___m1').innerHTML = '';"
           "window.fixtureChat.addBubble(true, '您好，药师小李为您服务', '12:00:00');"
           "window.fixtureChat.showLast(3);</script>";
  }
};

TEST_F(PageChainScrolled, WhatTheBuyerWroteWhileTheListWasScrolledUpIsTakenBackDown) {
  ASSERT_NO_FATAL_FAILURE(ask_after_baseline());
  const std::string statuses = "SELECT status FROM messages WHERE direction = 'OUTBOUND' ORDER BY created_at, rowid";
  ASSERT_TRUE(eventually([&] { return rows(statuses) == "SENT\n"; }, 90s)) << outbound() << audit_trail();
  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));

  // Scrolled up: older history in view instead of the newest stretch.
  page_step("const list = document.querySelector('.messageList___m1');"
            "window.keptList = list.innerHTML; list.innerHTML = '';"
            "window.fixtureChat.addBubble(false, '上次的药到了吗', '11:00:00');"
            "window.fixtureChat.addBubble(true, '到了', '11:01:00');"
            "window.fixtureChat.addBubble(false, '谢谢', '11:02:00')");
  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
  EXPECT_EQ(inbound(), std::string(kBuyerQuestion) + "|RECEIVED\n");

  // Back down, with the buyer's message written meanwhile.
  page_step("document.querySelector('.messageList___m1').innerHTML = window.keptList;"
            "window.fixtureChat.addBubble(false, '能开发票吗', '12:09:00')");
  ASSERT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM messages WHERE direction = 'INBOUND'") == 2; }, 90s))
      << inbound() << audit_trail();
  ASSERT_NO_FATAL_FAILURE(wait_cycles(3));
  EXPECT_EQ(inbound(), std::string(kBuyerQuestion) + "|RECEIVED\n能开发票吗|RECEIVED\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_ingest_failed'"), 0);
}

}  // namespace
}  // namespace lumora
