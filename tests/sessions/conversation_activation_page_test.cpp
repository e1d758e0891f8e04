// Conversation activation in headless Chromium on the fixture platform
// pages: each run goes through activate_conversation on a window of the
// shell, as the session cycle runs it, with a real database for the events
// and the pauses recorded instead of slept.
#include "sessions/conversation_activation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "domain/platform_hosts.h"
#include "fakes/fixture_account_windows.h"
#include "sessions/conversation_activation_answer.h"
#include "sessions/dom_message_reader.h"
#include "support/db_probe.h"
#include "support/file_probe.h"
#include "support/schema_database.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;
using lumora::testing::FixturePage;
using lumora::testing::FixturePageServer;

constexpr std::string_view kLabel = "platform-login-activation";

std::string member_text(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : std::string("<absent>");
}

std::string member_json(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr ? json::to_text(*member) : std::string("<absent>");
}

class ConversationActivationPageTest : public ::testing::Test {
 protected:
  // Serves the fixture page `file` at `path` and shows `url` in the window.
  void show(std::string_view file, std::string path, const std::string& url) {
    ASSERT_NO_FATAL_FAILURE(windows.serve_fixture_file(file, std::move(path)));
    if (!windows.shell->contains(kLabel)) {
      windows.open(std::string(kLabel), "activation", url);
    } else {
      ASSERT_TRUE(windows.shell->navigate(kLabel, url));
    }
    ASSERT_TRUE(windows.wait_page(kLabel, url)) << url;
  }

  ConversationActivation activate(std::string_view platform) {
    pauses.clear();
    return activate_conversation(*windows.shell, kLabel, platform, "a1", db.connection(),
                                 [this](std::chrono::milliseconds pause) { pauses.push_back(pause.count()); });
  }

  // Runs the statements in the page and gives the value of `result`.
  json::Value run(std::string_view statements, std::string_view result = "true") {
    auto value = windows.shell->evaluate(kLabel, fmt::format("(() => {{ {}; return {}; }})()", statements, result), 3s);
    EXPECT_TRUE(value) << statements;
    return value ? std::move(*value) : json::Value();
  }

  std::vector<std::string> actions() {
    return testing::column0(db.connection(), "SELECT action FROM audit_events ORDER BY id");
  }

  lumora::testing::FixtureAccountWindows windows;
  testing::SchemaDatabase db;
  std::vector<long long> pauses;
};

TEST_F(ConversationActivationPageTest, MeituanReachesAnOpenConversationOverSuccessiveRuns) {
  show("meituan_pharmacy_im.html", "/im", FixturePageServer::url(domain::kMeituanPharmacyHost, "/im?poi=1001"));
  // On the history tab, no session chosen, the list empty until a queue
  // opens; the waiting queue is empty (full-width brackets).
  run("window.fixtureChat.selectTab('历史会话'); window.fixtureChat.closeConversation(true);"
      "window.fixtureChat.setQueue('serving', 5); window.fixtureChat.setQueue('waiting', 0, true)");

  const json::Value tab = activate("美团").activation;
  EXPECT_EQ(json::to_text(tab), R"({"action":"CURRENT_TAB_CLICKED","changed":true,"tabChanged":true})");
  EXPECT_EQ(pauses, std::vector<long long>{350});

  const json::Value queue = activate("美团").activation;
  EXPECT_EQ(json::to_text(queue), R"({"action":"NONEMPTY_QUEUE_CLICKED","changed":true,"queueChanged":true,)"
                                  R"j("queueText":"接待中(5)","tabChanged":false})j");
  EXPECT_EQ(json::to_text(run("", "window.fixtureChat.openedQueues")), R"(["serving"])");

  const json::Value row = activate("美团").activation;
  EXPECT_EQ(json::to_text(row), R"({"action":"CUSTOMER_SESSION_CLICKED","changed":true,"likelyUnread":true,)"
                                R"j("queueChanged":false,"sessionChanged":true,"sessionText":"张三 待接待(2)",)j"
                                R"("tabChanged":false})");

  const json::Value open = activate("美团").activation;
  EXPECT_EQ(member_text(open, "action"), "CONVERSATION_ALREADY_ACTIVE");
  EXPECT_EQ(member_json(open, "changed"), "false");
  EXPECT_EQ(member_json(open, "conversationOpen"), "true");
  EXPECT_EQ(member_json(open, "openConversation"),
            R"({"conversationId":"mt-conv-1001","customerName":"张三","customerRef":"mt-buyer-77",)"
            R"("realtimeReady":true})");
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(target_conversation_open(open, "mt-conv-1001"));
  EXPECT_FALSE(target_conversation_open(open, "mt-conv-1002"));
  EXPECT_TRUE(actions().empty());  // Meituan's clicks are not recorded
}

