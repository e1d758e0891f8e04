// Sending replies in headless Chromium through the fixture chat pages: each
// send goes through send_reply_in_session_window on a window of the shell,
// with a real database for the label, the selector profile and the
// mismatch, and the pauses recorded (and slept, so the page's own timers
// run as they would). The fixture's send button or chat component does
// what its "sendVariant" says and lists every send in "sent".
#include "sessions/page_reply_send.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "conversations/page_message_intake.h"
#include "domain/platform_hosts.h"
#include "sessions/dom_message_reader.h"
#include "fakes/fixture_account_windows.h"
#include "support/db_probe.h"
#include "support/file_probe.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;
using conversations::PageReplyTarget;
using conversations::PageSendResult;
using lumora::testing::FixturePage;
using lumora::testing::FixturePageServer;

constexpr std::string_view kAccount = "acc-send";
constexpr std::string_view kLabel = "platform-login-acc-send";

constexpr std::string_view kRows = R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'meituan', '一店', 't', 't');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, status_message, created_at, updated_at)
VALUES ('acc-send', 's1', 'meituan', '主号', 'profile-send', '在线', 't', 't');
)sql";

std::string member_json(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr ? json::to_text(*member) : std::string("<absent>");
}

class PageReplySendPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(path_, db_));
    testing::exec(db_, kRows);
  }

  // Serves the fixture page `file` at `path` and (re)loads `url` in the window.
  void show(std::string_view file, std::string path, const std::string& url) {
    ASSERT_NO_FATAL_FAILURE(windows.serve_fixture_file(file, std::move(path)));
    if (!windows.shell->contains(kLabel)) {
      windows.open(std::string(kLabel), "profile-send", url);
    } else {
      ASSERT_TRUE(windows.shell->navigate(kLabel, url));
    }
    ASSERT_TRUE(windows.wait_page(kLabel, url)) << url;
  }

  void show_meituan() {
    show("meituan_pharmacy_im.html", "/im", FixturePageServer::url(domain::kMeituanPharmacyHost, "/im?poi=1001"));
  }

  json::Value run(std::string_view statements, std::string_view result = "true") {
    auto value = windows.shell->evaluate(kLabel, fmt::format("(() => {{ {}; return {}; }})()", statements, result), 3s);
    EXPECT_TRUE(value) << statements;
    return value ? std::move(*value) : json::Value();
  }

  std::string sent() { return json::to_text(run("", "window.fixtureChat.sent")); }

  Result<PageSendResult> send(std::string platform, std::string conversation, std::string customer,
                              std::string_view reply) {
    waits.clear();
    before_send_calls = 0;
    const PageReplyTarget target{.platform = std::move(platform),
                                 .platform_account_id = std::string(kAccount),
                                 .external_conversation_id = std::move(conversation),
                                 .customer_ref = std::move(customer),
                                 .before_send = [this]() -> Status {
                                   ++before_send_calls;
                                   if (refuse_send) return fail(*refuse_send);
                                   return {};
                                 }};
    const PageReplySendContext context{.shell = *windows.shell,
                                       .locks = locks,
                                       .database_path = path_,
                                       .wait = [this](std::chrono::milliseconds pause) {
                                         waits.push_back(pause.count());
                                         if (during_wait) during_wait(waits.size());
                                         std::this_thread::sleep_for(pause);
                                       }};
    return send_reply_in_session_window(context, target, reply);
  }

  std::string audit_actions() {
    return testing::dump_joined_rows(db_, "SELECT action FROM audit_events ORDER BY rowid");
  }

  testing::TempDir home_;
  std::filesystem::path path_ = home_ / "app.sqlite3";
  db::DbConnection db_;
  lumora::testing::FixtureAccountWindows windows;
  desktop::WindowLocks locks;
  std::vector<long long> waits;
  int before_send_calls = 0;
  std::optional<std::string> refuse_send;  // the attempt's refusal right before the click
  std::function<void(std::size_t)> during_wait;  // runs at each wait, given how many ran
};

TEST_F(PageReplySendPageTest, MeituanOutcomesBySendVariant) {
  struct Case {
    std::string_view variant;
    std::string_view reply;
    bool verified;
  };
  const Case cases[] = {
      {"echo", "有货的，今天下单今天发。", true},  // the same text stood there once already
      {"echo", "饭后吃。\n  一日两次，\n每次一粒", true},
      {"echo", "👨‍👩‍👧 🇨🇳 👍🏽 全角：“好”（是）　<b>x</b> <script>1</script> &amp;", true},  // all as text
      {"echo", "  前后有空格  ", true},
      {"swallow", "马上为您查询", false},
      {"echoElsewhere", "马上为您查询", false},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(std::string(one.variant) + " " + std::string(one.reply));
    show_meituan();
    run(fmt::format("window.fixtureChat.sendVariant = '{}'", one.variant));
    const auto result = send("美团", "mt-conv-1001", "mt-buyer-77", one.reply);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->clicked);
    EXPECT_EQ(result->verified, one.verified) << json::to_text(result->receipt);
    EXPECT_EQ(before_send_calls, 1);
    EXPECT_EQ(waits, (std::vector<long long>{450, 260, 1200}));
    EXPECT_EQ(sent(), json::to_text(json::Value::array(
                          {json::Value::object({{"conversation", json::Value("mt-conv-1001")},
                                                {"text", json::Value(one.reply)}})})));
    EXPECT_EQ(member_json(result->receipt, "receiptChecks"), "1");
    EXPECT_EQ(member_json(result->receipt, "receiptPollIntervalMs"), "1200");
    EXPECT_EQ(member_json(*result->receipt.find("send"), "method"), R"("LABELED_SEND_CONTROL")");
  }
  // The built-in composer that worked is learnt once; nothing was a mismatch.
  EXPECT_EQ(audit_actions(), "platform.adapter_selector_learned\n");
}

