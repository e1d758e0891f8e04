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
// marks it failed to send ("发送失败", with a toast), or refuses it as sent
// too often ("发送过于频繁", a toast and a mark without words).
class PageChainUnconfirmed : public testing::PageChainFixture,
                             public ::testing::WithParamInterface<std::string_view> {};

TEST_P(PageChainUnconfirmed, ASendThePageDoesNotConfirmIsHeldForAPersonAndNeverSentAgain) {
  page_step("window.fixtureChat.sendVariant = '" + std::string(GetParam()) + "'");
  ASSERT_NO_FATAL_FAILURE(ask_after_baseline());

  // The reply reads "SEND_UNCONFIRMED" from the moment its send starts: the
  // outcome is the hand-over's event.
  ASSERT_TRUE(eventually([&] {
    return rows("SELECT COUNT(*) FROM audit_events WHERE action IN ('platform.reply_unconfirmed', "
                "'platform.reply_verified')") == "1\n";
  }, 90s)) << rows("SELECT action, detail_json FROM audit_events ORDER BY rowid");
  ASSERT_EQ(outbound(), "支持七天无理由退货。|SEND_UNCONFIRMED\n")
      << outbound() << rows("SELECT action, detail_json FROM audit_events ORDER BY rowid");
  EXPECT_EQ(rows("SELECT mode FROM conversations"), "HUMAN\n");

  // Three further cycles pass over the page; none sends the reply again.
  ASSERT_NO_FATAL_FAILURE(wait_cycles(3));
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(reported_sends(), 1);
  EXPECT_EQ(outbound(), "支持七天无理由退货。|SEND_UNCONFIRMED\n");
}

INSTANTIATE_TEST_SUITE_P(PageVariants, PageChainUnconfirmed, ::testing::Values("swallow", "echoFailed", "echoThrottled"),
                         [](const ::testing::TestParamInfo<std::string_view>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace lumora


namespace lumora {
namespace {

// A store with two accounts signed in to the same pharmacy (the same shop
// reference), each served through its own window: both windows show the
// buyer's conversation. The buyer's question is taken in once and answered
// once, through whichever window read it first.
class PageChainTwoWindows : public testing::PageChainFixture {
 protected:
  std::string_view store_sql() const override {
    static const std::string sql =
        testing::kRunningStore +
        "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, account_ref, login_status, "
        "verification_state, adapter_state, auto_reconnect, created_at, updated_at) VALUES ('a2', 's1', '美团', "
        "'药师二号', 'p2', '1001', 'LOGGED_IN', 'VERIFIED', 'SEND_READY', 1, 't', 't');\n";
    return sql;
  }
};

TEST_F(PageChainTwoWindows, ABuyerBothWindowsShowIsAnsweredOnce) {
  const std::string baselined =
      "SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_sequence_baselined'";
  ASSERT_TRUE(eventually([&] { return count(baselined) == 2; }, 90s)) << audit_trail();
  page_step("window.fixtureChat.addBubble(false, '" + std::string(kBuyerQuestion) + "', '12:07:00')");
  ASSERT_TRUE(eventually([&] { return outbound() == "支持七天无理由退货。|SENT\n"; }, 90s)) << outbound() << audit_trail();
  // Both windows have read the question by the time the other one has been
  // passed over for it.
  const std::string passed_over =
      "SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_taken_by_other_account'";
  ASSERT_TRUE(eventually([&] { return count(passed_over) == 1; }, 60s)) << outbound() << audit_trail();
  EXPECT_EQ(inbound(), std::string(kBuyerQuestion) + "|RECEIVED\n");
  EXPECT_EQ(outbound(), "支持七天无理由退货。|SENT\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM conversations"), "1\n");
}

}  // namespace
}  // namespace lumora