TEST_F(ConversationActivationPageTest, MeituanQueuesSelectedSessionAndEmptyList) {
  show("meituan_pharmacy_im.html", "/im", FixturePageServer::url(domain::kMeituanPharmacyHost, "/im?poi=1001"));
  // A selected session whose conversation ended is opened again.
  run("window.fixtureChat.disableEndButton()");
  const json::Value reopened = activate("美团医药").activation;
  EXPECT_EQ(json::to_text(reopened), R"({"action":"SELECTED_SESSION_REOPENED","changed":true,)"
                                     R"("conversationOpen":false,"likelyUnread":true,"sessionActive":true,)"
                                     R"j("sessionText":"张三 待接待(2)","tabChanged":false})j");
  EXPECT_EQ(member_text(activate("美团").activation, "action"), "CONVERSATION_ALREADY_ACTIVE");

  // A waiting queue with customers goes before the serving one above it.
  run("window.fixtureChat.closeConversation(true); window.fixtureChat.setQueue('serving', 5);"
      "window.fixtureChat.setQueue('waiting', 2)");
  EXPECT_EQ(member_text(activate("美团").activation, "queueText"), "待接待(2)");
  EXPECT_EQ(json::to_text(run("", "window.fixtureChat.openedQueues")), R"(["waiting"])");

  // Nothing to open: the left pane is reported.
  run("window.fixtureChat.closeConversation(true); window.fixtureChat.setQueue('serving', 0);"
      "window.fixtureChat.setQueue('waiting', 0, true)");
  const json::Value none = activate("美团").activation;
  EXPECT_EQ(member_text(none, "action"), "NONE");
  EXPECT_EQ(member_text(none, "reason"), "LIVE_SESSION_NOT_FOUND");
  EXPECT_EQ(member_json(none, "changed"), "false");
  EXPECT_EQ(member_json(none, "queueChanged"), "false");
  EXPECT_EQ(member_json(none, "blankChatFrame"), "true");
  EXPECT_EQ(member_text(none, "leftPaneText"), "当前会话 历史会话 接待中(0) 待接待（0）");
  EXPECT_FALSE(open_conversation_of(none) && open_conversation_of(none)->realtime_ready);
  EXPECT_TRUE(pauses.empty());

  // A row without ids is known by its time and clicked where the pointer
  // cursor is set, not on the text that inherits it.
  run("const row = document.createElement('div'); row.style.cursor = 'pointer';"
      "row.innerHTML = '<span>王五</span> <span>12:05</span>';"
      "row.addEventListener('click', () => { window.fixtureChat.rowClicks = (window.fixtureChat.rowClicks || 0) + 1; });"
      "document.querySelector('.sessionList___s1').appendChild(row)");
  const json::Value plain = activate("美团").activation;
  EXPECT_EQ(member_text(plain, "action"), "CUSTOMER_SESSION_CLICKED");
  EXPECT_EQ(member_text(plain, "sessionText"), "王五 12:05");
  EXPECT_EQ(member_json(plain, "likelyUnread"), "false");
  EXPECT_EQ(json::to_text(run("", "window.fixtureChat.rowClicks")), "1");
}