// A reply withdrawn after it was typed leaves nothing in the box that a
// later click could send.
TEST_F(PageReplySendPageTest, AReplyRefusedAfterTypingIsTakenOutOfTheBox) {
  show_meituan();
  refuse_send = "会话已暂停，待发送的自动回复已撤回";
  const auto refused = send("美团", "mt-conv-1001", "mt-buyer-77", "马上为您查询");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "会话已暂停，待发送的自动回复已撤回");
  EXPECT_EQ(before_send_calls, 1);
  EXPECT_EQ(json::to_text(run("", "document.querySelector('.sendBox___s2 textarea').value")), R"("")");
  EXPECT_EQ(sent(), "[]");
}

TEST_F(PageReplySendPageTest, MeituanTypesNothingUnlessTheTargetIsOpen) {
  show_meituan();
  // A conversation the list does not show: not ready, nothing typed.
  const auto absent = send("美团", "mt-conv-9999", "王五", "您好");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), kReplyConversationUnavailableText);
  EXPECT_EQ(before_send_calls, 0);
  EXPECT_EQ(json::to_text(run("", "document.querySelector('.sendBox___s2 textarea').value")), R"("")");
  EXPECT_EQ(sent(), "[]");

  // The page switches to another customer while the reply is being
  // typed: the fill or the send finds it and does nothing, without a
  // selector mismatch.
  for (std::size_t switch_at : {1u, 2u}) {
    SCOPED_TRACE(switch_at);
    show_meituan();
    during_wait = [this, switch_at](std::size_t count) {
      if (count == switch_at) run("document.querySelectorAll('.session')[1].click()");
    };
    const auto switched = send("美团", "mt-conv-1001", "mt-buyer-77", "您好");
    during_wait = nullptr;
    ASSERT_TRUE(switched) << switched.error();
    EXPECT_FALSE(switched->clicked);
    EXPECT_FALSE(switched->verified);
    EXPECT_EQ(sent(), "[]");
    const json::Value& step = *switched->receipt.find(switch_at == 1 ? "fill" : "send");
    EXPECT_EQ(member_json(step, "reason"), R"("TARGET_CONVERSATION_NOT_OPEN")") << json::to_text(switched->receipt);
    EXPECT_EQ(before_send_calls, switch_at == 1 ? 0 : 1);
    // The box the page shows for the other customer holds nothing of the
    // reply typed for this one.
    EXPECT_EQ(json::to_text(run("", "document.querySelector('.sendBox___s2 textarea').value")), R"("")");
  }
  EXPECT_EQ(testing::column0(db_, "SELECT COUNT(*) FROM audit_events WHERE action = "
                                  "'platform.adapter_selector_mismatch'"),
            std::vector<std::string>{"0"});

  // A listed conversation that is not the active one is opened first and
  // gets the reply once the page has drawn its chat; a chat the page never
  // draws (张三's bubbles still shown under 李四's row) gets nothing typed.
  show_meituan();
  run("window.fixtureChat.keepListsApart(); window.fixtureChat.drawLate = true");
  const auto undrawn = send("美团", "mt-conv-1002", "李四", "李先生您好");
  ASSERT_FALSE(undrawn);
  EXPECT_EQ(undrawn.error(), kReplyConversationUnavailableText);
  EXPECT_EQ(sent(), "[]");
  EXPECT_EQ(json::to_text(run("", "document.querySelector('.sendBox___s2 textarea').value")), R"("")");
  // A reply to a third customer while 张三's bubbles still stand opens his
  // row and gets nothing either; the seller then opens 李四 again by hand:
  // the bubbles are still 张三's, and neither the reader nor a reply takes
  // them for 李四's chat.
  run("window.fixtureChat.addSession('mt-conv-1003', '王五')");
  const auto third = send("美团", "mt-conv-1003", "王五", "王先生您好");
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), kReplyConversationUnavailableText);
  run("document.querySelectorAll('.session')[1].click()");
  const auto reopened = read_page_messages(*windows.shell, kLabel);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(reopened->reading.conversation_id, "mt-conv-1002");
  EXPECT_FALSE(reopened->reading.realtime_ready);
  const auto by_hand = send("美团", "mt-conv-1002", "李四", "李先生您好");
  ASSERT_FALSE(by_hand);
  EXPECT_EQ(by_hand.error(), kReplyConversationUnavailableText);
  EXPECT_EQ(sent(), "[]");
  run("window.fixtureChat.drawChat()");
  const auto other = send("美团", "mt-conv-1002", "李四", "李先生您好");
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(other->verified);
  EXPECT_EQ(sent(), R"([{"conversation":"mt-conv-1002","text":"李先生您好"}])");
}

