// The page chain's main paths in the real program (set-up in
// page_chain_fixture.h): the first cycle only takes the page's messages as
// the baseline; a new buyer bubble is taken in once, the auto-sending rule
// answers it, and the answer is typed and sent on the page. With an echo the
// reply ends SENT; with a swallowed click, or an echo the page marks failed,
// it ends SEND_UNCONFIRMED, the conversation goes to a person, and later
// cycles never send it again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "e2e/page_chain_fixture.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kBuyerQuestion;

class PageChain : public testing::PageChainFixture {};

TEST_F(PageChain, ANewBuyerMessageIsAnsweredOnThePageAndConfirmedByItsEcho) {
  ASSERT_NO_FATAL_FAILURE(ask_after_baseline());

  ASSERT_TRUE(eventually([&] { return outbound() == "支持七天无理由退货。|SENT\n"; }, 90s))
      << outbound() << rows("SELECT action, detail_json FROM audit_events ORDER BY rowid");
  EXPECT_EQ(rows("SELECT text, status FROM messages WHERE direction = 'INBOUND'"),
            std::string(kBuyerQuestion) + "|RECEIVED\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM conversations"), "1\n");
  EXPECT_TRUE(eventually([&] { return reported_sends() == 1; }, 10s)) << reported_sends();
}

// The page takes the click and shows nothing, or shows the reply and then
// marks it failed to send ("发送失败", with a toast).
class PageChainUnconfirmed : public testing::PageChainFixture,
                             public ::testing::WithParamInterface<std::string_view> {};

TEST_P(PageChainUnconfirmed, ASendThePageDoesNotConfirmIsHeldForAPersonAndNeverSentAgain) {
  page_step("window.fixtureChat.sendVariant = '" + std::string(GetParam()) + "'");
  ASSERT_NO_FATAL_FAILURE(ask_after_baseline());

  ASSERT_TRUE(eventually([&] { return outbound() == "支持七天无理由退货。|SEND_UNCONFIRMED\n"; }, 90s))
      << outbound() << rows("SELECT action, detail_json FROM audit_events ORDER BY rowid");
  EXPECT_EQ(rows("SELECT mode FROM conversations"), "HUMAN\n");

  // Three further cycles pass over the page; none sends the reply again.
  ASSERT_NO_FATAL_FAILURE(wait_cycles(3));
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(reported_sends(), 1);
  EXPECT_EQ(outbound(), "支持七天无理由退货。|SEND_UNCONFIRMED\n");
}

INSTANTIATE_TEST_SUITE_P(PageVariants, PageChainUnconfirmed, ::testing::Values("swallow", "echoFailed"),
                         [](const ::testing::TestParamInfo<std::string_view>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace lumora
