// A buyer who greets twice in the real program (set-up in
// page_chain_fixture.h), the seller's model answering through the gateway:
// the model's own greeting may not go out unseen, so the store's greeting
// answers in its place. That answers the buyer: each greeting gets its
// reply on the page, a different one the second time, and the conversation
// stays with the automatic reception; no person is called to a
// conversation that holds nothing but greetings answered, and the seller's
// list counts nobody waiting for one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/held_model.h"
#include "e2e/page_chain_fixture.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kOpenConversation;

class PageChainGreeting : public testing::PageChainFixture {
 protected:
  void SetUp() override {
    model_.install();
    ASSERT_NO_FATAL_FAILURE(PageChainFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(model_.configure(home_.path(), "0.82"));
  }

  std::string page_set_up_script() const override {
    return "<script>document.querySelector('.messageList___m1').innerHTML = '';"
           "window.fixtureChat.addBubble(true, '您好，药师小李为您服务', '12:00:00');</script>";
  }

  std::string outbound_statuses() {
    return rows("SELECT status FROM messages WHERE direction = 'OUTBOUND' ORDER BY created_at, rowid");
  }

  // "mode|status" of the open conversation, and the reminders written for it.
  std::string holder() {
    const std::string id = testing::local_conversation_id(kOpenConversation);
    return rows("SELECT mode || '|' || status FROM conversations WHERE id = '" + id + "'") +
           rows("SELECT COUNT(*) FROM audit_events WHERE action = 'customer.human_review_reminder_created'");
  }

  testing::HeldModel model_{"在的，亲，请问有什么可以帮您？", false};
};

TEST_F(PageChainGreeting, TwoGreetingsAreAnsweredAndTheConversationStaysAutomatic) {
  {
    auto attached = program_->attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  page_step("window.fixtureChat.addBubble(false, '在吗', '12:07:00')");
  ASSERT_TRUE(eventually([&] { return outbound_statuses() == "SENT\n"; }, 90s)) << outbound() << audit_trail();
  EXPECT_EQ(holder(), "AUTO|AI_REPLIED\n0\n");

  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
  page_step("window.fixtureChat.addBubble(false, '在吗', '12:08:00')");
  ASSERT_TRUE(eventually([&] { return outbound_statuses() == "SENT\nSENT\n"; }, 90s)) << outbound() << audit_trail();
  EXPECT_EQ(holder(), "AUTO|AI_REPLIED\n0\n");
  EXPECT_EQ(rows("SELECT COUNT(DISTINCT text) FROM messages WHERE direction = 'OUTBOUND'"), "2\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE direction = 'OUTBOUND' AND source LIKE 'SAFE_RECEPTION:AI:%'"),
            "2\n");
  // Each answer was typed once, into the open conversation.
  const std::string typed = rows("SELECT '" + std::string(kOpenConversation) +
                                 "|' || text FROM messages WHERE direction = 'OUTBOUND' ORDER BY created_at, rowid");
  EXPECT_TRUE(eventually([&] { return sent_log() == typed; }, 10s)) << sent_log() << typed;

  // The seller's list holds nobody waiting for a person.
  // (The nav button carries the count of conversations waiting for a person.)
  ASSERT_TRUE(testing::page_shows(*program_, testing::text_is_shown("经营总览"), 60s));
  ASSERT_TRUE(testing::page_shows(
      *program_, "(() => { const b = [...document.querySelectorAll('.shell-nav button')]"
                 ".find(b => b.innerText.includes('AI 客服')); if (!b) return false; b.click(); return true; })()"));
  EXPECT_TRUE(testing::page_shows(*program_, testing::text_is_shown("待人工 0")));
}

}  // namespace
}  // namespace lumora