TEST_F(ConversationActivationPageTest, PinduoduoLeavesAnOpenConversationAndClicksWaitingCustomers) {
  show("pinduoduo_chat.html", "/chat-merchant", FixturePageServer::url(domain::kPinduoduoMerchantHost, "/chat-merchant/"));
  // The active customer's own waiting mark does not count: no click, no event.
  const json::Value open = activate("拼多多").activation;
  EXPECT_EQ(member_text(open, "action"), "CONVERSATION_ALREADY_ACTIVE");
  EXPECT_EQ(member_json(open, "likelyUnread"), "true");
  EXPECT_EQ(member_text(open, "customerExcerpt"), "pdd买家7788已等待 30 秒");
  EXPECT_TRUE(target_conversation_open(open, "/avatar/buyer-7788.png"));
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(actions().empty());

  // A second customer waits: their row is clicked, then the first one's,
  // which still shows its wait, then the page is left alone.
  run("window.fixtureChat.addWaitingCustomer('pdd买家5566', '/avatar/buyer-5566.png', '已等待 2 分钟')");
  const json::Value waiting = activate("拼多多").activation;
  EXPECT_EQ(json::to_text(waiting), R"({"action":"UNREAD_CUSTOMER_CLICKED","changed":true,)"
                                    R"("className":"chat-item-box","customerExcerpt":"pdd买家5566已等待 2 分钟",)"
                                    R"("likelyUnread":true,"previousConversation":"/avatar/buyer-7788.png",)"
                                    R"("switchSeen":true})");
  EXPECT_FALSE(target_conversation_open(waiting, "/avatar/buyer-5566.png"));  // the page is still changing
  EXPECT_EQ(pauses, std::vector<long long>{450});
  EXPECT_EQ(member_text(activate("拼多多").activation, "customerExcerpt"), "pdd买家7788已等待 30 秒");
  const json::Value settled = activate("拼多多").activation;
  EXPECT_EQ(member_text(settled, "action"), "CONVERSATION_ALREADY_ACTIVE");
  EXPECT_TRUE(target_conversation_open(settled, "/avatar/buyer-7788.png"));
  EXPECT_EQ(json::to_text(run("", "window.fixtureChat.clicks")), R"(["pdd买家5566","pdd买家7788"])");

  // Without a reply box the active customer is opened again.
  run("window.fixtureChat.hideComposer()");
  const json::Value reopened = activate("pinduoduo").activation;
  EXPECT_EQ(member_text(reopened, "action"), "ACTIVE_CUSTOMER_REOPENED");
  EXPECT_EQ(member_json(reopened, "likelyUnread"), "false");
  EXPECT_EQ(member_text(reopened, "className"), "chat-item-box active");

  EXPECT_EQ(actions(), std::vector<std::string>(3, std::string(kPinduoduoConversationActivatedAction)));
  json::Value counted = waiting;
  counted["unreadCounted"] = json::Value(true);
  EXPECT_EQ(testing::column0(db.connection(), "SELECT detail_json FROM audit_events ORDER BY id LIMIT 1"),
            std::vector<std::string>{json::to_text(counted)});

  // Without rows, or without the workbench, nothing is clicked.
  run("document.querySelectorAll('.chat-item').forEach((item) => item.remove())");
  EXPECT_EQ(member_text(activate("拼多多").activation, "reason"), "CUSTOMER_ROW_NOT_FOUND");
  run("document.querySelector('.merchantApp').className = 'app'");
  EXPECT_EQ(member_text(activate("拼多多").activation, "reason"), "WORKBENCH_ROOT_NOT_FOUND");
  // The same page off the chat's path is not the chat.
  show("pinduoduo_chat.html", "/home", FixturePageServer::url(domain::kPinduoduoMerchantHost, "/home"));
  EXPECT_EQ(member_text(activate("拼多多").activation, "reason"), "NOT_PINDUODUO_CHAT");
  EXPECT_EQ(actions().size(), 3u);
}

