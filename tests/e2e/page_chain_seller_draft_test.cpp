// The seller has begun typing in the workbench's reply box when a buyer's
// question comes in (set-up in page_chain_fixture.h): the real program's
// reply is neither typed over the seller's words nor sent glued to them.
// Nothing is clicked, the reply waits in the queue with the page's reason on
// record, and once the box is empty again it goes out alone and is recorded
// "SENT" with the bubble the page shows.
#include "page_chain_fixture.h"

namespace lumora::testing {
namespace {

constexpr std::string_view kDraft = "您好，这款我先帮您查";

class PageChainSellerDraft : public PageChainFixture {};

TEST_F(PageChainSellerDraft, TheReplyWaitsForTheSellersDraftAndIsNeverGluedToIt) {
  page_step("document.querySelector('.sendBox___s2 textarea').value = '" + std::string(kDraft) + "'");
  ASSERT_NO_FATAL_FAILURE(ask_after_baseline());
  const std::string not_dispatched =
      "SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_not_dispatched' "
      "AND detail_json LIKE '%COMPOSER_HOLDS_SELLER_TEXT%'";
  ASSERT_TRUE(eventually([&] { return count(not_dispatched) >= 1; }, 90s)) << audit_trail();
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(reported("box"), kDraft);
  EXPECT_EQ(reported_sends(), 0);
  EXPECT_EQ(outbound(), "支持七天无理由退货。|QUEUED_PLATFORM\n");
  // Nothing of the page was at fault: the account's selectors stand.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.adapter_selector_mismatch'"), 0);

  // The seller empties the box: the reply goes, alone.
  page_step("document.querySelector('.sendBox___s2 textarea').value = ''");
  ASSERT_TRUE(eventually([&] { return outbound() == "支持七天无理由退货。|SENT\n"; }, 60s)) << outbound() << audit_trail();
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(sent_log(), std::string(kOpenConversation) + "|支持七天无理由退货。\n");
}

}  // namespace
}  // namespace lumora::testing
