// The page reader in headless Chromium on the fixture platform pages: the
// Meituan pharmacy IM (also inside its workbench shell), the Pinduoduo
// merchant chat, the Xianyu web IM and a Douyin chat whose bubbles carry
// framework properties. Each test reads the page through read_page_messages
// on a window of the shell, as the session cycle does.
#include "sessions/dom_message_reader.h"
#include "sessions/dom_message_reader_answer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/hashing.h"
#include "common/json/json.h"
#include "domain/platform_hosts.h"
#include "fakes/fixture_account_windows.h"
#include "support/file_probe.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;
using lumora::testing::FixturePage;
using lumora::testing::FixturePageServer;

constexpr std::string_view kLabel = "platform-login-reader";

// What a test expects of one bubble.
struct Bubble {
  std::string direction;
  std::string text;
  std::string created_at;
  std::string direction_source;
  std::string external_id;           // the page's "externalId"
  std::string identity_source;       // "DIRECT_ATTRIBUTE" or "FALLBACK"
  std::string platform_id = "";      // the accepted platform id; empty: none
  std::string discovered_source = "";  // the page's "discoveredIdentitySource"
  std::uint64_t occurrence = 1;
};

std::string member_text(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : std::string("<absent>");
}

bool member_flag(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr && member->bool_if().value_or(false);
}

class DomMessageReaderPageTest : public ::testing::Test {
 protected:
  // Serves the fixture page `file` at `path`.
  void serve(std::string_view file, std::string path) {
    ASSERT_NO_FATAL_FAILURE(windows.serve_fixture_file(file, std::move(path)));
  }

  // Serves the page and shows `url` in the window.
  void show(std::string_view file, std::string path, const std::string& url) {
    ASSERT_NO_FATAL_FAILURE(serve(file, std::move(path)));
    if (!windows.shell->contains(kLabel)) {
      windows.open(std::string(kLabel), "reader", url);
    } else {
      ASSERT_TRUE(windows.shell->navigate(kLabel, url));
    }
    ASSERT_TRUE(windows.wait_page(kLabel, url)) << url;
  }

  PageMessagesReading read() {
    auto reading = read_page_messages(*windows.shell, kLabel);
    EXPECT_TRUE(reading) << reading.error();
    return reading ? std::move(*reading) : PageMessagesReading{};
  }

  void run(std::string_view script) {
    auto done = windows.shell->evaluate(kLabel, fmt::format("(() => {{ {}; return true; }})()", script), 3s);
    ASSERT_TRUE(done) << script;
  }

  // Compares the bubbles of the reading and of the page's answer.
  static void expect_bubbles(const PageMessagesReading& read, const std::vector<Bubble>& expected) {
    const json::Value* items = read.reading.messaging.find("messages");
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->size(), expected.size()) << json::to_text(*items);
    ASSERT_EQ(read.reading.messages.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Bubble& want = expected[i];
      const conversations::DomMessage& got = read.reading.messages[i];
      const json::Value& item = items->as_array()[i];
      SCOPED_TRACE(fmt::format("bubble {}: {}", i, json::to_text(item)));
      EXPECT_EQ(got.direction, want.direction);
      EXPECT_EQ(got.text, want.text);
      EXPECT_EQ(got.created_at, want.created_at);
      EXPECT_EQ(got.occurrence, want.occurrence);
      EXPECT_EQ(member_text(item, "directionSource"), want.direction_source);
      EXPECT_EQ(member_text(item, "externalId"), want.external_id);
      EXPECT_EQ(member_text(item, "identitySource"), want.identity_source);
      if (!want.discovered_source.empty()) {
        EXPECT_EQ(member_text(item, "discoveredIdentitySource"), want.discovered_source);
      }
      if (want.platform_id.empty()) {
        EXPECT_FALSE(got.platform_message_id);
        EXPECT_EQ(got.identity, fnv1a64_fields_hex({want.direction, want.text, std::to_string(want.occurrence)}));
      } else {
        EXPECT_EQ(got.platform_message_id, want.platform_id);
        EXPECT_EQ(got.identity, fnv1a64_fields_hex({want.direction, "platform-id", want.platform_id}));
      }
    }
  }

  lumora::testing::FixtureAccountWindows windows;
};

