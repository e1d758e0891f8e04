// A Xianyu store served through its web IM in the real program (set-up in
// page_chain_fixture.h), where the page names its buyers only by their
// nicknames. The page below keeps one message list per contact and records
// each send under the buyer whose chat it went into ("buyer-0", "buyer-1"),
// whatever the buyers are called, so a reply that reached the wrong buyer
// shows.
#include <csignal>

#include "page_chain_fixture.h"

namespace lumora::testing {
namespace {

// A running Xianyu store on account 2001.
const std::string kXianyuStore = verified_store_sql("闲鱼", "闲置小铺", "闲鱼号", "2001");

// `names` renames the contacts (and the open chat's header), the chat of
// each is kept apart; `addBubble` adds a
// buyer's bubble to the open chat, `open(i)` opens contact i.
constexpr std::string_view kBuyersScript = R"js(
<script>
  (() => {
    const chat = window.fixtureChat;
    const list = document.querySelector('#message-list-scrollable');
    const contacts = [...document.querySelectorAll('.contact')];
    const threads = contacts.map(() => '');
    let current = 0;
    threads[0] = list.innerHTML;
    chat.names = (names) => {
      names.forEach((name, i) => { contacts[i].firstChild.textContent = name + ' '; });
      document.querySelector('.peer').textContent = names[current] + ' (x*y)';
    };
    chat.open = (i) => {
      threads[current] = list.innerHTML;
      current = i;
      contacts[i].click();
      list.innerHTML = threads[i];
      document.querySelector('.sendbox-bottom textarea').value = '';
    };
    let bubbles = 0;
    chat.addBubble = (text) => {
      const row = document.createElement('div');
      row.className = 'message-row';
      row.setAttribute('data-msg-id', 'xy-new-' + (++bubbles));
      row.innerHTML = '<span class="textContent"></span>';
      row.querySelector('.textContent').textContent = text;
      list.appendChild(row);
    };
    const sent = [];
    sent.push = function (entry) {
      entry.conversation = 'buyer-' + current;
      return Array.prototype.push.call(this, entry);
    };
    chat.sent = sent;
  })();
</script>
)js";

class PageChainXianyuBuyers : public PageChainFixture {
 protected:
  std::string_view page_file() const override { return "xianyu_im.html"; }
  std::string_view store_sql() const override { return kXianyuStore; }
  std::string page_set_up_script() const override { return std::string(kBuyersScript); }

