// Sending replies through the JD fixture pages in a real Chromium: the chat
// route (open the session, write the editor, click send) and the reception
// route (the page's native send function), each confirmed only by one more
// copy of the reply in the page's transcript; the refusals before anything
// is sent, and the ends after the send that leave the reply unconfirmed.
#include "jd_client/jd_reply_send.h"
#include "sessions/page_send_roads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json/json.h"
#include "common/service_config.h"
#include "jd_client/jd_chromium.h"
#include "jd_client/jd_page_reads.h"
#include "jd_client/jd_page_script.h"
#include "support/temp_dir.h"

namespace lumora::page_scripts {
extern const std::string_view kJdReplySendSessionJs;
extern const std::string_view kJdReplySendClickJs;
}  // namespace lumora::page_scripts

namespace lumora::jd_client {
namespace {

using conversations::PageSendResult;

void no_pause(std::chrono::milliseconds) {}

class JdReplySendPageTest : public JdChromiumTest {
 protected:
  // Sends without the fixed pauses (the fixture pages answer at once) and
  // counts the calls of the attempt hook.
  Result<PageSendResult> send(std::string_view session_id, std::string_view reply,
                              const Pause& pause = no_pause) {
    return send_jd_reply(session_id, reply, [this]() -> Status {
      ++attempts;
      return {};
    }, endpoint(), pause);
  }

  // "clicked|confirmed|<receipt as JSON>".
  static std::string summary(const Result<PageSendResult>& sent) {
    if (!sent) return "error: " + sent.error();
    return std::string(sent->clicked ? "clicked" : "-") + "|" + (sent->verified ? "confirmed" : "-") + "|" +
           json::to_text(sent->receipt);
  }

  std::string chat_text(std::string_view expression) {
    return json::to_text(page_value(kJdChatPageFragment, expression));
  }

