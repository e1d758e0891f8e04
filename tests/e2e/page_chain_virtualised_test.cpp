// A buyer who writes "在吗" three times in the real program (set-up in
// page_chain_fixture.h), each answered on the page, while the workbench
// keeps only its newest four bubbles: when the third comes, the list still
// shows the second and its answer, and the first has just left it. Every
// "在吗" is taken in once and answered, and rereading the page adds nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "e2e/page_chain_fixture.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

constexpr std::string_view kAsk = "在吗";

class PageChainVirtualised : public testing::PageChainFixture {
 protected:
  std::string page_set_up_script() const override {
    return "<script>document.querySelector('.messageList___m1').innerHTML = '';"
           "window.fixtureChat.addBubble(true, '您好，药师小李为您服务', '12:00:00');"
           "window.fixtureChat.showLast(4);</script>";
  }

  std::string outbound_statuses() {
    return rows("SELECT status FROM messages WHERE direction = 'OUTBOUND' ORDER BY created_at, rowid");
  }
};

TEST_F(PageChainVirtualised, AThirdAskWhileTheListLetsTheFirstGoIsAnsweredOnce) {
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  const std::string ask(kAsk);
  std::string sent;
  std::string taken;
  for (const char* time : {"12:07:00", "12:08:00", "12:09:00"}) {
    SCOPED_TRACE(time);
    page_step("window.fixtureChat.addBubble(false, '" + ask + "', '" + time + "')");
    sent += "SENT\n";
    taken += ask + "|RECEIVED\n";
    ASSERT_TRUE(eventually([&] { return outbound_statuses() == sent; }, 90s)) << inbound() << outbound() << audit_trail();
    EXPECT_EQ(inbound(), taken);
    // A cycle reads the page with the answer before the buyer writes again.
    ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
  }
  const std::string messages = rows("SELECT id, status FROM messages ORDER BY rowid");
  ASSERT_NO_FATAL_FAILURE(wait_cycles(3));
  EXPECT_EQ(rows("SELECT id, status FROM messages ORDER BY rowid"), messages);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_sequence_rebaselined'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_ingest_failed'"), 0);
}

}  // namespace
}  // namespace lumora