// The box lost the typed reply before the click (the page reloaded, or put
// another text there): nothing is clicked, so the reply can go again.
TEST_F(PageReplySendPageTest, ABoxThatLostTheReplyBeforeTheClickIsNotSent) {
  const std::string url = FixturePageServer::url(domain::kMeituanPharmacyHost, "/im?poi=1001");
  const std::function<void()> losses[] = {
      [&] {
        ASSERT_TRUE(windows.shell->navigate(kLabel, url));
        ASSERT_TRUE(windows.wait_page(kLabel, url));
      },
      [&] { run("document.querySelector('.sendBox___s2 textarea').value = '上一位顾客的草稿'"); },
  };
  for (std::size_t index = 0; index < std::size(losses); ++index) {
    SCOPED_TRACE(index);
    show_meituan();
    during_wait = [&](std::size_t count) {
      if (count == 2) losses[index]();  // the pause after the fill
    };
    const auto lost = send("美团", "mt-conv-1001", "mt-buyer-77", "马上为您查询");
    during_wait = nullptr;
    ASSERT_TRUE(lost) << lost.error();
    EXPECT_FALSE(lost->clicked);
    EXPECT_FALSE(lost->verified);
    EXPECT_EQ(member_json(*lost->receipt.find("send"), "reason"), R"("COMPOSER_REPLY_LOST")")
        << json::to_text(lost->receipt);
    EXPECT_EQ(sent(), "[]");
    // What now stands in the box is not the program's to take out.
    if (index == 1) {
      EXPECT_EQ(json::to_text(run("", "document.querySelector('.sendBox___s2 textarea').value")),
                R"("上一位顾客的草稿")");
    }
  }
}

TEST_F(PageReplySendPageTest, AfterTheSendIsIssuedEveryEndIsClicked) {
  show_meituan();
  // A page that stays busy past the send script's limit.
  run("window.fixtureChat.sendVariant = 'hang'");
  const auto hung = send("美团", "mt-conv-1001", "mt-buyer-77", "您好");
  ASSERT_TRUE(hung) << hung.error();
  EXPECT_TRUE(hung->clicked);
  EXPECT_FALSE(hung->verified);
  EXPECT_EQ(member_json(hung->receipt, "sendError"), R"("平台页面适配器等待结果超时")");
  EXPECT_EQ(before_send_calls, 1);

  // A failed attempt record stops the send before it is issued.
  show_meituan();
  const PageReplyTarget refused{.platform = "美团",
                                .platform_account_id = std::string(kAccount),
                                .external_conversation_id = "mt-conv-1001",
                                .customer_ref = "mt-buyer-77",
                                .before_send = []() -> Status { return fail(std::string("写入失败")); }};
  const PageReplySendContext context{
      .shell = *windows.shell, .locks = locks, .database_path = path_, .wait = [](std::chrono::milliseconds) {}};
  const auto not_recorded = send_reply_in_session_window(context, refused, "您好");
  ASSERT_FALSE(not_recorded);
  EXPECT_EQ(not_recorded.error(), "写入失败");
  EXPECT_EQ(sent(), "[]");

  // The window's lock held by the calling thread (as the cycle holds it
  // for the account's page work) is taken again.
  auto held = locks.lock(kLabel);
  const auto nested = send_reply_in_session_window(context, PageReplyTarget{.platform = "美团",
                                                                            .platform_account_id = std::string(kAccount),
                                                                            .external_conversation_id = "mt-conv-1001",
                                                                            .customer_ref = "mt-buyer-77",
                                                                            .before_send = {}},
                                                   "您好");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_TRUE(nested->clicked);
}

TEST_F(PageReplySendPageTest, AComposerThatCannotBeFilledIsAMismatch) {
  testing::exec(db_, std::string(R"sql(
INSERT INTO platform_selector_profiles (account_id, platform, composer_selectors_json, send_button_selectors_json,
  source, created_at, updated_at) VALUES ('acc-send', 'meituan', '["::bad(", ".productCard___p1 input"]', '[]',
  'manual', 't', 't');
INSERT INTO conversations (id, store_id, customer_name, mode, status, decision_source, last_activity, created_at)
VALUES (')sql") + conversations::platform_conversation_key(kAccount, "mt-conv-1001") + R"sql(', 's1', '张三', 'AUTO', 'AI_REPLIED', '规则', 'a', 't');
)sql");
  show_meituan();
  run("const box = document.createElement('input'); box.type = 'checkbox';"
      "document.querySelector('.productCard___p1').appendChild(box)");
  const auto result = send("美团", "mt-conv-1001", "mt-buyer-77", "您好");
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->clicked);
  EXPECT_EQ(member_json(result->receipt, "selectorReason"), R"("COMPOSER_NOT_FOUND")");
  EXPECT_EQ(before_send_calls, 0);
  EXPECT_EQ(sent(), "[]");
  EXPECT_EQ(audit_actions(), "platform.adapter_selector_mismatch\n");
  EXPECT_EQ(testing::dump_joined_rows(db_, "SELECT mode, status, decision_source FROM conversations"),
            "HUMAN|HUMAN_HANDLING|发送框定位失败（COMPOSER_NOT_FOUND）\n");
}