  int attempts = 0;
};

TEST_F(JdReplySendPageTest, ChatRouteIsConfirmedWhenTheSellersCountRises) {
  ASSERT_NO_FATAL_FAILURE(open_chat());
  struct Case {
    std::string_view session;
    std::string_view reply;
    std::string_view summary;
    int attempts;
  };
  const Case cases[] = {
      {"s-2", "谢谢惠顾", R"(clicked|confirmed|{"after":1,"before":0,"source":"JD_CDP_LOCAL"})", 1},
      // The page already shows this text once: only a second copy confirms.
      {"s-2", "好的", R"(clicked|confirmed|{"after":2,"before":1,"source":"JD_CDP_LOCAL"})", 1},
      // The page shows the lines joined; both sides compare as shown.
      {"s-1", "第一行\n  第二行", R"(clicked|confirmed|{"after":1,"before":0,"source":"JD_CDP_LOCAL"})", 1},
      {"s-9", "谢谢惠顾", R"(-|-|{"reason":"JD_SESSION_NOT_FOUND"})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    attempts = 0;
    EXPECT_EQ(summary(send(c.session, c.reply)), c.summary);
    EXPECT_EQ(attempts, c.attempts);
  }
  EXPECT_EQ(chat_text("window.__clicks.join(',')"), R"("u_s-2:shown,u_s-2:shown,u_s-1:shown")");
  EXPECT_EQ(chat_text("document.querySelector('.EditorContent').textContent"), R"("")");
}

// A buyer's link the client opened, a look-alike of the chat page that
// names it in its query, is neither read nor written: the reply goes into
// the client's own chat page.
TEST_F(JdReplySendPageTest, ALookAlikePageOfABuyersLinkNeverGetsTheReply) {
  ASSERT_NO_FATAL_FAILURE(open_chat());
  ASSERT_NO_FATAL_FAILURE(open_buyer_link());
  EXPECT_EQ(summary(send("s-2", "谢谢惠顾")), R"(clicked|confirmed|{"after":1,"before":0,"source":"JD_CDP_LOCAL"})");
  EXPECT_EQ(chat_text("window.__clicks.join(',')"), R"("u_s-2:shown")");
  EXPECT_EQ(json::to_text(page_value("shop/item", "window.__clicks.join(',')")), R"("")");
}

// A reply withdrawn after it was written into the editor leaves nothing
// there that a later click could send.
TEST_F(JdReplySendPageTest, ChatRouteReplyRefusedAfterWritingIsTakenOutOfTheEditor) {
  ASSERT_NO_FATAL_FAILURE(open_chat());
  auto refused = send_jd_reply("s-2", "谢谢惠顾", []() -> Status { return fail("商家已人工回复，待发送的自动回复已撤回"); },
                               endpoint(), no_pause);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "商家已人工回复，待发送的自动回复已撤回");
  EXPECT_EQ(chat_text("(window.__sends || []).length"), "0");
  EXPECT_EQ(chat_text("document.querySelector('.EditorContent').textContent"), R"("")");
}

// The seller opens another buyer's conversation by hand after the reply was
// typed: the click is refused, and the reply does not stay in the editor,
// now under the other buyer, for the seller's next click to send there. A
// text the seller wrote there meanwhile is theirs and stays.
TEST_F(JdReplySendPageTest, ChatRouteReplyIsTakenBackWhenTheSellerOpensAnotherBuyer) {
  struct Case {
    const char* name;
    const char* seller_does;
    const char* editor_after;
    const char* seller_click_sends;
    // What the check before the send answers meanwhile (none: go ahead).
    const char* refusal = nullptr;
  };
  const Case cases[] = {
      {"opens buyer1", "document.querySelectorAll('.alluser-item')[1].click()", R"("")", "[]"},
      {"opens buyer1 and writes", "document.querySelectorAll('.alluser-item')[1].click(), "
                                  "document.querySelector('.EditorContent').textContent = '我自己回复'",
       R"("我自己回复")", R"(["s-1|我自己回复"])"},
      {"opens buyer1 and the check refuses the send", "document.querySelectorAll('.alluser-item')[1].click()",
       R"("")", "[]", "商家已人工回复，待发送的自动回复已撤回"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(open_chat());
    auto sent = send_jd_reply("s-2", "给买家二的回复", [&]() -> Status {
      page_value(kJdChatPageFragment, std::string(c.seller_does) + ", true");
      if (c.refusal != nullptr) return fail(c.refusal);
      return {};
    }, endpoint(), no_pause);
    EXPECT_EQ(summary(sent), c.refusal != nullptr
                                 ? "error: " + std::string(c.refusal)
                                 : R"(-|-|{"clicked":false,"currentSession":"s-1","expectedSession":"s-2",)"
                                   R"("reason":"JD_SESSION_NOT_ACTIVE"})");
    EXPECT_EQ(chat_text("document.querySelector('.EditorContent').textContent"), c.editor_after);
    // The seller's own click, as the page's editor component takes it.
    page_value(kJdChatPageFragment, "document.querySelector('.EditorContent')['__reactFiber$fx1'].return.stateNode"
                                    ".editorChange(false), document.querySelector('.SendButtonGroup').click(), true");
    EXPECT_EQ(chat_text("window.__sends || []"), c.seller_click_sends);
    TearDown();
  }
}

// The seller's manual reply and the watch's reply drive one client page at
// once, each into its own session: the page lock keeps one flow from
// switching the session between the other's typing and its click, so every
// reply is sent once, into its own session, and confirmed.
TEST_F(JdReplySendPageTest, TwoFlowsOnOnePageEachSendIntoTheirOwnSessionOnce) {
  ASSERT_NO_FATAL_FAILURE(open_chat());
  testing::TempDir lock_folder;
  const JdDevToolsEndpoint locked = endpoint().with_lock_folder(lock_folder.path());
  // Each send waits out the page's own editor delay (about 0.45 s): 40
  // rounds by default, LUMORA_JD_FLOW_ROUNDS=200 for the long run.
  const char* asked = std::getenv("LUMORA_JD_FLOW_ROUNDS");
  const int kRounds = asked != nullptr ? std::max(1, std::atoi(asked)) : 40;
  const auto flow = [&](std::string_view session, std::string_view label, std::vector<std::string>& failures) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string text = std::string(label) + "-" + std::to_string(round);
      auto sent = send_jd_reply(session, text, {}, locked, no_pause);
      if (!sent || !sent->clicked || !sent->verified) failures.push_back(text + ": " + summary(sent));
    }
  };
  std::vector<std::string> manual_failures;
  std::vector<std::string> watch_failures;
  std::thread manual([&] { flow("s-1", "人工", manual_failures); });
  std::thread watch([&] { flow("s-2", "自动", watch_failures); });
  manual.join();
  watch.join();
  EXPECT_TRUE(manual_failures.empty()) << manual_failures.front();
  EXPECT_TRUE(watch_failures.empty()) << watch_failures.front();