  // The open chat's buyer renames and writes, with the program running or
  // (`while_stopped`) killed first and started again after: the message is
  // taken in under the new name and answered in the same chat.
  void expect_the_renaming_message_answered(bool while_stopped) {
    ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
    if (while_stopped) {
      program_->signal(SIGKILL);
      ASSERT_NE(program_->wait_exit(30s), -1);
      program_.reset();
    }
    page_step("window.fixtureChat.names(['买家小李', '旧衣回收']);"
              "window.fixtureChat.addBubble('" + std::string(kBuyerQuestion) + "')");
    if (while_stopped) start_program();
    ASSERT_TRUE(eventually([&] { return outbound() == "支持七天无理由退货。|SENT\n"; }, 90s))
        << outbound() << audit_trail();
    ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
    EXPECT_EQ(sent_log(), "buyer-0|支持七天无理由退货。\n");
    EXPECT_EQ(rows("SELECT c.customer_name, m.text FROM messages m JOIN conversations c ON c.id = m.conversation_id "
                   "WHERE m.direction = 'INBOUND'"),
              "买家小李|" + std::string(kBuyerQuestion) + "\n");
  }
};

// Two buyers called alike: the reply the program made for the first one's
// question is held while the seller's draft sits in that chat's box; the
// page then shows the second one's chat under the same name. The reply must
// not go into the second buyer's chat.
TEST_F(PageChainXianyuBuyers, AReplyNeverGoesToAnotherBuyerOfTheSameName) {
  {
    auto attached = program_->attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  page_step("window.fixtureChat.names(['买家小王', '买家小王'])");
  page_step("document.querySelector('.sendbox-bottom textarea').value = '稍等我看下'");
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  page_step("window.fixtureChat.addBubble('" + std::string(kBuyerQuestion) + "')");
  ASSERT_TRUE(eventually([&] { return outbound() == "支持七天无理由退货。|QUEUED_PLATFORM\n"; }, 60s))
      << outbound() << audit_trail();

  page_step("window.fixtureChat.open(1)");
  ASSERT_NO_FATAL_FAILURE(wait_cycles(4));
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(sent_log(), "") << outbound() << audit_trail();

  // Neither does the seller's own answer: it is refused in words, and
  // nowhere shown as sent.
  const std::string answer = manual_reply(local_conversation_id("买家小王"), "我是店长");
  EXPECT_NE(answer.find("平台聊天页面或目标会话当前不可用"), std::string::npos) << answer;
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(sent_log(), "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE text = '我是店长' AND status = 'SENT'"), 0) << outbound();
}

// The page shows the open chat's buyer in its top bar in an element of its
// own (no header class of the page's) and again in a panel beside the chat:
// neither is a second contact of the name, so the buyer's question is
// answered in their chat.
TEST_F(PageChainXianyuBuyers, TheBuyersNameAboveAndBesideTheChatIsNoSecondContact) {
  page_step("document.querySelector('.chat-header').className = 'im-top';"
            "document.querySelector('.peer').innerHTML = '<span>买家小王</span> <span>(x*y)</span>';"
            "const panel = document.createElement('div');"
            "panel.style.cssText = 'position:absolute;left:960px;top:0;width:200px';"
            "panel.innerHTML = '<p>买家小王</p><p>信用极好</p>';"
            "document.body.appendChild(panel)");
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  page_step("window.fixtureChat.addBubble('" + std::string(kBuyerQuestion) + "')");
  ASSERT_TRUE(eventually([&] { return outbound() == "支持七天无理由退货。|SENT\n"; }, 60s))
      << outbound() << audit_trail();
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(sent_log(), "buyer-0|支持七天无理由退货。\n");
}

// A nickname holding markup and quotes is the buyer's text, nothing more: the
// seller's conversation list shows it as written, and the reply to the
// buyer's question goes into that buyer's chat although another contact's
// nickname begins with the same characters.
TEST_F(PageChainXianyuBuyers, ANicknameWithMarkupIsTextAndItsPrefixIsAnotherBuyer) {
  const std::string name = R"(<b>阿'花"</b>)";
  {
    auto attached = program_->attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(*program_, text_is_shown("经营总览"), 60s));
  page_step("window.fixtureChat.names([" + json::to_text(json::Value(name)) + ", " +
            json::to_text(json::Value(name + "家")) + "])");
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  page_step("window.fixtureChat.addBubble('" + std::string(kBuyerQuestion) + "')");
  ASSERT_TRUE(eventually([&] { return outbound() == "支持七天无理由退货。|SENT\n"; }, 60s))
      << outbound() << audit_trail();
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(sent_log(), "buyer-0|支持七天无理由退货。\n");
  EXPECT_EQ(rows("SELECT customer_name, external_conversation_id FROM conversations"), name + "|" + name + "\n");