// A page redesign moved the account's composer selector onto the reply
// box's wrapper: the wrapper is no box, so nothing is written over it (the
// editor inside and the seller's draft in it stay), nothing is sent, and the
// mismatch hands the conversation to a person.
TEST_F(PageReplySendPageTest, ASelectorNamingAnElementThatTakesNoTextTypesNothing) {
  testing::exec(db_, std::string(R"sql(
INSERT INTO platform_selector_profiles (account_id, platform, composer_selectors_json, send_button_selectors_json,
  source, created_at, updated_at) VALUES ('acc-send', 'douyin', '["#chat-input"]', '[]', 'learned', 't', 't');
INSERT INTO conversations (id, store_id, customer_name, mode, status, decision_source, last_activity, created_at)
VALUES (')sql") + conversations::platform_conversation_key(kAccount, "dy-conv-88") + R"sql(', 's1', '抖音用户甲', 'AUTO', 'AI_REPLIED', '规则', 'a', 't');
)sql");
  show("douyin_chat.html", "/ffa/im", FixturePageServer::url(domain::kDouyinShopHost, "/ffa/im"));
  run("window.fixtureChat.addSendButton(); const editor = document.querySelector('.editor');"
      "const wrapper = document.createElement('div'); wrapper.id = 'chat-input';"
      "editor.parentNode.insertBefore(wrapper, editor); wrapper.appendChild(editor);"
      "editor.textContent = '亲，这款我先查下库存'");
  const auto result = send("抖音", "dy-conv-88", "抖音用户甲", "在的");
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->clicked) << json::to_text(result->receipt);
  EXPECT_EQ(member_json(result->receipt, "selectorReason"), R"("COMPOSER_NOT_FOUND")");
  EXPECT_EQ(before_send_calls, 0);
  EXPECT_EQ(sent(), "[]");
  EXPECT_EQ(json::to_text(run("", "document.querySelector('#chat-input > .editor').textContent")),
            R"("亲，这款我先查下库存")");
  EXPECT_EQ(testing::dump_joined_rows(db_, "SELECT mode, status FROM conversations"), "HUMAN|HUMAN_HANDLING\n");
}

// The account's send-button selector, after a page redesign, names the
// chat's "结束会话" button: that control is not clicked (the buyer's
// conversation stays open); the reply goes out through the page's own
// labelled send button; so are an icon titled as another control and a
// control sending something else (商品链接, a coupon). An account selector
// naming a control without any label (an icon) or one labelled as sending
// is still taken first.
TEST_F(PageReplySendPageTest, AnAccountSendSelectorNamingAnotherControlIsNotClicked) {
  struct Case {
    std::string_view page_change;  // gives the selected control its id
    std::string_view method;
    bool other_control = false;  // adds `other`, the control the selector names, beside 结束会话
  };
  const Case cases[] = {
      {"document.querySelector('.endButton___e1').id = 'im-action'", "LABELED_SEND_CONTROL"},
      {"document.querySelector('.sendBox___s2 button').id = 'im-action'", "ACCOUNT_SEND_SELECTOR"},
      {"const icon = document.querySelector('.sendBox___s2 button'); icon.id = 'im-action';"
       "icon.textContent = ''",
       "ACCOUNT_SEND_SELECTOR"},
      {"const spaced = document.querySelector('.sendBox___s2 button'); spaced.id = 'im-action';"
       "spaced.textContent = '发 送'",
       "ACCOUNT_SEND_SELECTOR"},
      {"const hinted = document.querySelector('.sendBox___s2 button'); hinted.id = 'im-action';"
       "hinted.textContent = '发送（Ctrl+Enter）'",
       "ACCOUNT_SEND_SELECTOR"},
      // An icon that names another control only by its title, and controls
      // that send something else than the reply: clicking one counts as
      // ending the conversation.
      {"other.title = '转接给同事'; other.innerHTML = '<svg width=\"16\" height=\"16\"></svg>'",
       "LABELED_SEND_CONTROL", true},
      {"other.textContent = '发送商品链接'", "LABELED_SEND_CONTROL", true},
      {"other.setAttribute('aria-label', 'Send coupon')", "LABELED_SEND_CONTROL", true},
  };
  constexpr std::string_view kOtherControl =
      "const end = document.querySelector('.endButton___e1'); const other = document.createElement('button');"
      "other.type = 'button'; other.id = 'im-action'; end.parentNode.insertBefore(other, end);"
      "other.addEventListener('click', () => { window.endClicks++; });";
  testing::exec(db_, R"sql(
INSERT INTO platform_selector_profiles (account_id, platform, composer_selectors_json, send_button_selectors_json,
  source, created_at, updated_at) VALUES ('acc-send', 'meituan', '[]', '["#im-action"]', 'manual', 't', 't');
)sql");
  for (const Case& one : cases) {
    SCOPED_TRACE(one.page_change);
    show_meituan();
    run((one.other_control ? std::string(kOtherControl) : std::string()) + std::string(one.page_change) +
        "; window.endClicks = 0;"
        "document.querySelector('.endButton___e1').addEventListener('click', () => { window.endClicks++; })");
    const auto result = send("美团", "mt-conv-1001", "mt-buyer-77", "马上为您查询");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(member_json(*result->receipt.find("send"), "method"), json::to_text(json::Value(one.method)));
    EXPECT_EQ(json::to_text(run("", "window.endClicks")), "0");
    EXPECT_TRUE(result->verified) << json::to_text(result->receipt);
    EXPECT_EQ(sent(), R"([{"conversation":"mt-conv-1001","text":"马上为您查询"}])");
  }
}

