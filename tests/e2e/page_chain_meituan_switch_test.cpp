// The Meituan pharmacy workbench in the real program (set-up in
// page_chain_fixture.h) after the seller ended 张三's conversation: his
// bubbles stay shown, 李四 waits, and the cycle opens 李四's session. The
// page marks 李四's row active and names him at once but draws his list
// only after it has fetched it (here on the program's readings, not on a
// timer). The bubbles shown meanwhile are 张三's, and never 李四's words.
#include "page_chain_fixture.h"

namespace lumora::testing {
namespace {

constexpr std::string_view kSecondQuestion = "这个药可以退货吗";

class PageChainMeituanSwitch : public PageChainFixture {
 protected:
  // 李四's own list holds his question; his row says he waits.
  std::string page_set_up_script() const override {
    return "<script>window.fixtureChat.keepListsApart();"
           "window.fixtureChat.addBubbleTo('" + std::string(kOtherConversation) + "', '" +
           std::string(kSecondQuestion) + "', '12:08:00');"
           "document.querySelector('[data-conversation-id=\"" + std::string(kOtherConversation) +
           "\"]').textContent = '李四 待接待(1)';</script>";
  }

  // The opened session's list is drawn once the program has read the page
  // `readings` times since the click on 李四's row.
  static std::string draw_opened_after_readings(int readings) {
    return "window.fixtureChat.drawLate = true;" +
           draw_after_readings("[data-conversation-id=\"" + std::string(kOtherConversation) + "\"]", readings);
  }

  std::string words_of(std::string_view conversation) {
    return rows("SELECT m.text FROM messages m JOIN conversations c ON c.id = m.conversation_id "
                "WHERE m.direction = 'INBOUND' AND c.external_conversation_id = '" + std::string(conversation) +
                "' ORDER BY m.rowid");
  }

  // 张三's conversation ends (his row leaves the list, his bubbles stay)
  // and the cycle opens 李四's; the page draws 李四's list at the third
  // reading after the click, or (`at_a_look` false) only once the test
  // says, cycles later. 李四's conversation holds his own question and
  // nothing of 张三's; what went out went to 李四.
  void expect_the_opened_session_read_as_its_own(bool at_a_look) {
    ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
    page_step((at_a_look ? draw_opened_after_readings(3) : std::string("window.fixtureChat.drawLate = true;")) +
              "window.fixtureChat.closeConversation(false);"
              "document.querySelector('[data-conversation-id=\"" + std::string(kOpenConversation) +
              "\"]').hidden = true;");
    // A few cycles: the click on 李四's row, and readings after it.
    ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
    ASSERT_NO_FATAL_FAILURE(wait_cycles(4));
    if (!at_a_look) {
      EXPECT_EQ(words_of(kOtherConversation), "") << audit_trail();
      page_step("window.fixtureChat.drawChat()");
    }
    ASSERT_TRUE(eventually([&] { return words_of(kOtherConversation) == std::string(kSecondQuestion) + "\n"; },
                           60s))
        << words_of(kOtherConversation) << audit_trail();
    ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
    EXPECT_EQ(words_of(kOtherConversation), std::string(kSecondQuestion) + "\n");
    EXPECT_EQ(words_of(kOpenConversation), "");
    ASSERT_TRUE(eventually([&] { return reported_sends() > 0; }, 60s)) << audit_trail();
    EXPECT_EQ(sent_log(), std::string(kOtherConversation) + "|支持七天无理由退货。\n") << audit_trail();
  }
};

TEST_F(PageChainMeituanSwitch, ASessionDrawnAfterTheClickIsReadAsItsOwn) {
  expect_the_opened_session_read_as_its_own(true);
}

TEST_F(PageChainMeituanSwitch, ASessionDrawnMuchLaterIsReadAsItsOwn) {
  expect_the_opened_session_read_as_its_own(false);
}

// The seller answers 李四 while 张三's conversation is open, and the page
// draws 李四's list only at the third reading after the click on his row:
// the answer goes into 李四's chat, not into 张三's still shown.
TEST_F(PageChainMeituanSwitch, TheSellersAnswerWaitsForItsCustomersChat) {
  ASSERT_NO_FATAL_FAILURE(exec_sql(
      "INSERT INTO conversations (id, store_id, customer_name, mode, status, last_activity, platform_account_id, "
      "external_conversation_id, created_at) VALUES ('" + local_conversation_id(kOtherConversation) +
      "', 's1', '李四', 'AUTO', 'WAITING', 't', 'a1', '" + std::string(kOtherConversation) + "', 't');"));
  {
    auto attached = program_->attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  page_step(draw_opened_after_readings(3));
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());

  EXPECT_EQ(manual_reply(local_conversation_id(kOtherConversation), "我是店长"), "ok");
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(sent_log(), std::string(kOtherConversation) + "|我是店长\n") << audit_trail();
}

}  // namespace
}  // namespace lumora::testing
