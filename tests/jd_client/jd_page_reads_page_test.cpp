// The JD page probes and reads in a real Chromium on the fixture chat and
// reception pages: sessions and seller from the chat page and, when it is
// missing or not ready, from the reception page; the session click; message
// reads from the store and from the page's bubbles; outbound counts; and
// the direct-session resolution and activation answers.
#include "jd_client/jd_page_reads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "jd_client/jd_chromium.h"

namespace lumora::jd_client {
namespace {

// "id|customerRef|newmsg|timestamp|sessionType|app|customer" per session.
std::vector<std::string> rows(const desktop::JdSessionProbe& probe) {
  // Joining the fields into one string per session lets a single vector comparison check every
  // field and the order, and a mismatch prints the whole row.
  std::vector<std::string> out;
  for (const desktop::JdSession& s : probe.sessions)
    out.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}", s.id, s.customer_ref, s.newmsg, s.timestamp, s.session_type,
                              s.app, s.customer));
  return out;
}

// "externalId|direction|text|timestamp" per message.
std::vector<std::string> rows(const desktop::JdMessageProbe& probe) {
  std::vector<std::string> out;
  for (const desktop::JdMessage& m : probe.messages)
    out.push_back(fmt::format("{}|{}|{}|{}", m.external_id, m.direction, m.text, m.timestamp));
  return out;
}

// Adds nothing to its base, so the tests below share its helpers under a suite name of their own.
class JdPageReadsPageTest : public JdChromiumTest {};

TEST_F(JdPageReadsPageTest, TheChatPageGivesItsSessionsAndSeller) {
  // A fatal assertion inside a helper only returns from that helper. This wrapper also ends the
  // test, which would otherwise go on to probe a page that never opened.
  ASSERT_NO_FATAL_FAILURE(open_chat());
  // With both pages open, the expected rows hold only the chat page's sessions and no buyer9 row,
  // so a ready chat page wins over the reception page.
  ASSERT_NO_FATAL_FAILURE(open_reception());
  auto probe = probe_jd_sessions(endpoint());
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_TRUE(probe->ready);
  // Sessions that are no customers stay in the list and are only flagged false in the last column.
  // The flag can't rest on one field: s-6 has the same type 0 and app im.customer as s-1 and is
  // still no customer. "IM.WAITER" is expected in capitals, as is. The last row has no app, and
  // its whole id stands in as the customer reference.
  EXPECT_EQ(rows(*probe), (std::vector<std::string>{
                              "s-1|buyer1|2|1700000000400|0|im.customer|true",
                              "s-2|买家二|0|1700000000300|0|im.customer|true",
                              "s-3|official|0|0|10|im.customer|false",       // official
                              "s-4|group|0|0|2|im.group|false",               // group
                              "s-5|colleague|0|0|0|IM.WAITER|false",          // another waiter
                              "s-6|京东商家助手|5|1700000000100|0|im.customer|false",  // official by name
                              "buyer7:im.waiter:shop:10086|buyer7:im.waiter:shop:10086|0|0|0||false",
                          }));
  EXPECT_EQ(probe->current_id, "s-1");
  EXPECT_TRUE(probe->editor_ready);
  EXPECT_TRUE(probe->send_ready);
  EXPECT_EQ(probe->merchant_pin, "waiter_pin");
  EXPECT_EQ(probe->merchant_app, "im.waiter");
  EXPECT_EQ(probe->vender_id, "10086");
}