  const json::Value sends = page_value(kJdChatPageFragment, "window.__sends || []");
  ASSERT_TRUE(sends.is_array());
  std::map<std::string, int> counts;
  for (const json::Value& entry : sends.as_array()) ++counts[entry.as_string()];
  EXPECT_EQ(sends.as_array().size(), 2u * static_cast<unsigned>(kRounds));
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(counts["s-1|人工-" + std::to_string(round)], 1) << round;
    EXPECT_EQ(counts["s-2|自动-" + std::to_string(round)], 1) << round;
  }
}

// An editor that holds anything but the reply (another flow rewrote it
// since the reply was typed) is never sent.
TEST_F(JdReplySendPageTest, TheClickRefusesAnEditorThatDoesNotHoldTheReply) {
  ASSERT_NO_FATAL_FAILURE(open_chat());
  page_value(kJdChatPageFragment, "document.querySelector('.EditorContent').textContent = '别的买家的回复', true");
  const std::string current_session = "(" + std::string(page_scripts::kJdReplySendSessionJs) + ")";
  const std::string click = jd_script_call(page_scripts::kJdReplySendClickJs,
                                           jd_page_helpers() + ", " + current_session + ", " +
                                               *jd_script_literal("s-1") + ", " + *jd_script_literal("您好，已发货"));
  EXPECT_EQ(json::to_text(page_value(kJdChatPageFragment, click)),
            R"({"clicked":false,"reason":"JD_EDITOR_TEXT_NOT_REPLY"})");
  EXPECT_EQ(chat_text("window.__sends || []"), "[]");
}

// A reply longer than the client's editor takes is cut by the editor and
// never sent; the cut text is not left in the buyer's editor either, where
// the seller's Enter, or the next click, would send half a reply that was
// recorded as never sent.
TEST_F(JdReplySendPageTest, AReplyTheEditorCutsIsNeitherSentNorLeftInTheEditor) {
  ASSERT_NO_FATAL_FAILURE(open_chat("?maxlength=6"));
  EXPECT_EQ(summary(send("s-2", "亲，这款今天下单今天就发货")),
            R"(-|-|{"componentContent":"亲，这款今天","prepared":false,"reason":"JD_EDITOR_WRITE_FAILED",)"
            R"("written":"亲，这款今天"})");
  EXPECT_EQ(attempts, 0);
  EXPECT_EQ(chat_text("document.querySelector('.EditorContent').textContent"), R"("")");
  page_value(kJdChatPageFragment, "document.querySelector('.SendButtonGroup').click(), true");
  EXPECT_EQ(chat_text("window.__sends || []"), "[]");
  // A reply the editor takes whole still goes out.
  EXPECT_EQ(summary(send("s-2", "有货")), R"(clicked|confirmed|{"after":1,"before":0,"source":"JD_CDP_LOCAL"})");
}

// The seller is typing to the buyer by hand in the client: the reply is
// neither written over the seller's words nor sent; the seller's draft
// stays for the seller's own Enter.
TEST_F(JdReplySendPageTest, ASellersDraftInTheEditorIsNeitherOverwrittenNorSent) {
  ASSERT_NO_FATAL_FAILURE(open_chat());
  // The seller opened buyer two and started a reply.
  page_value(kJdChatPageFragment, "document.querySelectorAll('.alluser-item')[2].click(), "
                                  "document.querySelector('.EditorContent').textContent = '亲，我帮您查一下库存', true");
  ASSERT_EQ(json::to_text(page_value(kJdChatPageFragment, "(" + std::string(page_scripts::kJdReplySendSessionJs) + ")(" +
                                                              jd_page_helpers() + ")")),
            R"("s-2")");
  EXPECT_EQ(summary(send("s-2", "有货的")),
            R"(-|-|{"componentContent":"","prepared":false,"reason":"JD_EDITOR_HOLDS_SELLER_TEXT","written":""})");
  EXPECT_EQ(attempts, 0);
  EXPECT_EQ(chat_text("document.querySelector('.EditorContent').textContent"), R"("亲，我帮您查一下库存")");
  EXPECT_EQ(chat_text("window.__sends || []"), "[]");
  // Once the seller has sent or cleared it, the reply goes out.
  page_value(kJdChatPageFragment, "document.querySelector('.EditorContent').textContent = '', true");
  EXPECT_EQ(summary(send("s-2", "有货的")), R"(clicked|confirmed|{"after":1,"before":0,"source":"JD_CDP_LOCAL"})");
}