TEST_F(PageReplySendPageTest, PinduoduoSendsThroughItsChatComponentAndPollsForTheReceipt) {
  const std::string url = FixturePageServer::url(domain::kPinduoduoMerchantHost, "/chat-merchant/");
  struct Case {
    std::string_view variant;
    bool verified;
  };
  for (const Case one : {Case{"echo", true}, Case{"lateEcho", true}, Case{"repeatDialog", true},
                         Case{"swallow", false}, Case{"echoElsewhere", false}}) {
    SCOPED_TRACE(one.variant);
    show("pinduoduo_chat.html", "/chat-merchant", url);
    run(fmt::format("window.fixtureChat.sendVariant = '{}'", one.variant));
    const auto result = send("拼多多", "/avatar/buyer-7788.png", "pdd买家7788", "不掉毛的亲，\n可以放心购买。");
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->clicked);
    EXPECT_EQ(result->verified, one.verified) << json::to_text(result->receipt);
    EXPECT_EQ(member_json(*result->receipt.find("send"), "method"), R"("PINDUODUO_VUE_NEXT_TICK")");
    EXPECT_EQ(member_json(*result->receipt.find("fill"), "pinduoduoSendMethod"), R"("onClickSendBtn")");
    EXPECT_EQ(member_json(result->receipt, "receiptChecks"), "8");
    // An echo seen stops the looks; without one all eight are made.
    EXPECT_EQ(waits.size() < 2 + 8, one.verified);
    EXPECT_EQ(sent(), R"([{"conversation":"/avatar/buyer-7788.png","text":"不掉毛的亲，\n可以放心购买。"}])");
    // Only the dialog's confirming button is clicked, once.
    EXPECT_EQ(json::to_text(run("", "window.fixtureChat.dialogAnswers")),
              one.variant == "repeatDialog" ? R"(["go"])" : "[]");
  }
}

// A chat component without a render tick has its send called at once. When
// that call throws after it did its work (or before), the send was still
// triggered: the reply may be with the buyer, so the outcome is clicked, and
// only an echo confirms it. A "not clicked" answer would put the reply back
// in the queue and send it a second time.
TEST_F(PageReplySendPageTest, APinduoduoSendHandlerThatThrowsStillCountsAsClicked) {
  const std::string url = FixturePageServer::url(domain::kPinduoduoMerchantHost, "/chat-merchant/");
  for (const auto& [variant, verified] : {std::pair{"echo", true}, std::pair{"swallow", false}}) {
    SCOPED_TRACE(variant);
    show("pinduoduo_chat.html", "/chat-merchant", url);
    run(fmt::format("window.fixtureChat.sendVariant = '{}';"
                    "const vm = document.querySelector('.middle-panel').__vue__; delete vm.$nextTick;"
                    "const sendIt = vm.onClickSendBtn;"
                    "vm.onClickSendBtn = function () {{ sendIt.call(this); throw new Error('track is not defined'); }}",
                    variant));
    const auto result = send("拼多多", "/avatar/buyer-7788.png", "pdd买家7788", "亲，已为您备注");
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->clicked) << json::to_text(result->receipt);
    EXPECT_EQ(result->verified, verified) << json::to_text(result->receipt);
    EXPECT_EQ(member_json(*result->receipt.find("send"), "method"), R"("PINDUODUO_VUE_NATIVE_HANDLER")");
    EXPECT_EQ(sent(), R"([{"conversation":"/avatar/buyer-7788.png","text":"亲，已为您备注"}])");
  }
}

TEST_F(PageReplySendPageTest, XianyuEchoAndConnectionLoss) {
  show("xianyu_im.html", "/im", FixturePageServer::url(domain::kXianyuImHost, "/im"));
  const auto echoed = send("闲鱼", "买家小王", "买家小王", "可以的，\n今天发货");
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_TRUE(echoed->verified) << json::to_text(echoed->receipt);
  EXPECT_EQ(member_json(*echoed->receipt.find("verify"), "composerCleared"), "true");

  run("window.fixtureChat.showBanner()");
  const auto interrupted = send("闲鱼", "买家小王", "买家小王", "在的");
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error(), kReplyConversationUnavailableText);
  EXPECT_EQ(sent(), R"([{"conversation":"买家小王","text":"可以的，\n今天发货"}])");
}