TEST_F(JdPageReadsPageTest, WithoutAReadyChatPageTheReceptionPageAnswers) {
  struct Case {
    std::string chat_query;  // "-": no chat page
    std::string reception_query;
    std::string session;
    std::string current_id;
    std::string merchant;  // "pin|app|venderId"
  };
  // The id joins the buyer, the buyer's app, the seller's pin and the vender id with colons. The
  // first case expects another pin than the id's third part, and the second expects vender 20010
  // beside the id's 10086, so the merchant is compared separately from the id.
  const std::string sid = "buyer9:im.customer:waiter_pin:10086";
  // The three cases cover a missing chat page, a chat page that is open but not ready, and a
  // reception page without a session id. In the last one the row's id is built as "reception:"
  // plus the buyer, and the current id stays empty.
  const Case cases[] = {
      // The newest inbound message names the buyer, not the lagging context.
      {"-", "", sid + "|buyer9|0|1700000004000|0|im.customer|true", sid, "旗舰店|im.waiter|10086"},
      {"?variant=notready", "?variant=waiter", sid + "|buyer9|0|1700000004000|0|im.customer|true", sid,
       "waiter_pin|im.waiter|20010"},
      {"-", "?variant=nosid", "reception:buyer9|buyer9|0|1700000004000|0|im.customer|true", "",
       "waiter_pin|im.waiter|20010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chat_query + " " + c.reception_query);
    // An empty query still opens the default chat page, so "-" is needed as a separate mark for
    // opening none.
    if (c.chat_query != "-") {
      ASSERT_NO_FATAL_FAILURE(open_chat(c.chat_query));
    }
    ASSERT_NO_FATAL_FAILURE(open_reception(c.reception_query));
    auto probe = probe_jd_sessions(endpoint());
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_TRUE(probe->ready);
    EXPECT_EQ(rows(*probe), std::vector<std::string>{c.session});
    EXPECT_EQ(probe->current_id, c.current_id);
    EXPECT_TRUE(probe->editor_ready);
    // Unlike the ready chat page, the reception page gives a ready editor without a ready send,
    // and callers have to check the two flags separately.
    EXPECT_FALSE(probe->send_ready);
    EXPECT_EQ(fmt::format("{}|{}|{}", probe->merchant_pin, probe->merchant_app, probe->vender_id), c.merchant);
    // Called by hand so that the pages of one case don't answer for the next. GoogleTest calls
    // TearDown again after the body, so it must bear a second call, and the open helpers must work
    // after it.
    TearDown();
  }
}

TEST_F(JdPageReadsPageTest, NeitherPageReadyGivesBothReasons) {
  // No page has been opened yet, so the error carries one reason per page, each naming the path
  // that was looked for.
  auto nothing = probe_jd_sessions(endpoint());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(),
            "京东客服会话页未就绪；主客服页原因：京东客服内部页面未就绪: chathtml/index.html；接待页原因：京东客服内部页面未就绪: "
            "receptionHtml/index.html");

  // A page that is open but not ready gives "ready=false" as its reason, where a missing page
  // gives its path.
  ASSERT_NO_FATAL_FAILURE(open_chat("?variant=notready"));
  auto chat_not_ready = probe_jd_sessions(endpoint());
  ASSERT_FALSE(chat_not_ready);
  EXPECT_EQ(chat_not_ready.error(),
            "京东客服会话页未就绪；主客服页原因：ready=false；接待页原因：京东客服内部页面未就绪: receptionHtml/index.html");
  // The chat page has to be gone here: if it stayed open, the next error would say "ready=false"
  // for it and not that the page is missing.
  TearDown();

  // A reception page that answers "not ready" adds no reason of its own.
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=empty"));
  auto reception_not_ready = probe_jd_sessions(endpoint());
  ASSERT_FALSE(reception_not_ready);
  EXPECT_EQ(reception_not_ready.error(), "京东客服会话页未就绪；主客服页原因：京东客服内部页面未就绪: chathtml/index.html");
}