TEST_F(JdReplySendPageTest, ChatRouteWritesNothingWhileAnotherSessionIsOpen) {
  // Clicking the row leaves s-1 open.
  ASSERT_NO_FATAL_FAILURE(open_chat("?click=ignored"));
  EXPECT_EQ(summary(send("s-2", "这条不该写入")),
            R"(-|-|{"componentContent":"","currentSession":"s-1","expectedSession":"s-2","prepared":false,)"
            R"("reason":"JD_SESSION_NOT_ACTIVE","written":""})");
  EXPECT_EQ(attempts, 0);
  EXPECT_EQ(chat_text("document.querySelector('.EditorContent').textContent"), R"("")");
  EXPECT_EQ(count_jd_outbound_texts(kJdChatPageFragment, "这条不该写入", endpoint()), 0u);
}

TEST_F(JdReplySendPageTest, ChatRouteSendButtonThatSendsNothingIsUnconfirmed) {
  ASSERT_NO_FATAL_FAILURE(open_chat("?variant=silent"));
  EXPECT_EQ(summary(send("s-2", "在的")),
            R"(clicked|-|{"before":0,"reason":"JD_SEND_RECEIPT_NOT_FOUND","source":"JD_CDP_LOCAL"})");
  EXPECT_EQ(attempts, 1);
}

TEST_F(JdReplySendPageTest, ChatRouteSessionSwitchAfterTheSendIsUnconfirmed) {
  // The send goes out, then the page opens s-2: its count says nothing of s-1.
  ASSERT_NO_FATAL_FAILURE(open_chat("?after=switch"));
  EXPECT_EQ(summary(send("s-1", "已登记")),
            R"(clicked|-|{"before":0,"currentSession":"s-2","expectedSession":"s-1",)"
            R"("reason":"JD_SESSION_CHANGED_AFTER_SEND","source":"JD_CDP_LOCAL"})");
}

TEST_F(JdReplySendPageTest, ReceptionRouteWithAPromiseIsConfirmedByTheTranscript) {
  ASSERT_NO_FATAL_FAILURE(open_reception());
  // The pin matches the page's buyer ignoring letter case.
  EXPECT_EQ(summary(send("reception:BUYER9", "马上发货")),
            R"(clicked|confirmed|{"after":1,"before":0,"dispatch":{"ack":{"pending":true,"type":"promise"},)"
            R"("dispatched":true,"sid":"buyer9:im.customer:waiter_pin:10086","source":"JD_RECEPTION_FRAME_API"},)"
            R"("source":"JD_RECEPTION_FRAME_API"})");
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(json::to_text(page_value(kJdReceptionPageFragment, "window.__sent")),
            R"([{"kind":"send_out_msg","payload":{"chatinfo":"{\"sid\":\"buyer9:im.customer:waiter_pin:10086\"}",)"
            R"("content":"马上发货","type":"text"}}])");

  // Another buyer, or none, is refused before anything is handed over.
  for (std::string_view session : {"reception:buyer8", "reception:", "reception:buyer"}) {
    SCOPED_TRACE(session);
    attempts = 0;
    const std::string expected(session.substr(10));
    EXPECT_EQ(summary(send(session, "马上发货")),
              R"(-|-|{"currentCustomer":"buyer9","expectedCustomer":")" + expected +
                  R"(","reason":"JD_RECEPTION_CUSTOMER_MISMATCH_BEFORE_SEND"})");
    EXPECT_EQ(attempts, 0);
  }
  EXPECT_EQ(page_value(kJdReceptionPageFragment, "window.__sent.length"), json::Value(1));
}

TEST_F(JdReplySendPageTest, ReceptionRouteCustomerSwitchAfterTheSendIsUnconfirmed) {
  ASSERT_NO_FATAL_FAILURE(open_reception("?after=switch"));
  EXPECT_EQ(summary(send("reception:buyer9", "好的，稍等")),
            R"(clicked|-|{"currentCustomer":"buyer10","expectedCustomer":"buyer9",)"
            R"("reason":"JD_RECEPTION_CUSTOMER_CHANGED_AFTER_SEND"})");
}

TEST_F(JdReplySendPageTest, ReceptionRouteAnEarlierCopyListedAgainIsNoReceipt) {
  // The page already shows the seller's "今天发" (r-4); after the hand-over
  // it lists its messages again, that one included, and not the new reply.
  ASSERT_NO_FATAL_FAILURE(open_reception("?after=repeat"));
  auto sent = send("reception:buyer9", "今天发");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(sent->clicked);
  EXPECT_FALSE(sent->verified) << summary(sent);
  EXPECT_EQ(sent->receipt.find("reason")->as_string(), "JD_SEND_RECEIPT_NOT_FOUND");
}