TEST_F(DomMessageReaderPageTest, MeituanPharmacyImInsideItsWorkbench) {
  // The workbench shell (not /im) holds a look-alike panel and another
  // origin's frame; only the IM in its own frame is read.
  const std::string im = FixturePageServer::url(domain::kMeituanPharmacyHost, "/im?poi=1001");
  serve("meituan_pharmacy_im.html", "/im");
  show("meituan_pharmacy_frame.html", "/main", FixturePageServer::url(domain::kMeituanPharmacyHost, "/main#/im"));

  PageMessagesReading read;
  // The frame may still be loading when the shell is.
  for (int attempt = 0; attempt < 100; ++attempt) {
    read = this->read();
    if (!read.reading.messages.empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  const json::Value& messaging = read.reading.messaging;
  EXPECT_EQ(member_text(read.answer, "href"), FixturePageServer::url(domain::kMeituanPharmacyHost, "/main#/im"));
  EXPECT_EQ(member_text(read.answer, "title"), "美团医药 · 商家中心");
  EXPECT_TRUE(member_flag(messaging, "detected"));
  EXPECT_EQ(member_text(messaging, "framePath"), "top > #im-frame");
  EXPECT_EQ(member_text(messaging, "rootSelector"), "#sg-im");
  EXPECT_EQ(member_text(messaging, "composerSelector"), "div#sg-im > div.sendBox___s2:nth-of-type(4) > textarea");
  EXPECT_TRUE(member_flag(messaging, "currentTabActive"));
  EXPECT_TRUE(member_flag(messaging, "conversationOpen"));
  EXPECT_TRUE(read.reading.realtime_ready);
  EXPECT_EQ(read.reading.conversation_id, "mt-conv-1001");
  EXPECT_EQ(read.reading.customer_name, "张三");
  EXPECT_EQ(read.reading.customer_ref, "mt-buyer-77");
  EXPECT_EQ(read.reading.product_title, "布洛芬缓释胶囊 0.3g*24粒");
  // The system line is dropped; only the class "reverse" marks the seller,
  // whatever the bubble's attributes say.
  const std::string fallback = "mt-conv-1001:INBOUND:12:05:00:在吗";
  expect_bubbles(read, {
                           {"INBOUND", "请问布洛芬有货吗？", "12:03:04", "MEITUAN_BUBBLE_CLASS",
                            "mt-conv-1001:INBOUND:12:03:04:请问布洛芬有货吗？", "FALLBACK"},
                           {"OUTBOUND", "有货的，今天下单今天发。", "12:03:30", "MEITUAN_BUBBLE_CLASS",
                            "mt-conv-1001:OUTBOUND:12:03:30:有货的，今天下单今天发。", "FALLBACK"},
                           {"INBOUND", "饭后吃 还是饭前吃？", "12:04:10", "MEITUAN_BUBBLE_CLASS",
                            "mt-conv-1001:INBOUND:12:04:10:饭后吃 还是饭前吃？", "FALLBACK"},
                           {"INBOUND", "在吗", "12:05:00", "MEITUAN_BUBBLE_CLASS", fallback, "FALLBACK"},
                           {"INBOUND", "在吗", "12:05:00", "MEITUAN_BUBBLE_CLASS", fallback + ":2", "FALLBACK", "",
                            "", 2},
                       });

  // The IM on its own page reads the same conversation from the top.
  show("meituan_pharmacy_im.html", "/im", im);
  PageMessagesReading direct = this->read();
  EXPECT_EQ(member_text(direct.reading.messaging, "framePath"), "top");
  ASSERT_EQ(direct.reading.messages.size(), 5u);
  for (std::size_t i = 0; i < direct.reading.messages.size(); ++i) {
    EXPECT_EQ(direct.reading.messages[i].identity, read.reading.messages[i].identity) << i;
  }

  // Another tab, or an ended conversation, is not ready for replies.
  run("window.fixtureChat.selectTab('历史会话')");
  PageMessagesReading history = this->read();
  EXPECT_FALSE(member_flag(history.reading.messaging, "currentTabActive"));
  EXPECT_FALSE(history.reading.realtime_ready);
  run("window.fixtureChat.selectTab('当前会话'); window.fixtureChat.disableEndButton()");
  PageMessagesReading ended = this->read();
  EXPECT_TRUE(member_flag(ended.reading.messaging, "currentTabActive"));
  EXPECT_FALSE(member_flag(ended.reading.messaging, "conversationOpen"));
  EXPECT_FALSE(ended.reading.realtime_ready);
  EXPECT_EQ(ended.reading.messages.size(), 5u);
}

TEST_F(DomMessageReaderPageTest, MeituanPharmacyPagesOtherThanTheImAreNeverRead) {
  // The shell page alone (its frame answers 404): a panel is there, but
  // not on the IM's path.
  show("meituan_pharmacy_frame.html", "/main", FixturePageServer::url(domain::kMeituanPharmacyHost, "/main"));
  PageMessagesReading read = this->read();
  EXPECT_EQ(json::to_text(read.reading.messaging),
            R"({"conversationId":"","customerName":"","customerRef":"","detected":false,"messages":[],)"
            R"("productTitle":"","realtimeReady":false})");
  EXPECT_FALSE(read.reading.realtime_ready);
  EXPECT_TRUE(read.reading.messages.empty());
  EXPECT_EQ(read.reading.customer_name, "");
  EXPECT_EQ(read.reading.conversation_id, "");
  EXPECT_EQ(read.reading.product_title, "");
  // The same page on another host is a generic chat panel.
  show("meituan_pharmacy_frame.html", "/main", FixturePageServer::url(domain::kMeituanMerchantHost, "/main"));
  PageMessagesReading elsewhere = this->read();
  EXPECT_TRUE(member_flag(elsewhere.reading.messaging, "detected"));
  ASSERT_FALSE(elsewhere.reading.messages.empty());
  EXPECT_EQ(elsewhere.reading.messages[0].text, "不应读到的外壳消息");
}

TEST_F(DomMessageReaderPageTest, PinduoduoChatSidesPositionsAndAvatarIdentity) {
  const std::string url = FixturePageServer::url(domain::kPinduoduoMerchantHost, "/chat-merchant/");
  show("pinduoduo_chat.html", "/chat-merchant", url);
  PageMessagesReading read = this->read();
  const json::Value& messaging = read.reading.messaging;
  EXPECT_EQ(member_text(messaging, "rootSelector"), "html > body > div.merchantApp");
  EXPECT_EQ(member_text(messaging, "composerSelector"), "#replyTextarea");
  EXPECT_TRUE(read.reading.realtime_ready);
  EXPECT_EQ(read.reading.customer_name, "pdd买家7788");
  // Without id attributes on the customer's row, its avatar stands for it.
  EXPECT_EQ(read.reading.conversation_id, "/avatar/buyer-7788.png");
  EXPECT_EQ(read.reading.customer_ref, "/avatar/buyer-7788.png");
  EXPECT_EQ(read.reading.product_title, "加厚珊瑚绒毛毯 1.5m");
  // The view-model's ids (__vue__) are not message identities.
  const std::string fallback = "/avatar/buyer-7788.png:";
  expect_bubbles(read, {
                           {"INBOUND", "这个毛毯掉毛吗？", "09:15:02", "PINDUODUO_MESSAGE_SIDE_CLASS",
                            "middlePanel_list_9001", "DIRECT_ATTRIBUTE", "", ""},
                           {"OUTBOUND", "不掉毛的亲，可以放心购买。", "09:15:40", "PINDUODUO_MESSAGE_SIDE_CLASS",
                            "middlePanel_list_9002", "DIRECT_ATTRIBUTE"},
                           {"OUTBOUND", "已为您备注加急发货", "", "PINDUODUO_POSITION",
                            fallback + "OUTBOUND::已为您备注加急发货", "FALLBACK"},
                           {"INBOUND", "好的，谢谢", "", "PINDUODUO_POSITION", fallback + "INBOUND::好的，谢谢",
                            "FALLBACK"},
                       });
  for (const json::Value& item : messaging.find("messages")->as_array()) {
    EXPECT_EQ(member_text(item, "discoveredExternalId"), "");
  }
}

TEST_F(DomMessageReaderPageTest, XianyuImHeaderNameAndConnectionBanner) {
  show("xianyu_im.html", "/im", FixturePageServer::url(domain::kXianyuImHost, "/im"));
  PageMessagesReading read = this->read();
  const json::Value& messaging = read.reading.messaging;
  EXPECT_EQ(member_text(messaging, "rootSelector"), "html.page-im");
  EXPECT_EQ(member_text(messaging, "composerSelector"),
            "div#ice-container > div.chat-column:nth-of-type(2) > div.sendbox-bottom:nth-of-type(4) > textarea");
  EXPECT_FALSE(member_flag(messaging, "connectionInterrupted"));
  EXPECT_TRUE(read.reading.realtime_ready);
  // No active session on Xianyu: the header's name is the conversation.
  EXPECT_EQ(read.reading.customer_name, "买家小王");
  EXPECT_EQ(read.reading.conversation_id, "买家小王");
  // Message ids from attributes name the bubble on the page but are not
  // trusted as platform ids; the redrawn "data-id" is not used at all.
  expect_bubbles(read, {
                           {"INBOUND", "你好，这个相机还在吗？", "10:01:02", "POSITION", "xy-1001",
                            "DIRECT_ATTRIBUTE", "", "attribute:data-msg-id"},
                           {"OUTBOUND", "在的，九成新。", "", "CLASS", "xy-1002", "DIRECT_ATTRIBUTE"},
                           {"OUTBOUND", "可以小刀。", "", "POSITION", "xy-1003", "DIRECT_ATTRIBUTE"},
                           {"INBOUND", "能便宜点吗", "", "POSITION", "买家小王:INBOUND::能便宜点吗", "FALLBACK"},
                       });

  run("window.fixtureChat.showBanner()");
  PageMessagesReading interrupted = this->read();
  EXPECT_TRUE(member_flag(interrupted.reading.messaging, "connectionInterrupted"));
  EXPECT_FALSE(interrupted.reading.realtime_ready);
  EXPECT_EQ(interrupted.reading.messages.size(), 4u);
}

// A conversation the page names by its customer's avatar (Pinduoduo) or
// nickname (Xianyu) is still read while another listed customer shows the
// same one (the platform's default picture, a common nickname): the buyers'
// words are stored and a person sees them; only a reply into such a chat
// is refused by the send side.
TEST_F(DomMessageReaderPageTest, AChatWhoseAvatarOrNicknameAnotherListedCustomerSharesIsStillRead) {
  struct Case {
    std::string_view file;
    std::string path;
    std::string url;
    std::string set_up;           // the page before, with one customer of that name
    std::string second_customer;  // adds a listed customer
    std::string conversation;
  };
  const Case cases[] = {
      {"pinduoduo_chat.html", "/chat-merchant",
       FixturePageServer::url(domain::kPinduoduoMerchantHost, "/chat-merchant/"), "",
       "window.fixtureChat.addWaitingCustomer('pdd买家5555', '/avatar/buyer-7788.png', '已等待 5 秒')",
       "/avatar/buyer-7788.png"},
      // The open chat's header names the buyer in an element of its own.
      {"xianyu_im.html", "/im", FixturePageServer::url(domain::kXianyuImHost, "/im"),
       "const name = document.createElement('span'); name.className = 'peer'; name.textContent = '买家小王';"
       "document.querySelector('.chat-header').appendChild(name)",
       "const other = document.querySelector('.contact').cloneNode(true);"
       "document.querySelector('.conversation-column').appendChild(other)",
       "买家小王"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    show(c.file, c.path, c.url);
    if (!c.set_up.empty()) run(c.set_up);
    const PageMessagesReading alone = this->read();
    EXPECT_TRUE(alone.reading.realtime_ready);
    EXPECT_EQ(alone.reading.conversation_id, c.conversation);
    ASSERT_FALSE(alone.reading.messages.empty());

    run(c.second_customer);
    const PageMessagesReading shared = this->read();
    EXPECT_TRUE(shared.reading.realtime_ready) << json::to_text(shared.reading.messaging);
    EXPECT_EQ(shared.reading.conversation_id, c.conversation);
    EXPECT_EQ(shared.reading.messages.size(), alone.reading.messages.size());
    EXPECT_FALSE(open_chat_without_customer_name(shared.reading));
  }
}

// A buyer is named whole wherever the page names them: a nickname with a
// blank inside, or longer than fifty units, is the buyer's name (and on
// Xianyu the conversation); only a session row's whole text, which carries
// its time and last message after the name, gives its first word.
TEST_F(DomMessageReaderPageTest, BuyerNamesWithBlanksOrManyCharactersAreReadWhole) {
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "长";
  struct Case {
    std::string_view file;
    std::string_view path;
    std::string_view host;
    std::string script;  // renames the buyer on the page
    std::string name;
    std::string conversation;  // empty: not named by the buyer
  };
  const Case cases[] = {
      {"xianyu_im.html", "/im", domain::kXianyuImHost,
       "document.querySelector('.peer').textContent = '小 明 (x*y)'", "小 明", "小 明"},
      {"xianyu_im.html", "/im", domain::kXianyuImHost,
       "document.querySelector('.peer').textContent = '长'.repeat(60) + '（a*b）'", sixty, sixty},
      {"pinduoduo_chat.html", "/chat-merchant", domain::kPinduoduoMerchantHost,
       "document.querySelector('.chat-item-box.active .nickname-span').textContent = 'pdd 买家 7788'",
       "pdd 买家 7788", ""},
      {"meituan_pharmacy_im.html", "/im", domain::kMeituanPharmacyHost,
       "document.querySelector('.session.active').dataset.customerName = '张 三 ';"
       "document.querySelector('.nickname___n1').textContent = '张 三'",
       "张 三", "mt-conv-1001"},
      // No name element: the session row's text, name first.
      {"meituan_pharmacy_im.html", "/im", domain::kMeituanPharmacyHost,
       "const row = document.querySelector('.session.active'); row.removeAttribute('data-customer-name');"
       "row.textContent = '王五 12:01 还在吗'; document.querySelector('.nickname___n1').remove()",
       "王五", "mt-conv-1001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string path = c.file == "pinduoduo_chat.html" ? "/chat-merchant/" : std::string(c.path);
    ASSERT_NO_FATAL_FAILURE(show(c.file, std::string(c.path), FixturePageServer::url(c.host, path)));
    ASSERT_NO_FATAL_FAILURE(run(c.script));
    PageMessagesReading read = this->read();
    EXPECT_EQ(read.reading.customer_name, c.name);
    EXPECT_TRUE(read.reading.realtime_ready);
    if (!c.conversation.empty()) {
      EXPECT_EQ(read.reading.conversation_id, c.conversation);
    }
    EXPECT_FALSE(read.reading.messages.empty());
  }
}

TEST_F(DomMessageReaderPageTest, DouyinChatFrameworkPropertiesAndHints) {
  show("douyin_chat.html", "/ffa/im", FixturePageServer::url(domain::kDouyinShopHost, "/ffa/im"));
  PageMessagesReading read = this->read();
  const json::Value& messaging = read.reading.messaging;
  EXPECT_EQ(member_text(messaging, "rootSelector"), "div[data-conversation-id=\"dy-conv-88\"]");
  EXPECT_EQ(member_text(messaging, "composerSelector"), "html > body > div.chat-window > div.editor:nth-of-type(4)");
  EXPECT_TRUE(read.reading.realtime_ready);
  EXPECT_EQ(read.reading.conversation_id, "dy-conv-88");
  EXPECT_EQ(read.reading.customer_name, "抖音用户甲");
  EXPECT_EQ(read.reading.customer_ref, "抖音用户甲");
  EXPECT_EQ(read.reading.product_title, "纯棉四件套 1.8m");
  const std::string fallback = "dy-conv-88:";
  expect_bubbles(read, {
                           // An attribute id is found before the property's and is not trusted.
                           {"INBOUND", "四件套是纯棉的吗？", "", "reactProps:0.isSelf", "attr-501",
                            "DIRECT_ATTRIBUTE", "", "attribute:data-msg-id"},
                           {"OUTBOUND", "是的，100%纯棉。", "", "reactProps:0.isSelf",
                            fallback + "OUTBOUND::是的，100%纯棉。", "FALLBACK", "rp-502", "reactProps:0.msgId"},
                           {"INBOUND", "那就拍两套", "", "reactFiber:0:1.message.fromSelf",
                            fallback + "INBOUND::那就拍两套", "FALLBACK", "998877", "reactFiber:0:1.message.msgId"},
                           {"INBOUND", "什么时候发货", "2026-12-17 14:20:01", "attribute:data-sender-role",
                            fallback + "INBOUND:2026-12-17 14:20:01:什么时候发货", "FALLBACK"},
                           // The page's flag wins over the bubble's place and class.
                           {"INBOUND", "右侧的顾客消息", "", "attribute:data-is-self",
                            fallback + "INBOUND::右侧的顾客消息", "FALLBACK"},
                           {"OUTBOUND", "好的，马上安排", "", "POSITION", fallback + "OUTBOUND::好的，马上安排",
                            "FALLBACK"},
                       });

  // Identities hold from one reading to the next; a long history keeps
  // its newest 200 bubbles.
  run("window.fixtureChat.addBubbles(250, '历史消息')");
  PageMessagesReading longer = this->read();
  ASSERT_EQ(longer.reading.messaging.find("messages")->size(), 256u);
  ASSERT_EQ(longer.reading.messages.size(), 200u);
  EXPECT_EQ(longer.reading.messages.front().text, "历史消息51");
  EXPECT_EQ(longer.reading.messages.back().text, "历史消息250");
  PageMessagesReading again = this->read();
  ASSERT_EQ(again.reading.messages.size(), 200u);
  for (std::size_t i = 0; i < 200; ++i) {
    ASSERT_EQ(again.reading.messages[i].identity, longer.reading.messages[i].identity) << i;
  }
}

// Product titles and nicknames are often cut by the reader or the page
// itself, and a cut inside an emoji leaves half a character in the answer:
// the page is still read, the half character as U+FFFD, and emoji and
// traditional characters in a buyer's message come through whole.
TEST_F(DomMessageReaderPageTest, TextsCutInsideACharacterStillRead) {
  const std::string im = FixturePageServer::url(domain::kMeituanPharmacyHost, "/im");
  show("meituan_pharmacy_im.html", "/im", im);
  run("document.querySelector('.productCard___p1').textContent = '布'.repeat(299) + '\\u{1F48A}';"
      "window.fixtureChat.addBubble(false, '好的\\u{1F600}\\u{1F44D} 謝謝您，請問運費多少？', '12:09:00')");
  PageMessagesReading read = this->read();
  ASSERT_TRUE(read.reading.product_title);
  std::string title;
  for (int i = 0; i < 299; ++i) title += "布";
  EXPECT_EQ(*read.reading.product_title, title + "\xEF\xBF\xBD");
  ASSERT_FALSE(read.reading.messages.empty());
  EXPECT_EQ(read.reading.messages.back().text, "好的\xF0\x9F\x98\x80\xF0\x9F\x91\x8D 謝謝您，請問運費多少？");
  EXPECT_EQ(read.reading.messages.back().direction, "INBOUND");
}

}  // namespace
}  // namespace lumora::sessions

namespace lumora::sessions {
namespace {

// A buyer's message of 3,000 characters, in a bubble of its own, is read as
// the buyer's newest message, cut to its first 2,000 characters, on each
// platform's page; a stretch of the list that holds bubbles deeper down is
// still no message of its own, however long.
TEST_F(DomMessageReaderPageTest, AVeryLongBuyerMessageIsReadAndAStretchOfTheListIsNot) {
  const std::string long_text = "'可以退货吗' + '啊'.repeat(2995)";
  std::string cut = "可以退货吗";
  for (int i = 0; i < 1995; ++i) cut += "啊";
  struct Case {
    std::string_view file;
    std::string_view path;
    std::string_view host;
    std::string script;  // adds the buyer's bubble (or bubbles)
    std::vector<std::string> newest;  // the reading's newest texts, oldest first
  };
  const std::string eight_hundred = "'长'.repeat(800)";
  const std::string long_row =
      "const row = document.createElement('div'); row.className = 'message-row';"
      "row.innerHTML = '<span class=\"textContent\"></span>';";
  const Case cases[] = {
      {"meituan_pharmacy_im.html", "/im", domain::kMeituanPharmacyHost,
       "window.fixtureChat.addBubble(false, " + long_text + ", '12:07:00')", {cut}},
      {"pinduoduo_chat.html", "/chat-merchant/", domain::kPinduoduoMerchantHost,
       "const li = document.createElement('li'); li.className = 'onemsg';"
       "li.innerHTML = '<div class=\"buyer-item\"><div class=\"msg-content-box\"></div><span>09:20:00</span></div>';"
       "li.querySelector('.msg-content-box').textContent = " + long_text + ";"
       "document.querySelector('.msg-list').appendChild(li)",
       {cut}},
      {"xianyu_im.html", "/im", domain::kXianyuImHost,
       long_row + "row.firstChild.textContent = " + long_text + ";"
       "document.getElementById('message-list-scrollable').appendChild(row)",
       {cut}},
      // Three rows of 800 inside a group of bubbles, nested a level down.
      {"xianyu_im.html", "/im", domain::kXianyuImHost,
       "const group = document.createElement('div'); group.className = 'message-group';"
       "const inner = document.createElement('div'); group.appendChild(inner);"
       "for (const mark of ['甲', '乙', '丙']) {" + long_row +
           "row.firstChild.textContent = mark + " + eight_hundred + "; inner.appendChild(row); }"
       "document.getElementById('message-list-scrollable').appendChild(group)",
       {"甲", "乙", "丙"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string path = c.file == "pinduoduo_chat.html" ? "/chat-merchant" : std::string(c.path);
    ASSERT_NO_FATAL_FAILURE(show(c.file, path, FixturePageServer::url(c.host, std::string(c.path))));
    ASSERT_NO_FATAL_FAILURE(run(c.script));
    PageMessagesReading read = this->read();
    const auto& messages = read.reading.messages;
    ASSERT_GE(messages.size(), c.newest.size());
    for (std::size_t i = 0; i < c.newest.size(); ++i) {
      const conversations::DomMessage& got = messages[messages.size() - c.newest.size() + i];
      EXPECT_EQ(got.direction, "INBOUND") << i;
      if (c.newest.size() == 1) {
        EXPECT_TRUE(got.text == c.newest[i]) << got.text.size() << " bytes: " << got.text.substr(0, 30);
      } else {
        // The bubble's mark and its 800 characters, and nothing more.
        EXPECT_TRUE(got.text.starts_with(c.newest[i])) << i;
        EXPECT_EQ(got.text.size(), c.newest[i].size() + 800 * std::string("长").size()) << i;
      }
    }
  }
}

TEST_F(DomMessageReaderPageTest, PlatformNoticesAreNoMessagesAndBuyerWordsAboutThemAre) {
  // Each page's own bubble shape: `add(text, marked)` appends a bubble of
  // the buyer's side, or one the page marks as its own system line.
  struct Page {
    std::string_view file;
    std::string_view path;
    std::string_view host;
    std::string add;
  };
  const auto bubble = [](std::string_view list, std::string_view plain, std::string_view marked,
                         std::string_view inner, std::string_view text) {
    return fmt::format(
        "const add = (text, system) => {{ const b = document.createElement('{}');"
        "b.className = system ? '{}' : '{}'; b.innerHTML = '{}';"
        "(b.querySelector('{}') || b).textContent = text; document.querySelector('{}').appendChild(b); }}",
        list == ".msg-list" ? "li" : "div", marked, plain, inner, text, list);
  };
  const Page pages[] = {
      {"meituan_pharmacy_im.html", "/im", domain::kMeituanPharmacyHost,
       bubble(".messageList___m1", "bubbleItem___b1", "bubbleItem___b1 system___y1", "", "pre")},
      {"pinduoduo_chat.html", "/chat-merchant/", domain::kPinduoduoMerchantHost,
       bubble(".msg-list", "onemsg", "onemsg notify",
              R"(<div class=\"buyer-item\"><div class=\"msg-content-box\"></div></div>)", ".msg-content-box")},
      {"xianyu_im.html", "/im", domain::kXianyuImHost,
       bubble("#message-list-scrollable", "message-row", "message-row system-msg",
              R"(<span class=\"textContent\"></span>)", ".textContent")},
      {"douyin_chat.html", "/ffa/im", domain::kDouyinShopHost,
       bubble(".msg-list-body", "msg-item", "msg-item msg-item-system", R"(<span class=\"textContent\"></span>)",
              ".textContent")},
  };
  // The page's notices, as bare bubbles of the buyer's side; then cards the
  // page marks as its own, whatever their words; then what buyers write
  // about payments, recalls and receipts, which stay their messages.
  const std::vector<std::string> notices = {
      "对方撤回了一条消息", "你撤回了一条消息 重新编辑", "对方已读", "对方未读", "已读",
      "未读", "订单已付款", "买家已付款", "订单已发货", "系统消息", "—— 以下为新消息 ——",
      "当前会话已转接至客服小王", "客服小李已接入"};
  const std::vector<std::string> marked = {"买家已付款，订单号 2026121700088，请尽快发货", "好的，谢谢"};
  const std::vector<std::pair<std::string, std::string>> buyer = {
      {"我已经付款了", "我已经付款了"}, {"撤回", "撤回"}, {"订单已付款吗？", "订单已付款吗？"},
      {"好的已读", "好的"}, {"客服小李已接入了吗", "客服小李已接入了吗"}, {"我撤回了一条消息，别管它", "我撤回了一条消息，别管它"}};
  for (const Page& page : pages) {
    SCOPED_TRACE(page.file);
    const std::string path = page.file == "pinduoduo_chat.html" ? "/chat-merchant" : std::string(page.path);
    ASSERT_NO_FATAL_FAILURE(show(page.file, path, FixturePageServer::url(page.host, std::string(page.path))));
    const std::size_t before = this->read().reading.messages.size();
    std::string script = page.add + ";";
    const auto quoted = [](const std::string& text) { return json::to_text(json::Value(text)); };
    for (const std::string& text : notices) script += "add(" + quoted(text) + ", false);";
    for (const std::string& text : marked) script += "add(" + quoted(text) + ", true);";
    for (const auto& [text, read] : buyer) script += "add(" + quoted(text) + ", false);";
    ASSERT_NO_FATAL_FAILURE(run(script));
    PageMessagesReading read = this->read();
    std::vector<std::string> added;
    for (std::size_t i = before; i < read.reading.messages.size(); ++i) {
      added.push_back(read.reading.messages[i].direction + " " + read.reading.messages[i].text);
    }
    std::vector<std::string> expected;
    for (const auto& [text, kept] : buyer) expected.push_back("INBOUND " + kept);
    EXPECT_EQ(added, expected);
  }
}

}  // namespace
}  // namespace lumora::sessions