TEST_F(JdPageReadsPageTest, ClickingASessionPrefersItsVisibleRow) {
  // The click has three outcomes: an error when there is no chat page, false when the page has no
  // such session, and true when a row was clicked.
  auto no_page = click_jd_session("s-2", endpoint());
  ASSERT_FALSE(no_page);
  EXPECT_EQ(no_page.error(), "京东客服内部页面未就绪: chathtml/index.html");

  ASSERT_NO_FATAL_FAILURE(open_chat());
  auto clicked = click_jd_session("s-2", endpoint());
  ASSERT_TRUE(clicked) << clicked.error();
  EXPECT_TRUE(*clicked);
  // The list holds one entry, so the click reached a single row, the shown one, and reached it
  // once.
  EXPECT_EQ(json::to_text(page_value(kJdChatPageFragment, "window.__clicks")), R"(["u_s-2:shown"])");

  // Unknown ids, also one written to break out of a script, click nothing.
  for (std::string_view id : {"s-9", "s-1\"); window.__clicks.push('injected'); (\"", "'+alert(1)+'"}) {
    // An unknown id is a successful call holding false, so the result itself and the value in it
    // are checked separately.
    auto unknown = click_jd_session(id, endpoint());
    ASSERT_TRUE(unknown) << id << ": " << unknown.error();
    EXPECT_FALSE(*unknown) << id;
  }
  // The page keeps its click record between calls, so the list must still hold the first click and
  // nothing more.
  EXPECT_EQ(json::to_text(page_value(kJdChatPageFragment, "window.__clicks")), R"(["u_s-2:shown"])");
}

TEST_F(JdPageReadsPageTest, MessagesFromTheStoreAndFromThePageBubbles) {
  ASSERT_NO_FATAL_FAILURE(open_chat());
  // The third row has no id of its own in the store: its id is put together from side, time and
  // text, as in "RIGHT:1700000000300:好的".
  auto structured = read_jd_messages(kJdChatPageFragment, endpoint());
  ASSERT_TRUE(structured) << structured.error();
  EXPECT_TRUE(structured->ready);
  EXPECT_EQ(rows(*structured), (std::vector<std::string>{
                                   "m-1|INBOUND|你好 在吗？|1700000000100",
                                   "m-2|OUTBOUND|您好， 请问有什么可以帮您|1700000000200",
                                   "RIGHT:1700000000300:好的|OUTBOUND|好的|1700000000300",
                                   "m-4|INBOUND|还有一个问题|1700000000400",
                               }));
  EXPECT_EQ(structured->current_customer_ref, "buyer1");
  TearDown();

  ASSERT_NO_FATAL_FAILURE(open_chat("?variant=dom"));
  // Bubbles give the time as the page shows it, such as "10:01", unless the props hold a full
  // timestamp. Timestamps are therefore text of mixed form and can't be compared as numbers across
  // messages.
  auto bubbles = read_jd_messages(kJdChatPageFragment, endpoint());
  ASSERT_TRUE(bubbles) << bubbles.error();
  EXPECT_TRUE(bubbles->ready);
  EXPECT_EQ(rows(*bubbles), (std::vector<std::string>{
                                "d-1|INBOUND|请问 有货吗|10:01",
                                "d-2|OUTBOUND|有的|10:02",
                                "meta-3|OUTBOUND|已发货|1700000000900",  // id and time from the props
                                "in:10:03:5:第二条|INBOUND|第二条|10:03",
                            }));
  // No buyer in the session object: the last inbound bubble's nickname.
  EXPECT_EQ(bubbles->current_customer_ref, "买家 三");
  TearDown();

  ASSERT_NO_FATAL_FAILURE(open_reception());
  // The r-4 row ends in an empty timestamp: a message without a time is kept and not dropped.
  auto reception = read_jd_messages(kJdReceptionPageFragment, endpoint());
  ASSERT_TRUE(reception) << reception.error();
  // The page still lists buyer8's message and the seller's answer to it
  // above buyer9's, whom it shows now: only buyer9's are read.
  EXPECT_EQ(rows(*reception), (std::vector<std::string>{
                                  "r-3|INBOUND|发货了吗|1700000003000",
                                  "r-4|OUTBOUND|今天发|",
                              }));
  EXPECT_EQ(reception->current_customer_ref, "buyer9");
}