TEST_F(JdReplySendPageTest, ReceptionRoutePageLostAfterTheSendIsUnconfirmedNotAnError) {
  // The page takes the text and navigates away: the reply may be out.
  ASSERT_NO_FATAL_FAILURE(open_reception("?after=leave"));
  auto sent = send("reception:buyer9", "好的，稍等", sleep_pause);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(sent->clicked);
  EXPECT_FALSE(sent->verified);
  EXPECT_EQ(sent->receipt.find("reason")->as_string(), "JD_SEND_CONFIRMATION_READ_FAILED");
  EXPECT_TRUE(sent->receipt.find("error")->as_string().starts_with("京东客服内部页面未就绪")) << summary(sent);
}

TEST_F(JdReplySendPageTest, JdAccountsReplyThroughTheClient) {
  // The configured endpoint is this test's browser, whatever this process
  // loaded before.
  const ServiceConfig config(json::Value::object({{"jd.devtools_port", json::Value(static_cast<std::uint64_t>(endpoint().port))}}));
  const ScopedServiceConfigOverride configured(config);
  ASSERT_EQ(JdDevToolsEndpoint::from_config().port, endpoint().port);

  ASSERT_NO_FATAL_FAILURE(open_chat());
  const conversations::PageReplyTarget target{.platform = "京东",
                                              .platform_account_id = "acc-1",
                                              .external_conversation_id = "s-2",
                                              .customer_ref = "买家二",
                                              .before_send = [this]() -> Status {
                                                ++attempts;
                                                return {};
                                              }};
  auto sent = sessions::send_reply_through_page(nullptr, target, "稍后为您查询");
  EXPECT_EQ(summary(sent), R"(clicked|confirmed|{"after":1,"before":0,"source":"JD_CDP_LOCAL"})");
  EXPECT_EQ(attempts, 1);
}

struct DispatchCase {
  const char* name;
  std::string_view query;
  std::string_view summary;
  int attempts;
};

void PrintTo(const DispatchCase& c, std::ostream* out) { *out << c.name; }

const DispatchCase kDispatchCases[] = {
    {"ObjectAck", "?frame=object",
     R"(clicked|confirmed|{"after":1,"before":0,"dispatch":{"ack":{"code":0,"message":"","type":null},)"
     R"("dispatched":true,"sid":"buyer9:im.customer:waiter_pin:10086","source":"JD_RECEPTION_FRAME_API"},)"
     R"("source":"JD_RECEPTION_FRAME_API"})",
     1},
    {"Rejected", "?frame=refuse",
     R"(-|-|{"dispatched":false,"reason":"JD_RECEPTION_FRAME_SEND_REJECTED","sid":"buyer9:im.customer:waiter_pin:10086"})",
     1},
    // The native send answers false and sends the text all the same: the
    // transcript shows it went to the buyer, so it is never sent again.
    {"RejectedYetSent", "?frame=false",
     R"(clicked|confirmed|{"after":1,"before":0,"dispatch":{"dispatched":false,)"
     R"("reason":"JD_RECEPTION_FRAME_SEND_REJECTED","sid":"buyer9:im.customer:waiter_pin:10086"},)"
     R"("source":"JD_RECEPTION_FRAME_API"})",
     1},
    // It answers false and the page turns to another buyer before the
    // watch saw the reply: it may have gone out, so it is never handed over
    // again as if nothing was sent.
    {"RejectedThenTurned", "?frame=false&after=switch",
     R"(clicked|-|{"currentCustomer":"buyer10","expectedCustomer":"buyer9",)"
     R"("reason":"JD_RECEPTION_CUSTOMER_CHANGED_AFTER_SEND"})",
     1},
    {"Throws", "?frame=throw",
     R"(-|-|{"dispatched":false,"message":"FrameApi unavailable","reason":"JD_RECEPTION_FRAME_SEND_EXCEPTION",)"
     R"("sid":"buyer9:im.customer:waiter_pin:10086"})",
     1},
    {"NoConversationContext", "?variant=nosid", R"(-|-|{"dispatched":false,"reason":"JD_RECEPTION_CHATINFO_MISSING"})",
     1},
};

class JdReceptionDispatchPageTest : public JdReplySendPageTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(JdReceptionDispatchPageTest, AnswersAsTheNativeSendDid) {
  const DispatchCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(open_reception(c.query));
  EXPECT_EQ(summary(send("reception:buyer9", "收到")), c.summary);
  EXPECT_EQ(attempts, c.attempts);
}

INSTANTIATE_TEST_SUITE_P(Answers, JdReceptionDispatchPageTest, ::testing::ValuesIn(kDispatchCases),
                         [](const ::testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lumora::jd_client