// Xianyu names a chat by its buyer's nickname, so a reply is refused while
// two listed contacts go by it. The nickname the page shows elsewhere (the
// chat's top bar in an element of its own, a panel beside the chat about
// the buyer) is no second contact: the reply goes out. Two contacts of
// the name in the list still get none, whatever the top bar looks like,
// however far the list's rows reach and whether or not the chat's list
// is laid out.
TEST_F(PageReplySendPageTest, XianyuTellsTheBuyersNameAroundTheChatFromASecondContact) {
  // The top bar without the page's header class, the nickname in a span of
  // its own beside the masked name.
  const std::string top_bar =
      "document.querySelector('.chat-header').className = 'im-top';"
      "document.querySelector('.peer').innerHTML = '<span>买家小王</span> <span>(x*y)</span>'";
  const std::string side_panel =
      "const panel = document.createElement('div');"
      "panel.style.cssText = 'position:absolute;left:960px;top:0;width:200px';"
      "panel.innerHTML = '<p>买家小王</p><p>信用极好</p>';"
      "document.body.appendChild(panel)";
  const std::string namesake = "document.querySelectorAll('.contact')[1].firstChild.textContent = '买家小王 '";
  struct Case {
    std::string_view name;
    std::string setup;
    bool sent;
  };
  const Case cases[] = {
      {"the top bar", top_bar, true},
      {"a side panel", side_panel, true},
      {"both", top_bar + ";" + side_panel, true},
      {"a second contact of the name", top_bar + ";" + side_panel + ";" + namesake, false},
      {"a second contact reaching a few pixels into the chat",
       namesake + ";document.querySelectorAll('.contact').forEach((row) => { row.style.width = '250px'; })", false},
      {"a second contact beside a message list not laid out",
       namesake + ";document.getElementById('message-list-scrollable').style.display = 'none'", false},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    show("xianyu_im.html", "/im", FixturePageServer::url(domain::kXianyuImHost, "/im"));
    run(one.setup);
    const auto result = send("闲鱼", "买家小王", "买家小王", "在的，今天发货");
    if (one.sent) {
      if (!result) {
        ADD_FAILURE() << result.error();
        continue;
      }
      EXPECT_TRUE(result->verified) << json::to_text(result->receipt);
      EXPECT_EQ(sent(), R"([{"conversation":"买家小王","text":"在的，今天发货"}])");
    } else {
      if (result) {
        ADD_FAILURE() << json::to_text(result->receipt);
        continue;
      }
      EXPECT_EQ(result.error(), kReplyConversationUnavailableText);
      EXPECT_EQ(sent(), "[]");
      EXPECT_EQ(json::to_text(run("", "document.querySelector('.sendbox-bottom textarea').value")), R"("")");
    }
  }
}

TEST_F(PageReplySendPageTest, DouyinSendsThroughItsLabelledButton) {
  struct Case {
    std::string_view variant;
    bool verified;
  };
  const Case cases[] = {{"echo", true}, {"swallow", false}};
  for (const Case& one : cases) {
    SCOPED_TRACE(one.variant);
    show("douyin_chat.html", "/ffa/im", FixturePageServer::url(domain::kDouyinShopHost, "/ffa/im"));
    run(fmt::format("window.fixtureChat.addSendButton(); window.fixtureChat.sendVariant = '{}'", one.variant));
    const auto result = send("抖音", "dy-conv-88", "抖音用户甲", "可以的，\n今天发货");
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->clicked) << json::to_text(result->receipt);
    EXPECT_EQ(result->verified, one.verified) << json::to_text(result->receipt);
    EXPECT_EQ(before_send_calls, 1);
    EXPECT_EQ(sent(), R"([{"conversation":"dy-conv-88","text":"可以的，\n今天发货"}])");
  }

  // An editor's placeholder inside the box is no text of the seller's.
  show("douyin_chat.html", "/ffa/im", FixturePageServer::url(domain::kDouyinShopHost, "/ffa/im"));
  run("window.fixtureChat.addSendButton(); document.querySelector('.editor').innerHTML = "
      "'<span contenteditable=\"false\" class=\"editor-placeholder\">请输入消息</span>'");
  const auto placeholder = send("抖音", "dy-conv-88", "抖音用户甲", "在的");
  ASSERT_TRUE(placeholder) << placeholder.error();
  EXPECT_TRUE(placeholder->clicked) << json::to_text(placeholder->receipt);

  // Another conversation on the page: nothing is typed or clicked.
  show("douyin_chat.html", "/ffa/im", FixturePageServer::url(domain::kDouyinShopHost, "/ffa/im"));
  run("window.fixtureChat.addSendButton()");
  const auto elsewhere = send("抖音", "dy-conv-99", "抖音用户乙", "在的");
  EXPECT_FALSE(elsewhere && elsewhere->clicked);
  EXPECT_EQ(before_send_calls, 0);
  EXPECT_EQ(sent(), "[]");
  EXPECT_EQ(json::to_text(run("", "document.querySelector('.editor').textContent")), R"("")");
}