// A stored message is markup the buyer's words (and a reply the model wrote)
// reach: reading its text must not run anything of it in the seller's page.
TEST_F(JdPageReadsPageTest, AStoredMessageIsReadAsTextWithoutRunningItsMarkup) {
  ASSERT_NO_FATAL_FAILURE(open_chat());
  // A browser starts loading an img as soon as its markup is parsed through innerHTML, even in an
  // element that was never attached. Reading the text that way in the live document would fire
  // onerror and set window.__ran.
  page_value(kJdChatPageFragment,
             "document.getElementById('root')['__reactFiber$fx1'].return.return.memoizedProps.store.getState()"
             ".messages.oldMessages.push({mid: 'm-x', side: 'LEFT', time: 1700000000500, pin: 'buyer1', "
             "undecoratedData: '<img src=\"missing-picture.png\" onerror=\"window.__ran = 1\">图片 <b>在吗</b>'}), true");
  // A picture sent alone: no words to store, and never its markup.
  page_value(kJdChatPageFragment,
             "document.getElementById('root')['__reactFiber$fx1'].return.return.memoizedProps.store.getState()"
             ".messages.oldMessages.push({mid: 'm-picture', side: 'LEFT', time: 1700000000600, pin: 'buyer1', "
             "undecoratedData: '<img src=\"https://img.example.invalid/p.jpg\" class=\"msg-img\">'}), true");
  auto read = read_jd_messages(kJdChatPageFragment, endpoint());
  ASSERT_TRUE(read) << read.error();
  const std::vector<std::string> read_rows = rows(*read);
  // The tags are gone but the words on both sides of them stay, with the space between: "图片
  // <b>在吗</b>" reads as "图片 在吗".
  EXPECT_NE(std::ranges::find(read_rows, "m-x|INBOUND|图片 在吗|1700000000500"), read_rows.end());
  // The picture-only message must give no row at all, not a row with empty text, and no other row
  // may carry its markup.
  for (const std::string& row : read_rows) {
    EXPECT_EQ(row.find("m-picture"), std::string::npos) << row;
    EXPECT_EQ(row.find("<img"), std::string::npos) << row;
  }
  // A picture of the page's own fails after the message's would have: its
  // handler has run by then if the read ran it.
  const json::Value ran = page_value(
      kJdChatPageFragment,
      "new Promise(function (done) { var probe = document.createElement('img');"
      " probe.onerror = function () { done(String(window.__ran)); }; probe.src = 'missing-probe.png'; })");
  // String() turns an unset window.__ran into "undefined" and a handler that ran into "1". A
  // result that is no string becomes "not read", so a failed evaluation can't pass as a clean one.
  EXPECT_EQ(ran.is_string() ? ran.as_string() : "not read", "undefined");
}