// A click on a waiting customer's row marks it active at once; the chat
// draws that customer's bubbles when it has them. Until then the bubbles
// shown are the customer's before: the chat is not ready, the unread mark
// of the row is kept for the reading that shows the new chat, and that
// reading has the new customer's bubbles only.
TEST_F(ConversationActivationPageTest, APinduoduoChatNotYetSwitchedIsReadAsNoOnes) {
  show("pinduoduo_chat.html", "/chat-merchant", FixturePageServer::url(domain::kPinduoduoMerchantHost, "/chat-merchant/"));
  run("document.querySelector('.chat-item-box.active .unread').remove();"
      "window.fixtureChat.switchDelayMs = null;"
      "window.fixtureChat.setChat('/avatar/buyer-5566.png', '<li class=\"onemsg\"><div class=\"buyer-item\">"
      "<div class=\"msg-content-box\">能开发票吗</div></div></li>');"
      "window.fixtureChat.addWaitingCustomer('pdd买家5566', '/avatar/buyer-5566.png', '已等待 2 分钟')");
  const json::Value clicked = activate("拼多多").activation;
  EXPECT_EQ(member_text(clicked, "action"), "UNREAD_CUSTOMER_CLICKED");
  EXPECT_EQ(member_json(clicked, "switchSeen"), "false");
  EXPECT_EQ(member_json(clicked, "likelyUnread"), "false");
  EXPECT_EQ(pauses.size(), static_cast<std::size_t>(kSwitchLooks));

  const auto texts = [&](const conversations::PageReading& reading) {
    std::string joined;
    for (const auto& message : reading.messages) joined += message.text + "|";
    return joined;
  };
  auto before = read_page_messages(*windows.shell, kLabel);
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(before->reading.conversation_id, "/avatar/buyer-5566.png");
  EXPECT_FALSE(before->reading.realtime_ready);
  // The customer before writes on into the list still shown: still theirs.
  run("const item = document.createElement('li'); item.className = 'onemsg';"
      "item.innerHTML = '<div class=\"buyer-item\"><div class=\"msg-content-box\">还在吗</div></div>';"
      "document.querySelector('.msg-list').appendChild(item)");
  auto written_on = read_page_messages(*windows.shell, kLabel);
  ASSERT_TRUE(written_on) << written_on.error();
  EXPECT_FALSE(written_on->reading.realtime_ready);
  // However long the page leaves them shown, those bubbles stay the
  // customer's before, and the next activation clicks the row again,
  // keeping its unread mark for the chat once drawn.
  run("const base = Date.now; Date.now = () => base() + 3600 * 1000");
  auto an_hour_on = read_page_messages(*windows.shell, kLabel);
  ASSERT_TRUE(an_hour_on) << an_hour_on.error();
  EXPECT_FALSE(an_hour_on->reading.realtime_ready);
  const json::Value waiting_again = activate("拼多多").activation;
  EXPECT_EQ(member_text(waiting_again, "action"), "ACTIVE_CUSTOMER_REOPENED");
  EXPECT_EQ(member_json(waiting_again, "previousConversation"), "null");
  EXPECT_EQ(member_json(waiting_again, "switchSeen"), "false");
  EXPECT_EQ(member_json(waiting_again, "likelyUnread"), "false");
  EXPECT_EQ(json::to_text(run("", "window.fixtureChat.clicks")), R"(["pdd买家5566","pdd买家5566"])");
  // The events keep what the page said of the row beside what was counted.
  EXPECT_EQ(testing::column0(db.connection(),
                             "SELECT json_extract(detail_json, '$.likelyUnread') || ' ' ||"
                             " json_extract(detail_json, '$.unreadCounted') FROM audit_events ORDER BY id"),
            (std::vector<std::string>{"1 0", "1 0"}));

  run("window.fixtureChat.drawChat()");
  const json::Value shown = activate("拼多多").activation;
  EXPECT_EQ(member_text(shown, "action"), "CONVERSATION_ALREADY_ACTIVE");
  EXPECT_EQ(member_json(shown, "likelyUnread"), "true");
  auto after = read_page_messages(*windows.shell, kLabel);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->reading.realtime_ready);
  EXPECT_EQ(texts(after->reading), "能开发票吗|");
  // The mark counts once.
  EXPECT_EQ(member_json(activate("拼多多").activation, "likelyUnread"), "false");

  // Back to the first customer, whose chat the page draws at once: the
  // switch is seen at the first look.
  run("window.fixtureChat.switchDelayMs = 0;"
      "document.querySelectorAll('.chat-item-box')[0].insertAdjacentHTML('beforeend', '<span class=\"unread\">待回复</span>')");
  const json::Value back = activate("拼多多").activation;
  EXPECT_EQ(member_json(back, "switchSeen"), "true");
  EXPECT_EQ(member_json(back, "likelyUnread"), "true");
  EXPECT_EQ(pauses, std::vector<long long>{450});
  // Counted by the activation that saw the switch, the mark is gone.
  EXPECT_EQ(member_json(activate("拼多多").activation, "likelyUnread"), "false");
  auto first = read_page_messages(*windows.shell, kLabel);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->reading.conversation_id, "/avatar/buyer-7788.png");
  EXPECT_TRUE(first->reading.realtime_ready);
  EXPECT_EQ(texts(first->reading).find("能开发票吗"), std::string::npos);
}