// The receipt compares the page after the send with the page before it, in
// the same places: a copy of the reply that another chat of the page (a
// frame showing an earlier conversation) already held is no receipt, and a
// copy the page marks as failed to send (or refuses as sent too often) is
// none either. What was on the
// page before the send (an earlier failure, a reply that says 发送失败)
// does not stand in the way of a real echo.
TEST_F(PageReplySendPageTest, AReceiptIsOnlyWhatTheSendAddedAndNothingThePageCallsFailed) {
  constexpr std::string_view kFrameWithReply =
      "const frame = document.createElement('iframe'); frame.id = 'history-frame';"
      "frame.srcdoc = '<div id=\"sg-im\"><div class=\"bubbleItem___b1 reverse___r1\"><pre>{}</pre></div></div>';"
      "document.body.appendChild(frame)";
  // A frame's chat is there before the send starts.
  constexpr std::string_view kFrameReady =
      "!document.getElementById('history-frame') || "
      "!!document.getElementById('history-frame').contentDocument.querySelector('#sg-im')";
  struct Case {
    std::string_view name;
    std::string setup;
    std::string_view variant;
    std::string_view reply;
    bool verified;
  };
  const Case cases[] = {
      {"another chat already shows it, nothing sent", fmt::format(kFrameWithReply, "马上为您查询"), "swallow",
       "马上为您查询", false},
      {"another chat already shows it, echoed", fmt::format(kFrameWithReply, "马上为您查询"), "echo", "马上为您查询",
       true},
      {"echoed, then marked failed", "", "echoFailed", "马上为您查询", false},
      {"echoed, then refused as too frequent", "", "echoThrottled", "马上为您查询", false},
      {"an earlier send's failure mark", "window.fixtureChat.addBubble(true, '上一条', '12:05:30');"
       "document.querySelector('.messageList___m1').lastChild.insertAdjacentHTML('beforeend', '<span>发送失败</span>')",
       "echo", "马上为您查询", true},
      {"a reply that says it", "", "echo", "若发送失败请刷新页面", true},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    show_meituan();
    run(fmt::format("window.fixtureChat.sendVariant = '{}'; {}", one.variant, one.setup));
    for (int look = 0; look < 100 && json::to_text(run("", kFrameReady)) != "true"; ++look) {
      std::this_thread::sleep_for(20ms);
    }
    const auto result = send("美团", "mt-conv-1001", "mt-buyer-77", one.reply);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->clicked);
    EXPECT_EQ(result->verified, one.verified) << json::to_text(result->receipt);
    EXPECT_EQ(sent(), json::to_text(json::Value::array({json::Value::object(
                          {{"conversation", json::Value("mt-conv-1001")}, {"text", json::Value(one.reply)}})})));
  }
}

// Pinduoduo names a conversation by its customer's avatar. When two
// customers the list shows have the same picture (the platform's default
// one), the reply is for one of them and no script can tell which: neither
// conversation is opened and nothing is typed. The other customer listed
// on top was the one opened and sent to.
TEST_F(PageReplySendPageTest, APinduoduoAvatarTwoCustomersShareGetsNoReply) {
  show("pinduoduo_chat.html", "/chat-merchant",
       FixturePageServer::url(domain::kPinduoduoMerchantHost, "/chat-merchant/"));
  run("document.querySelector('.chat-item-box.active img').setAttribute('src', '/avatar/default.png');"
      "window.fixtureChat.addWaitingCustomer('pdd买家5555', '/avatar/default.png', '已等待 5 秒');"
      "const list = document.querySelector('.chat-list');"
      "list.insertBefore(list.lastElementChild, list.firstElementChild)");
  const auto result = send("拼多多", "/avatar/default.png", "/avatar/default.png", "亲，已为您备注");
  ASSERT_FALSE(result) << json::to_text(result->receipt);
  EXPECT_EQ(result.error(), kReplyConversationUnavailableText);
  EXPECT_EQ(before_send_calls, 0);
  EXPECT_EQ(sent(), "[]");
  EXPECT_EQ(json::to_text(run("", "window.fixtureChat.clicks")), "[]");
  EXPECT_EQ(json::to_text(run("", "document.getElementById('replyTextarea').value")), R"("")");
}