// The client writes its own notices into the buyer's list (a recall, a read
// receipt, an order card): they are no buyer's messages, in the store or in
// the page's bubbles, while a buyer's words about the same things are.
TEST_F(JdPageReadsPageTest, ThePagesOwnNoticesAreNoBuyerMessages) {
  // These are added below on the buyer's side with the buyer's pin, so in the store nothing but
  // their text tells them apart from real messages.
  const std::vector<std::string> notices = {"对方撤回了一条消息", "对方已读", "已读", "订单已付款", "买家已付款",
                                            "—— 以下为新消息 ——", "当前会话已转接至客服小王", "客服小李已接入"};
  // Near misses of the notices. "已读" alone is a notice while "好的已读" is not, and "订单已付款" is one
  // while "订单已付款吗？" is not, so a filter that looks for the notice anywhere in the text would lose
  // buyers' words.
  const std::vector<std::string> buyer = {"我已经付款了", "撤回", "订单已付款吗？", "好的已读"};
  // A JSON string is also a valid JavaScript literal, so the texts can be placed in the script
  // without escaping them by hand.
  const auto quoted = [](const std::string& text) { return json::to_text(json::Value(text)); };
  // Skips the first messages, which the fixture page already had, and keeps the direction in the
  // text so that a message read as outbound shows up as a mismatch.
  const auto inbound_texts = [](const desktop::JdMessageProbe& read, std::size_t from) {
    std::vector<std::string> texts;
    for (std::size_t i = from; i < read.messages.size(); ++i) {
      texts.push_back(read.messages[i].direction + " " + read.messages[i].text);
    }
    return texts;
  };
  std::vector<std::string> expected;
  for (const std::string& text : buyer) expected.push_back("INBOUND " + text);

  ASSERT_NO_FATAL_FAILURE(open_chat());
  // The count before the push marks where the added messages begin. This relies on the read
  // returning them after the existing ones.
  auto before = read_jd_messages(kJdChatPageFragment, endpoint());
  ASSERT_TRUE(before) << before.error();
  // Each added message gets its own id and a time one higher than the last, so neither equal ids
  // nor equal times can merge or reorder them.
  std::string push = "var list = document.getElementById('root')['__reactFiber$fx1'].return.return.memoizedProps.store"
                     ".getState().messages.newMessages; var n = 0;"
                     "var add = function (text) { n += 1; list.push({mid: 'n-' + n, side: 'LEFT', pin: 'buyer1',"
                     " time: 1700000001000 + n, undecoratedData: text}); };";
  for (const std::string& text : notices) push += "add(" + quoted(text) + ");";
  for (const std::string& text : buyer) push += "add(" + quoted(text) + ");";
  page_value(kJdChatPageFragment, push + "true");
  auto stored = read_jd_messages(kJdChatPageFragment, endpoint());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(inbound_texts(*stored, before->messages.size()), expected);
  TearDown();

  ASSERT_NO_FATAL_FAILURE(open_chat("?variant=dom"));
  // Counted afresh, since this is another page with its own starting messages.
  before = read_jd_messages(kJdChatPageFragment, endpoint());
  ASSERT_TRUE(before) << before.error();
  // The text is set through textContent, so it reaches the bubble as plain words whatever
  // characters it holds.
  std::string bubbles = "var n = 0; var add = function (text, system) { n += 1; var root = document.createElement('div');"
                        " root.className = system ? 'message message_left message_system' : 'message message_left';"
                        " root.setAttribute('data-mid', 'b-' + n); root.innerHTML = '<div class=\"message__text_left\"></div>';"
                        " root.firstChild.textContent = text; document.querySelector('.message-list').appendChild(root); };";
  for (const std::string& text : notices) bubbles += "add(" + quoted(text) + ", false);";
  // The only bubble added with the system class, and its text is longer than the plain notice
  // "买家已付款".
  bubbles += "add('买家已付款，订单号 2026121700088，请尽快发货', true);";
  for (const std::string& text : buyer) bubbles += "add(" + quoted(text) + ", false);";
  page_value(kJdChatPageFragment, bubbles + "true");
  auto shown = read_jd_messages(kJdChatPageFragment, endpoint());
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(inbound_texts(*shown, before->messages.size()), expected);
}