// A second waiting customer clicked while the first click's chat is still
// not drawn, then the seller opening the first one again by hand: the
// bubbles shown are still those of the customer before both clicks, and
// are read as no one's.
TEST_F(ConversationActivationPageTest, APinduoduoChatStillNotDrawnAfterASecondClickIsReadAsNoOnes) {
  show("pinduoduo_chat.html", "/chat-merchant", FixturePageServer::url(domain::kPinduoduoMerchantHost, "/chat-merchant/"));
  run("document.querySelector('.chat-item-box.active .unread').remove();"
      "window.fixtureChat.switchDelayMs = null;"
      "window.fixtureChat.addWaitingCustomer('pdd买家5566', '/avatar/buyer-5566.png', '已等待 2 分钟')");
  EXPECT_EQ(member_text(activate("拼多多").activation, "action"), "UNREAD_CUSTOMER_CLICKED");
  run("window.fixtureChat.addWaitingCustomer('pdd买家3344', '/avatar/buyer-3344.png', '已等待 1 分钟')");
  const json::Value second = activate("拼多多").activation;
  EXPECT_EQ(member_text(second, "action"), "UNREAD_CUSTOMER_CLICKED");
  EXPECT_EQ(member_json(second, "switchSeen"), "false");
  run("document.querySelectorAll('.chat-item-box')[2].click()");
  EXPECT_EQ(json::to_text(run("", "window.fixtureChat.clicks")), R"(["pdd买家5566","pdd买家3344","pdd买家5566"])");
  auto reopened = read_page_messages(*windows.shell, kLabel);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(reopened->reading.conversation_id, "/avatar/buyer-5566.png");
  EXPECT_FALSE(reopened->reading.realtime_ready);
}

// A page that gives no answer to a look for the switch (busy past the
// script's time-out) is not looked at again: the cycle, and the window it
// holds, go on at once, the chat taken as not switched.
TEST_F(ConversationActivationPageTest, APinduoduoPageHungAfterTheClickEndsTheLooks) {
  show("pinduoduo_chat.html", "/chat-merchant", FixturePageServer::url(domain::kPinduoduoMerchantHost, "/chat-merchant/"));
  // The first reading of the clicked customer's row keeps the page busy.
  run("window.fixtureChat.switchDelayMs = null;"
      "window.fixtureChat.addWaitingCustomer('pdd买家5566', '/avatar/buyer-5566.png', '已等待 2 分钟');"
      "const image = document.querySelectorAll('.chat-item-box img')[2];"
      "image.getAttribute = function (name) {"
      "  if (this.closest('.active') && !window.hung) {"
      "    window.hung = true; const until = Date.now() + 4000; while (Date.now() < until) {}"
      "  }"
      "  return Element.prototype.getAttribute.call(this, name);"
      "}");
  const json::Value clicked = activate("拼多多").activation;
  EXPECT_EQ(member_text(clicked, "action"), "UNREAD_CUSTOMER_CLICKED");
  EXPECT_EQ(member_json(clicked, "switchSeen"), "false");
  EXPECT_EQ(member_json(clicked, "likelyUnread"), "false");
  EXPECT_EQ(pauses, std::vector<long long>{450});
  EXPECT_EQ(json::to_text(run("", "window.hung === true")), "true");
  EXPECT_EQ(actions(), std::vector<std::string>{std::string(kPinduoduoConversationActivatedAction)});
}