// A reply for a Pinduoduo customer whose chat is not open: their row is
// clicked, and the chat draws their bubbles a while later (at the third
// look), or not at all. The reply is typed and sent only once their chat is
// drawn, so it never goes into the chat still shown; a chat that stays the
// other customer's gets nothing typed, however long it stays so.
TEST_F(PageReplySendPageTest, APinduoduoReplyWaitsForItsCustomersChat) {
  for (const bool drawn : {true, false}) {
    SCOPED_TRACE(drawn ? "drawn at the third look" : "never drawn");
    show("pinduoduo_chat.html", "/chat-merchant",
         FixturePageServer::url(domain::kPinduoduoMerchantHost, "/chat-merchant/"));
    run("window.fixtureChat.switchDelayMs = null;"
        "window.fixtureChat.setChat('/avatar/buyer-9911.png', '<li class=\"onemsg\"><div class=\"buyer-item\">"
        "<div class=\"msg-content-box\">在吗</div></div></li>')");
    during_wait = [this, drawn](std::size_t count) {
      if (drawn && count == 3) run("window.fixtureChat.drawChat()");
    };
    const auto result = send("拼多多", "/avatar/buyer-9911.png", "pdd买家9911", "在的亲");
    if (drawn) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(result->verified) << json::to_text(result->receipt);
      EXPECT_EQ(sent(), R"([{"conversation":"/avatar/buyer-9911.png","text":"在的亲"}])");
      continue;
    }
    ASSERT_FALSE(result) << json::to_text(result->receipt);
    EXPECT_EQ(result.error(), kReplyConversationUnavailableText);
    // Two minutes on, the row still active and the chat still the first
    // customer's: the reply is still not typed into that chat.
    run("const base = Date.now; Date.now = () => base() + 121 * 1000");
    const auto later = send("拼多多", "/avatar/buyer-9911.png", "pdd买家9911", "在的亲");
    ASSERT_FALSE(later) << json::to_text(later->receipt);
    EXPECT_EQ(later.error(), kReplyConversationUnavailableText);
    EXPECT_EQ(sent(), "[]");
    EXPECT_EQ(json::to_text(run("", "document.getElementById('replyTextarea').value")), R"("")");
  }
  during_wait = nullptr;
}

// What the seller has in the reply box stays theirs: a draft is neither
// typed over nor sent with the reply (nothing is clicked, the reply waits),
// and a box that cuts the reply to its length gets its earlier text back,
// so no part of the reply is left for a later click to send.
TEST_F(PageReplySendPageTest, TheReplyBoxKeepsTheSellersTextAndNoPartOfAReplyItCut) {
  const std::string long_reply(1500, 'a');
  struct Case {
    std::string_view name;
    std::string_view box;  // the reply box's selector
    std::string setup;
    std::string reply;
    std::string_view reason;
    std::string_view box_after;
    std::string_view audit;
  };
  const Case cases[] = {
      {"a draft", ".sendBox___s2 textarea", "document.querySelector('.sendBox___s2 textarea').value = '我还没打完的'",
       "马上为您查询", "COMPOSER_HOLDS_SELLER_TEXT", R"("我还没打完的")", ""},
      {"a Pinduoduo draft", "#replyTextarea", "document.getElementById('replyTextarea').value = '亲稍等'",
       "亲，已为您备注", "COMPOSER_HOLDS_SELLER_TEXT", R"("亲稍等")", ""},
      {"a box that keeps 500 characters", ".sendBox___s2 textarea",
       "document.querySelector('.sendBox___s2 textarea').addEventListener('input', e => {"
       " if (e.target.value.length > 500) e.target.value = e.target.value.slice(0, 500); })",
       long_reply, "COMPOSER_REFUSED_REPLY", R"("")", "platform.adapter_selector_mismatch\n"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    testing::exec(db_, "DELETE FROM audit_events");
    const bool pinduoduo = one.box == "#replyTextarea";
    if (pinduoduo) {
      show("pinduoduo_chat.html", "/chat-merchant",
           FixturePageServer::url(domain::kPinduoduoMerchantHost, "/chat-merchant/"));
    } else {
      show_meituan();
    }
    run(one.setup);
    const auto result = pinduoduo ? send("拼多多", "/avatar/buyer-7788.png", "pdd买家7788", one.reply)
                                  : send("美团", "mt-conv-1001", "mt-buyer-77", one.reply);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->clicked);
    EXPECT_EQ(member_json(result->receipt, "selectorReason"), fmt::format(R"("{}")", one.reason))
        << json::to_text(result->receipt);
    EXPECT_EQ(before_send_calls, 0);
    EXPECT_EQ(sent(), "[]");
    EXPECT_EQ(json::to_text(run("", fmt::format("document.querySelector('{}').value", one.box))), one.box_after);
    EXPECT_EQ(audit_actions(), one.audit);
  }
}

// Older messages the page loads above the reply's conversation while the
// reply is typed (an earlier reply of the same words among them) are no
// receipt of this one: the copies are counted right before the click.
TEST_F(PageReplySendPageTest, AnEarlierCopyLoadedWhileTheReplyIsTypedIsNoReceipt) {
  for (const auto& [variant, verified] : {std::pair{"swallow", false}, std::pair{"echo", true}}) {
    SCOPED_TRACE(variant);
    show_meituan();
    run(fmt::format("window.fixtureChat.sendVariant = '{}'", variant));
    during_wait = [this](std::size_t count) {
      if (count != 2) return;  // the pause after the fill
      run("const list = document.querySelector('.messageList___m1');"
          "const older = document.createElement('div'); older.className = 'bubbleItem___b1 reverse___r1';"
          "older.innerHTML = '<div class=\"contentContainer___c1\"><pre>马上为您查询</pre></div>';"
          "list.insertBefore(older, list.firstChild)");
    };
    const auto result = send("美团", "mt-conv-1001", "mt-buyer-77", "马上为您查询");
    during_wait = nullptr;
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->clicked);
    EXPECT_EQ(result->verified, verified) << json::to_text(result->receipt);
  }
}

}  // namespace
}  // namespace lumora::sessions
