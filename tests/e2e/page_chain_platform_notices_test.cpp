// The workbench writes its own notices into the open conversation (set-up in
// page_chain_fixture.h): a recall, a read receipt standing alone, an order
// card, a "new messages below" line. In the real program none of them is
// stored as the buyer's message or answered; what the buyer writes about
// paying right after is.
#include "page_chain_fixture.h"

namespace lumora::testing {
namespace {

class PageChainPlatformNotices : public PageChainFixture {};

TEST_F(PageChainPlatformNotices, ThePagesOwnNoticesAreNeitherStoredNorAnswered) {
  ASSERT_NO_FATAL_FAILURE(ask_after_baseline());
  ASSERT_TRUE(eventually([&] { return outbound() == "支持七天无理由退货。|SENT\n"; }, 90s)) << outbound() << audit_trail();

  // The page's own lines: one it marks as a system line, the rest bare
  // bubbles on the buyer's side, as the page draws them.
  page_step("const add = (text, system) => { const b = document.createElement('div');"
            "b.className = system ? 'bubbleItem___b1 system___y1' : 'bubbleItem___b1'; b.textContent = text;"
            "document.querySelector('.messageList___m1').appendChild(b); };"
            "add('对方撤回了一条消息', true); add('对方撤回了一条消息', false); add('对方已读', false);"
            "add('订单已付款', false); add('以下为新消息', false); add('客服小李已接入', false)");
  ASSERT_NO_FATAL_FAILURE(wait_cycles(3));
  EXPECT_EQ(inbound(), std::string(kBuyerQuestion) + "|RECEIVED\n");
  EXPECT_EQ(outbound(), "支持七天无理由退货。|SENT\n");
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(reported_sends(), 1);

  // The buyer's own words about paying are a message.
  page_step("window.fixtureChat.addBubble(false, '我已经付款了', '12:10:00')");
  ASSERT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM messages WHERE direction = 'INBOUND'") == 2; }, 90s))
      << inbound() << audit_trail();
  EXPECT_EQ(rows("SELECT text FROM messages WHERE direction = 'INBOUND' ORDER BY created_at, rowid"),
            std::string(kBuyerQuestion) + "\n我已经付款了\n");
}

}  // namespace
}  // namespace lumora::testing