TEST_F(JdPageReadsPageTest, OutboundCountsCompareNormalisedTexts) {
  ASSERT_NO_FATAL_FAILURE(open_chat());
  struct Case {
    std::string_view reply;
    std::uint64_t count;
  };
  // Whole texts are compared: "好" is contained in the sent "好的" and still counts 0, and an added
  // "！" is enough to make a different text. Leading and trailing whitespace is ignored.
  const Case cases[] = {
      {"好的", 1},
      // A multi-line reply reads back with its line break collapsed.
      {"您好，\n  请问有什么可以帮您", 1},
      {" 您好， 请问有什么可以帮您\n", 1},
      {"你好 在吗？", 0},  // the buyer's
      {"好", 0},
      {"好的！", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(count_jd_outbound_texts(kJdChatPageFragment, c.reply, endpoint()), c.count) << c.reply;

  // A missing page gives 0, the same as a text that was never sent, so the count alone can't tell
  // the two apart.
  EXPECT_EQ(count_jd_outbound_texts(kJdReceptionPageFragment, "今天发", endpoint()), 0u);  // no such page
}

TEST_F(JdPageReadsPageTest, DirectSessionResolutionAndActivation) {
  const std::string direct = "buyer8:im.customer:waiter_pin:10086";
  ASSERT_NO_FATAL_FAILURE(open_chat());
  // The fields are checked one by one because the number of attempts depends on timing; only its
  // range, 1 to 30, is fixed.
  auto activated = open_jd_direct_session("buyer8", endpoint());
  ASSERT_TRUE(activated) << activated.error();
  EXPECT_EQ(*activated->find("activated"), json::Value(true));
  EXPECT_EQ(*activated->find("alreadyActive"), json::Value(false));
  EXPECT_EQ(*activated->find("directSessionId"), json::Value(direct));
  auto attempts = activated->find("attempts")->int_if();
  ASSERT_TRUE(attempts);
  EXPECT_GE(*attempts, 1);
  EXPECT_LE(*attempts, 30);

  // The second call finds the session active and answers without an attempts field, so here the
  // whole object can be compared.
  auto again = open_jd_direct_session("buyer8", endpoint());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, json::Value::object({{"activated", true}, {"alreadyActive", true}, {"directSessionId", direct}}));
  // One entry after two calls: the second didn't activate the session again.
  EXPECT_EQ(page_value(kJdChatPageFragment, "window.__clicks"), json::Value::array({"manage:buyer8"}));
  TearDown();

  // Answers that are not ready come back unchanged, and nothing is activated.
  struct Case {
    std::string query;
    std::string customer;
    json::Value expected;
  };
  // Only the reason and the session status differ between the cases. The direct session id is
  // expected empty in all of them, also for a mismatch, so no caller can go on with a wrong id.
  auto not_ready = [](std::string_view reason, json::Value status) {
    return json::Value::object({{"ready", false},
                                {"reason", reason},
                                {"directSessionId", ""},
                                {"customerApp", "im.customer"},
                                {"sessionStatus", status},
                                {"socketReady", 1},
                                {"reconnectAttempted", false}});
  };
  // The first two cases take their state from the page variant; the last uses the default page
  // with an empty customer, from which no id can be built.
  const Case cases[] = {
      {"?variant=transport", "buyer8", not_ready("JD_SESSION_TRANSPORT_NOT_READY_PASSTHROUGH", 1)},
      {"?variant=mismatch", "buyer8", not_ready("JD_DIRECT_SESSION_ID_MISMATCH", 2)},
      {"", "", not_ready("JD_DIRECT_SESSION_CONTEXT_INCOMPLETE", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ASSERT_NO_FATAL_FAILURE(open_chat(c.query));
    auto answer = open_jd_direct_session(c.customer, endpoint());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.expected);
    EXPECT_EQ(page_value(kJdChatPageFragment, "window.__clicks.length"), json::Value(0));
    TearDown();
  }

  ASSERT_NO_FATAL_FAILURE(open_chat());
  // The script ends in null so that it evaluates to a plain value. Without window.session the
  // answer shrinks to two fields, so readers of it can't count on the session status being there.
  page_value(kJdChatPageFragment, "delete window.session, null");
  auto no_api = open_jd_direct_session("buyer8", endpoint());
  ASSERT_TRUE(no_api) << no_api.error();
  EXPECT_EQ(*no_api, json::Value::object({{"ready", false}, {"reason", "JD_SESSION_API_NOT_READY"}}));
  TearDown();

  ASSERT_NO_FATAL_FAILURE(open_chat("?variant=nomanager"));
  auto no_manager = open_jd_direct_session("buyer8", endpoint());
  ASSERT_TRUE(no_manager) << no_manager.error();
  // Here the answer says "activated" and not "ready": callers have to look for both keys, since a
  // refusal can carry either one.
  EXPECT_EQ(*no_manager, json::Value::object({{"activated", false}, {"reason", "JD_SESSION_MANAGER_NOT_FOUND"}}));
  TearDown();

  ASSERT_NO_FATAL_FAILURE(open_chat("?variant=stuck"));
  auto stuck = open_jd_direct_session("buyer8", endpoint());
  ASSERT_TRUE(stuck) << stuck.error();
  // A timeout is a successful call whose answer holds the failure. It names the session that was
  // wanted and the one still active, here s-1, the chat page's current session.
  EXPECT_EQ(*stuck, json::Value::object({{"activated", false},
                                         {"reason", "JD_CUSTOMER_SESSION_ACTIVATION_TIMEOUT"},
                                         {"expectedSessionId", direct},
                                         {"activeSessionId", "s-1"}}));
}

}  // namespace
}  // namespace lumora::jd_client
