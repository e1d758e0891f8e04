// A Pinduoduo store served through its merchant chat in the real program
// (set-up in page_chain_fixture.h). The chat shows one customer at a time;
// a click on another customer's row marks that row active at once, and the
// page draws that customer's bubbles only after it has fetched them, as a
// chat over a slow connection does (here on the program's looks, not on a
// timer). The bubbles shown meanwhile are the
// customer's before, and never another customer's words.
#include "page_chain_fixture.h"

namespace lumora::testing {
namespace {

const std::string kPinduoduoStore = verified_store_sql("拼多多", "毛毯小店", "拼多多主号", "");

constexpr std::string_view kFirstAvatar = "/avatar/buyer-7788.png";
constexpr std::string_view kSecondAvatar = "/avatar/buyer-9911.png";
constexpr std::string_view kSecondQuestion = "请问今天能发货吗";

class PageChainPinduoduoSwitch : public PageChainFixture {
 protected:
  std::string_view page_file() const override { return "pinduoduo_chat.html"; }
  std::string_view page_path() const override { return "/chat-merchant"; }
  std::string_view store_sql() const override { return kPinduoduoStore; }
  // The first customer's wait is over; the second one's chat holds their
  // question.
  std::string page_set_up_script() const override {
    return "<script>document.querySelector('.chat-item-box.active .unread').remove();"
           "window.fixtureChat.setChat('" + std::string(kSecondAvatar) +
           "', '<li class=\"onemsg\"><div class=\"buyer-item\"><div class=\"msg-content-box\">" +
           std::string(kSecondQuestion) + "</div></div></li>');</script>";
  }

  // The chat draws the clicked customer's bubbles only after the program
  // has read the page three times since the click (its third look for the
  // switch), and no sooner, however the looks are timed.
  static std::string draw_at_third_look() {
    return "window.fixtureChat.switchDelayMs = null;" + draw_after_readings(".chat-list", 3);
  }

  std::string words_of(std::string_view avatar) {
    return rows("SELECT m.text FROM messages m JOIN conversations c ON c.id = m.conversation_id "
                "WHERE m.direction = 'INBOUND' AND c.external_conversation_id = '" + std::string(avatar) +
                "' ORDER BY m.rowid");
  }

  // The second customer starts waiting while the first one's chat is open;
  // the chat draws theirs at the activation's third look after the click,
  // or (`at_a_look` false) only once the test says, cycles later. Their
  // conversation holds their own question once the page has shown it; the
  // first customer's words ("好的，谢谢" the newest) are never stored as
  // theirs.
  void expect_the_switched_chat_read_as_its_own(bool at_a_look) {
    {
      auto attached = program_->attach();
      ASSERT_TRUE(attached) << attached.error();
    }
    ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
    page_step((at_a_look ? draw_at_third_look() : std::string("window.fixtureChat.switchDelayMs = null;")) +
              "document.querySelectorAll('.chat-item-box')[1].insertAdjacentHTML('beforeend', "
              "'<span class=\"unread\">已等待 5 秒</span>')");
    ASSERT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM audit_events "
                                              "WHERE action = 'platform.pinduoduo_conversation_activated'") > 0; },
                           60s))
        << audit_trail();
    // The first activation saw the switch only when the chat was drawn
    // while it looked.
    EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.switchSeen') FROM audit_events "
                   "WHERE action = 'platform.pinduoduo_conversation_activated' ORDER BY rowid LIMIT 1"),
              at_a_look ? "1\n" : "0\n");
    ASSERT_NO_FATAL_FAILURE(wait_cycles(3));
    if (!at_a_look) {
      EXPECT_EQ(words_of(kSecondAvatar), "") << audit_trail();
      page_step("window.fixtureChat.drawChat()");
    }
    ASSERT_TRUE(eventually([&] { return words_of(kSecondAvatar) == std::string(kSecondQuestion) + "\n"; }, 60s))
        << words_of(kSecondAvatar) << audit_trail();
    ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
    EXPECT_EQ(words_of(kSecondAvatar), std::string(kSecondQuestion) + "\n") << audit_trail();
    EXPECT_EQ(words_of(kFirstAvatar), "");
    // Whatever went out answered the second customer, in their chat.
    ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
    const std::string log = sent_log();
    for (std::size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
      EXPECT_TRUE(std::string_view(log).substr(at).starts_with(std::string(kSecondAvatar) + "|")) << log;
      if (log.find('\n', at) == std::string::npos) break;
    }
  }
};

TEST_F(PageChainPinduoduoSwitch, AChatDrawnAfterTheClickIsReadAsItsOwn) {
  expect_the_switched_chat_read_as_its_own(true);
}

TEST_F(PageChainPinduoduoSwitch, AChatDrawnMuchLaterIsReadAsItsOwn) {
  expect_the_switched_chat_read_as_its_own(false);
}

// The seller answers the second customer while the first one's chat is
// open, and the chat draws the second one's only at the third look after
// the click on their row: the answer goes into the second customer's chat,
// not the one still shown when the row was clicked.
TEST_F(PageChainPinduoduoSwitch, TheSellersAnswerWaitsForItsCustomersChat) {
  {
    auto attached = program_->attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  // The second customer writes and is read; then the first one waits again
  // and the page is back on their chat.
  page_step("document.querySelectorAll('.chat-item-box')[1].insertAdjacentHTML('beforeend', "
            "'<span class=\"unread\">已等待 5 秒</span>')");
  ASSERT_TRUE(eventually([&] { return words_of(kSecondAvatar) == std::string(kSecondQuestion) + "\n"; }, 60s))
      << audit_trail();
  page_step("document.querySelectorAll('.chat-item-box')[0].insertAdjacentHTML('beforeend', "
            "'<span class=\"unread\">已等待 5 秒</span>')");
  ASSERT_TRUE(eventually([&] { return rows("SELECT COUNT(*) FROM audit_events "
                                           "WHERE action = 'platform.pinduoduo_conversation_activated'") == "2\n"; },
                         60s))
      << audit_trail();
  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
  page_step(draw_at_third_look());
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  const std::string before = sent_log();

  EXPECT_EQ(manual_reply(local_conversation_id(kSecondAvatar), "我是店长"), "ok");
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(sent_log(), before + std::string(kSecondAvatar) + "|我是店长\n")
      << audit_trail();
}

}  // namespace
}  // namespace lumora::testing