  // (The nav button carries the count of conversations waiting for a person.)
  ASSERT_TRUE(page_shows(*program_,
                         "(() => { const b = [...document.querySelectorAll('.shell-nav button')]"
                         ".find(b => b.innerText.includes('AI 客服')); if (!b) return false; b.click(); return true; })()"));
  EXPECT_TRUE(page_shows(*program_, text_is_shown(name)));
  // Not as a bold "阿'花"" the page made of it.
  EXPECT_TRUE(page_shows(*program_, "![...document.querySelectorAll('b')].some(b => b.textContent === " +
                                        json::to_text(json::Value(R"(阿'花")")) + ")"));
}

// The open chat's buyer renames and writes: the page shows the new name
// with the message that brought it. That message is the buyer's, not
// history: it is taken in under the new name and answered in the same chat.
TEST_F(PageChainXianyuBuyers, TheMessageThatBringsARenameIsAnswered) {
  expect_the_renaming_message_answered(/*while_stopped=*/false);
}

// The same rename while the program is not running: the first reading
// after the start shows the chat under its new name with the message that
// came with it. It is the chat the program read before it stopped, so the
// message is taken in and answered, not passed over as history.
TEST_F(PageChainXianyuBuyers, TheMessageThatBringsARenameWhileStoppedIsAnswered) {
  expect_the_renaming_message_answered(/*while_stopped=*/true);
}

// The open chat's buyer has no nickname: the header shows only the masked
// name in brackets, so the page gives no name to read the chat under, and
// the program stays on that chat. The store must not go on saying it reads
// and answers its buyers while nothing of it is read; once the seller opens
// a named buyer's chat, that chat is read and answered again.
TEST_F(PageChainXianyuBuyers, AChatWithoutANicknameIsNotClaimedAsServed) {
  {
    auto attached = program_->attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  page_step("window.fixtureChat.names(['', '旧衣回收']);"
            "window.fixtureChat.addBubble('" + std::string(kBuyerQuestion) + "')");
  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
  const std::string served = "平台消息读取与发送回执已核验，AI 自动接待中";
  EXPECT_TRUE(eventually([&] { return rows("SELECT health_message FROM stores") != served + "\n"; }, 30s))
      << rows("SELECT runtime_state, health_message FROM stores");
  EXPECT_EQ(rows("SELECT runtime_state FROM stores"), "RUNNING_READ_ONLY\n");
  EXPECT_NE(rows("SELECT health_message FROM stores").find("昵称"), std::string::npos)
      << rows("SELECT health_message FROM stores");
  EXPECT_EQ(inbound(), "");
  ASSERT_NO_FATAL_FAILURE(expect_store_bar_not_connected());
  EXPECT_TRUE(page_shows(*program_, text_is_shown("读不到买家昵称")));

  page_step("window.fixtureChat.open(1)");
  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
  page_step("window.fixtureChat.addBubble('" + std::string(kBuyerQuestion) + "')");
  ASSERT_TRUE(eventually([&] { return outbound() == "支持七天无理由退货。|SENT\n"; }, 60s))
      << outbound() << audit_trail();
  ASSERT_NO_FATAL_FAILURE(wait_for_next_report());
  EXPECT_EQ(sent_log(), "buyer-1|支持七天无理由退货。\n");
  EXPECT_TRUE(eventually([&] { return rows("SELECT runtime_state, health_message FROM stores") ==
                                      "RUNNING_SEND|" + served + "\n"; }, 30s))
      << rows("SELECT runtime_state, health_message FROM stores");
}

// The web IM loses its connection and its "重连" brings nothing back: the
// banner stays. Nothing of the page is read or sent then, so the store must
// not go on saying it reads and answers its buyers; once the connection is
// back, it serves again by itself.
TEST_F(PageChainXianyuBuyers, AConnectionThatStaysLostIsNotClaimedAsServed) {
  {
    auto attached = program_->attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  page_step("window.fixtureChat.addBubble('" + std::string(kBuyerQuestion) + "')");
  ASSERT_TRUE(eventually([&] { return outbound() == "支持七天无理由退货。|SENT\n"; }, 60s))
      << outbound() << audit_trail();
  const std::string served = "RUNNING_SEND|平台消息读取与发送回执已核验，AI 自动接待中\n";
  ASSERT_TRUE(eventually([&] { return rows("SELECT runtime_state, health_message FROM stores") == served; }, 30s))
      << rows("SELECT runtime_state, health_message FROM stores");

  page_step("const control = document.querySelector('.banner a'); control.replaceWith(control.cloneNode(true));"
            "window.fixtureChat.showBanner()");
  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
  EXPECT_TRUE(eventually([&] { return rows("SELECT runtime_state FROM stores") == "RUNNING_READ_ONLY\n"; }, 30s))
      << rows("SELECT runtime_state, health_message FROM stores");
  EXPECT_NE(rows("SELECT health_message FROM stores").find("连接中断"), std::string::npos)
      << rows("SELECT health_message FROM stores");
  EXPECT_NE(rows("SELECT status_message FROM platform_accounts").find("连接中断"), std::string::npos)
      << rows("SELECT status_message FROM platform_accounts");
  // (The nav button carries the count of conversations waiting for a person.)
  ASSERT_TRUE(page_shows(*program_,
                         "(() => { const b = [...document.querySelectorAll('.shell-nav button')]"
                         ".find(b => b.innerText.includes('AI 客服')); if (!b) return false; b.click(); return true; })()"));
  EXPECT_TRUE(page_shows(*program_, text_is_shown("消息未接通")));

  page_step("document.querySelector('.banner').hidden = true");
  EXPECT_TRUE(eventually([&] { return rows("SELECT runtime_state, health_message FROM stores") == served; }, 60s))
      << rows("SELECT runtime_state, health_message FROM stores");
}

}  // namespace
}  // namespace lumora::testing