TEST_F(ConversationActivationPageTest, XianyuOpensTheLatestContactAndClicksReconnect) {
  show("xianyu_im.html", "/im", FixturePageServer::url(domain::kXianyuImHost, "/im"));
  ConversationActivation open = activate("闲鱼");
  EXPECT_EQ(member_text(open.activation, "reason"), "CONVERSATION_ALREADY_ACTIVE");
  EXPECT_TRUE(target_conversation_open(open.activation, "买家小王"));
  EXPECT_EQ(json::to_text(open.reconnect), R"({"clicked":false,"detected":false,"state":"CONNECTED_OR_CONNECTING"})");
  EXPECT_TRUE(pauses.empty());

  // No contact selected: the topmost contact row is opened.
  run("window.fixtureChat.clearSelection()");
  const json::Value clicked = activate("闲鱼").activation;
  EXPECT_EQ(json::to_text(clicked), R"({"action":"LATEST_CUSTOMER_CLICKED","changed":true,)"
                                    R"("customerExcerpt":"买家小王 3分钟前","likelyUnread":false,)"
                                    R"("rect":{"height":60,"width":240,"x":0,"y":0}})");
  EXPECT_EQ(pauses, std::vector<long long>{650});
  EXPECT_EQ(json::to_text(run("", "window.fixtureChat.opened")), R"(["买家小王"])");

  // The connection banner: activation waits, the reconnect script clicks.
  run("window.fixtureChat.showBanner()");
  ConversationActivation interrupted = activate("xianyu");
  EXPECT_EQ(member_text(interrupted.activation, "reason"), "CONNECTION_INTERRUPTED");
  EXPECT_FALSE(target_conversation_open(interrupted.activation, "买家小王"));
  EXPECT_EQ(json::to_text(interrupted.reconnect),
            R"({"className":"","clicked":true,"detected":true,"state":"RECONNECT_CLICKED","tag":"a"})");
  EXPECT_EQ(pauses, std::vector<long long>{900});
  EXPECT_EQ(json::to_text(run("", "window.fixtureChat.reconnects")), "1");
  EXPECT_EQ(member_text(activate("闲鱼").activation, "reason"), "CONVERSATION_ALREADY_ACTIVE");

  // A banner without its control is reported, not clicked.
  run("window.fixtureChat.showBanner(); document.querySelector('.banner a').remove()");
  EXPECT_EQ(json::to_text(activate("闲鱼").reconnect),
            R"({"clicked":false,"detected":true,"state":"RECONNECT_CONTROL_NOT_FOUND"})");

  EXPECT_EQ(actions(), (std::vector<std::string>{std::string(kXianyuConversationActivatedAction),
                                                 std::string(kXianyuReconnectClickedAction)}));
}

TEST_F(ConversationActivationPageTest, XianyuClicksNothingUnlessTheEmptyStateIsConfirmed) {
  show("xianyu_im.html", "/im", FixturePageServer::url(domain::kXianyuImHost, "/im"));
  run("window.fixtureChat.clearSelection(); document.querySelectorAll('.contact').forEach((row) => row.remove())");
  const json::Value no_rows = activate("闲鱼").activation;
  EXPECT_EQ(member_text(no_rows, "reason"), "CUSTOMER_ROW_NOT_FOUND");
  EXPECT_EQ(member_json(no_rows, "candidateCount"), "0");
  EXPECT_NE(member_text(no_rows, "bodyExcerpt").find("尚未选择任何联系人"), std::string::npos);

  run("document.querySelector('.empty-state').remove()");
  EXPECT_EQ(member_text(activate("闲鱼").activation, "reason"), "EMPTY_CONVERSATION_STATE_NOT_CONFIRMED");

  // Off the IM's path, and a Meituan script on a page without its tabs.
  show("xianyu_im.html", "/item", FixturePageServer::url(domain::kXianyuImHost, "/item"));
  EXPECT_EQ(member_text(activate("闲鱼").activation, "reason"), "NOT_XIAN_YU_IM");
  EXPECT_EQ(member_text(activate("美团").activation, "reason"), "CURRENT_TAB_NOT_FOUND");
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(actions().empty());
}

}  // namespace
}  // namespace lumora::sessions
