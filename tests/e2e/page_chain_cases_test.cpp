// The page chain's harder cases in the real program (set-up in
// page_chain_fixture.h): a send that hangs the page, a multi-line reply,
// several replies queued for one conversation, the back-off after failed
// dispatches, replies the page takes but never shows (the store's words),
// a queued reply whose conversation is not open (or left
// queued there too long), a page reloaded between typing and the click, a
// login page in the session window, and the seller's own reply racing the
// cycle on the same window.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "conversations/send_health.h"
#include "domain/platform_hosts.h"
#include "e2e/page_chain_fixture.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kBuyerQuestion;
using testing::kOpenConversation;
using testing::kOtherConversation;
using testing::local_conversation_id;

constexpr std::string_view kRuleReply = "支持七天无理由退货。";

// A platform conversation of the store's account, as the intake would have
// stored it.
std::string conversation_row(std::string_view external_id, std::string_view customer) {
  return "INSERT INTO conversations (id, store_id, customer_name, mode, status, last_activity, "
         "platform_account_id, external_conversation_id, created_at) VALUES ('" +
         local_conversation_id(external_id) + "', 's1', '" + std::string(customer) +
         "', 'AUTO', 'WAITING', 't', 'a1', '" + std::string(external_id) + "', 't');";
}

// A rule's reply waiting for the page, created `seconds_ago`.
std::string queued_reply_row(std::string_view id, std::string_view external_id, std::string_view text,
                             int seconds_ago) {
  return "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
         "VALUES ('" + std::string(id) + "', '" + local_conversation_id(external_id) + "', 'OUTBOUND', 'AI', '" +
         std::string(text) + "', 'QUEUED_PLATFORM', 'RULE', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-" +
         std::to_string(seconds_ago) + " seconds'));";
}

// A failed dispatch of a reply, `seconds_ago`.
std::string dispatch_failure_row(std::string_view message_id, int seconds_ago) {
  return "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) VALUES "
         "('platform.reply_dispatch_failed', 'message', '" + std::string(message_id) +
         "', '{\"accountId\":\"a1\",\"error\":\"平台聊天页面或目标会话当前不可用\"}', "
         "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-" + std::to_string(seconds_ago) + " seconds'));";
}

class PageChainCases : public testing::PageChainFixture {};

TEST_F(PageChainCases, AHangingSendIsHeldForAPersonAndNeverSentAgain) {
  // The button's handler keeps the page busy longer than the send script
  // may take.
  page_step("window.fixtureChat.sendVariant = 'hang'");
  ASSERT_NO_FATAL_FAILURE(ask_after_baseline());

  ASSERT_TRUE(eventually([&] { return outbound() == std::string(kRuleReply) + "|SEND_UNCONFIRMED\n"; }, 90s))
      << outbound() << audit_trail();
  EXPECT_EQ(rows("SELECT mode FROM conversations"), "HUMAN\n");

  ASSERT_NO_FATAL_FAILURE(wait_cycles(3));
  EXPECT_TRUE(eventually([&] { return reported_sends() == 1; }, 10s)) << reported_sends();
  std::this_thread::sleep_for(1s);  // one more report from the page
  EXPECT_EQ(reported_sends(), 1);
  EXPECT_EQ(outbound(), std::string(kRuleReply) + "|SEND_UNCONFIRMED\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_send_started'"), 1);
}

// The page takes the clicks but nothing arrives: once the latest replies
// all went unconfirmed the store no longer claims verified sends, through
// the cycles that follow, and says so again after a reply is confirmed.
TEST_F(PageChainCases, AStoreWhoseRepliesNeverArriveStopsClaimingVerifiedSends) {
  page_step("window.fixtureChat.sendVariant = 'swallow'");
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  ASSERT_NO_FATAL_FAILURE(exec_sql(conversation_row(kOpenConversation, "张三")));
  const std::string health = "SELECT runtime_state || '|' || health_message FROM stores";
  // Queues a reply and waits for its outcome's event (the reply reads
  // unconfirmed from the moment its send starts).
  const auto send_next = [&](const std::string& id, std::string_view outcome) {
    // The swallowed text stays in the box, where the next reply would not
    // type over it: the seller clears it.
    page_step("document.querySelector('.sendBox___s2 textarea').value = ''");
    ASSERT_TRUE(eventually([&] { return reported("box").empty(); }, 10s)) << reported("box");
    exec_sql(queued_reply_row(id, kOpenConversation, "回复" + id, 1));
    ASSERT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM audit_events WHERE action = '" +
                                              std::string(outcome) + "' AND entity_id = '" + id + "'") == 1; },
                           90s))
        << rows("SELECT id, status FROM messages ORDER BY rowid") << audit_trail();
  };

  for (const std::string id : {"q1", "q2"}) ASSERT_NO_FATAL_FAILURE(send_next(id, "platform.reply_unconfirmed"));
  EXPECT_EQ(rows(health), "RUNNING_SEND|平台消息读取与发送回执已核验，AI 自动接待中\n");
  ASSERT_NO_FATAL_FAILURE(send_next("q3", "platform.reply_unconfirmed"));
  const std::string unconfirmed = "RUNNING_SEND|" + std::string(conversations::kUnconfirmedSendsHealth) + "\n";
  // The store's health is written right after the outcome's event.
  EXPECT_TRUE(eventually([&] { return rows(health) == unconfirmed; }, 10s)) << rows(health);
  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
  EXPECT_EQ(rows(health), unconfirmed);

  page_step("window.fixtureChat.sendVariant = 'echo'");
  ASSERT_NO_FATAL_FAILURE(send_next("q4", "platform.reply_verified"));
  EXPECT_TRUE(eventually([&] { return rows(health).find("发送回执已核验") != std::string::npos; }, 30s)) << rows(health);
}

TEST_F(PageChainCases, AMultiLineReplyIsConfirmedByItsEcho) {
  ASSERT_NO_FATAL_FAILURE(
      exec_sql("UPDATE rules SET response = '支持七天无理由退货。' || char(10) || '  请保留好包装。' WHERE id = 'r-return'"));
  ASSERT_NO_FATAL_FAILURE(ask_after_baseline());

  const std::string multi_line = "支持七天无理由退货。\n  请保留好包装。";
  ASSERT_TRUE(eventually([&] { return outbound() == multi_line + "|SENT\n"; }, 90s)) << outbound() << audit_trail();
  // The reply was typed with its line break.
  EXPECT_TRUE(eventually(
      [&] { return sent_log() == std::string(kOpenConversation) + "|支持七天无理由退货。\\n  请保留好包装。\n"; }, 10s))
      << sent_log();
}

TEST_F(PageChainCases, OfThreeQueuedRepliesOnlyTheNewestIsSent) {
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  // Queued together, so the next cycle finds all three.
  ASSERT_NO_FATAL_FAILURE(exec_sql("BEGIN;" + conversation_row(kOpenConversation, "张三") +
                                   queued_reply_row("q-old", kOpenConversation, "第一条回复", 30) +
                                   queued_reply_row("q-mid", kOpenConversation, "第二条回复", 20) +
                                   queued_reply_row("q-new", kOpenConversation, "第三条回复", 10) + "COMMIT;"));

  ASSERT_TRUE(eventually(
      [&] {
        return rows("SELECT id, status FROM messages ORDER BY id") ==
               "q-mid|SUPERSEDED\nq-new|SENT\nq-old|SUPERSEDED\n";
      },
      90s))
      << rows("SELECT id, status FROM messages ORDER BY id") << audit_trail();
  EXPECT_TRUE(eventually([&] { return sent_log() == std::string(kOpenConversation) + "|第三条回复\n"; }, 10s))
      << sent_log();
  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
  EXPECT_EQ(sent_log(), std::string(kOpenConversation) + "|第三条回复\n");
}

TEST_F(PageChainCases, AReplyWaitsOutTheBackOffOfItsFailedDispatches) {
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  ASSERT_NO_FATAL_FAILURE(exec_sql(conversation_row(kOpenConversation, "张三")));

  // Each reply comes with its failed dispatches (how long ago); the cycle
  // that finds it on the page holds it back until the back-off after the
  // newest failure has passed: 15 s after one, 30 s after two.
  struct Case {
    std::string_view reply_id;
    std::vector<int> failures_seconds_ago;
    double backoff_seconds;
  };
  const Case cases[] = {
      {"b-one", {0}, 15},
      {"b-two", {40, 20}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply_id);
    std::string seed = "BEGIN;" + queued_reply_row(c.reply_id, kOpenConversation, std::string(c.reply_id), 0);
    for (int seconds_ago : c.failures_seconds_ago) seed += dispatch_failure_row(c.reply_id, seconds_ago);
    ASSERT_NO_FATAL_FAILURE(exec_sql(seed + "COMMIT;"));

    const std::string status = "SELECT status FROM messages WHERE id = '" + std::string(c.reply_id) + "'";
    ASSERT_TRUE(eventually([&] { return rows(status) == "SENT\n"; }, 120s)) << rows(status) << audit_trail();
    // The send began only once the window after the newest failure was over.
    const std::string waited = rows(
        "SELECT (julianday(s.created_at) - julianday(f.latest)) * 86400.0 >= " + std::to_string(c.backoff_seconds) +
        " FROM audit_events s, (SELECT MAX(created_at) AS latest FROM audit_events "
        "WHERE action = 'platform.reply_dispatch_failed' AND entity_id = '" + std::string(c.reply_id) + "') f "
        "WHERE s.action = 'platform.reply_send_started' AND s.entity_id = '" + std::string(c.reply_id) + "'");
    EXPECT_EQ(waited, "1\n") << audit_trail();
  }
}

TEST_F(PageChainCases, APageReloadedBetweenTypingAndTheClickGetsTheReplyOnTheNextCycle) {
  // The first time the reply is typed the page reloads, so the box is
  // empty again when the send comes.
  page_step("if (!sessionStorage.reloaded) document.querySelector('textarea').addEventListener('input', () => {"
            " sessionStorage.reloaded = '1'; setTimeout(() => location.reload(), 30); })");
  ASSERT_NO_FATAL_FAILURE(ask_after_baseline());

  ASSERT_TRUE(eventually([&] { return outbound() == std::string(kRuleReply) + "|SENT\n"; }, 90s))
      << outbound() << audit_trail();
  EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.detail.send.reason') FROM audit_events "
                 "WHERE action = 'platform.reply_not_dispatched'"),
            "COMPOSER_REPLY_LOST\n");
  // The reloaded page took one send, with the reply's text.
  EXPECT_TRUE(eventually([&] { return sent_log() == std::string(kOpenConversation) + "|" + std::string(kRuleReply) + "\n"; },
                         10s))
      << sent_log();
}

TEST_F(PageChainCases, ALoginPageInTheSessionWindowShowsOnTheAccountAndItsStore) {
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  ASSERT_EQ(rows("SELECT login_status, verification_state FROM platform_accounts"), "LOGGED_IN|VERIFIED\n");

  // The platform signs the seller out: the session window lands on its
  // login page.
  page_step("location.href = '" + std::string(domain::kMeituanLoginUrl) + "'");

  // The window is open on an allowed host but on a login page: the account
  // waits for the seller's login and the running store shows it blocked.
  const std::string on_login_page = "登录窗口仍在登录页；完成登录后会自动核对";
  ASSERT_TRUE(eventually(
      [&] {
        return rows("SELECT login_status, verification_state, status_message FROM platform_accounts") ==
               "LOGGING_IN|VERIFYING|" + on_login_page + "\n";
      },
      90s))
      << rows("SELECT * FROM platform_accounts") << audit_trail();
  const std::string store = "SELECT running, runtime_state, health_message FROM stores";
  EXPECT_TRUE(eventually([&] { return rows(store) == "1|BLOCKED|" + on_login_page + "\n"; }, 30s))
      << rows("SELECT * FROM stores");
}

// The page shows 李四's conversation and no session row can be opened.
class PageChainOtherConversationOpen : public testing::PageChainFixture {
 protected:
  std::string page_set_up_script() const override {
    return "<script>document.querySelector('.session[data-conversation-id=\"" + std::string(kOtherConversation) +
           "\"]').click(); window.fixtureChat.lockSessions();</script>";
  }
};

TEST_F(PageChainOtherConversationOpen, AReplyWhoseConversationIsNotOpenIsNeverTypedAnywhere) {
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  ASSERT_NO_FATAL_FAILURE(exec_sql("BEGIN;" + conversation_row(kOpenConversation, "张三") +
                                   queued_reply_row("q-zhang", kOpenConversation, "张三的回复", 0) + "COMMIT;"));
  ASSERT_NO_FATAL_FAILURE(wait_cycles(3));

  // The buyer of the open conversation asks: the cycle answers there, and
  // only there.
  page_step("window.fixtureChat.addBubble(false, '" + std::string(kBuyerQuestion) + "', '12:07:00')");
  const std::string li_reply = "SELECT text, status FROM messages WHERE conversation_id = '" +
                               local_conversation_id(kOtherConversation) + "' AND direction = 'OUTBOUND'";
  ASSERT_TRUE(eventually([&] { return rows(li_reply) == std::string(kRuleReply) + "|SENT\n"; }, 90s))
      << outbound() << audit_trail();
  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));

  EXPECT_EQ(rows("SELECT status FROM messages WHERE id = 'q-zhang'"), "QUEUED_PLATFORM\n");
  EXPECT_EQ(sent_log(), std::string(kOtherConversation) + "|" + std::string(kRuleReply) + "\n");
  EXPECT_EQ(reported("box"), "");
}

// A reply left queued in a conversation the page no longer shows is not
// "sending" for ever: once older than the age limit it is cancelled and its
// conversation handed to a person, as it would be when shown again.
TEST_F(PageChainOtherConversationOpen, AReplyLeftQueuedOffThePageIsCancelledOnceTooOld) {
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  ASSERT_NO_FATAL_FAILURE(exec_sql("BEGIN;" + conversation_row(kOpenConversation, "张三") +
                                   queued_reply_row("q-zhang", kOpenConversation, "张三的回复", 200) + "COMMIT;"));

  const std::string status = "SELECT status FROM messages WHERE id = 'q-zhang'";
  ASSERT_TRUE(eventually([&] { return rows(status) == "CANCELLED\n"; }, 60s)) << rows(status) << audit_trail();
  EXPECT_EQ(rows("SELECT mode, decision_source FROM conversations WHERE id = '" +
                 local_conversation_id(kOpenConversation) + "'"),
            "HUMAN|平台历史回复已取消：等待平台发送已超过 120 秒，需人工确认当前会话\n");
  ASSERT_NO_FATAL_FAILURE(wait_cycles(1));
  EXPECT_EQ(reported_sends(), 0);
  EXPECT_EQ(reported("box"), "");
}

// The page switches to another conversation while the cycle waits the
// owner's reply delay: the select finds the target's row but cannot open
// it, so nothing is typed and the reply stays queued.
TEST_F(PageChainCases, AConversationLeftDuringTheReplyDelayGetsNothingTyped) {
  ASSERT_NO_FATAL_FAILURE(exec_sql("UPDATE settings SET reply_delay_ms = 5000"));
  ASSERT_NO_FATAL_FAILURE(ask_after_baseline());
  ASSERT_TRUE(eventually(
      [&] { return count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_delay_waiting'") == 1; },
      90s))
      << audit_trail();
  page_step("document.querySelector('.session[data-conversation-id=\"" + std::string(kOtherConversation) +
            "\"]').click(); window.fixtureChat.lockSessions()");

  ASSERT_TRUE(eventually(
      [&] { return count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_dispatch_failed'") >= 1; },
      90s))
      << outbound() << audit_trail();
  EXPECT_EQ(outbound(), std::string(kRuleReply) + "|QUEUED_PLATFORM\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_send_started'"), 0);
  EXPECT_EQ(reported_sends(), 0);
  EXPECT_EQ(reported("box"), "");
}

// Each conversation of the page shows its own messages.
class PageChainSeparateConversations : public testing::PageChainFixture {
 protected:
  std::string page_set_up_script() const override {
    return "<script>window.fixtureChat.keepListsApart();</script>";
  }
};

TEST_F(PageChainSeparateConversations, AManualReplyRacingTheCycleLandsInItsOwnConversation) {
  // The owner's reply delay keeps the cycle on the page while the seller's
  // reply comes in.
  ASSERT_NO_FATAL_FAILURE(exec_sql("UPDATE settings SET reply_delay_ms = 3000;" +
                                   conversation_row(kOtherConversation, "李四")));
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  ASSERT_TRUE(program_->attach());

  page_step("window.fixtureChat.addBubbleTo('" + std::string(kOpenConversation) + "', '" +
            std::string(kBuyerQuestion) + "', '12:07:00')");
  ASSERT_TRUE(eventually(
      [&] { return count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_delay_waiting'") == 1; },
      90s))
      << audit_trail();

  // The seller answers 李四 in the same window, which waits for the cycle's
  // reply to 张三 and then opens 李四's conversation for its own. While it
  // waits, the seller's reply is nowhere shown as sent.
  const std::string manual = "您好，我是店长，马上为您处理。";
  ASSERT_NO_FATAL_FAILURE(start_manual_reply(local_conversation_id(kOtherConversation), manual));
  bool recorded_while_waiting = false;
  ASSERT_TRUE(eventually(
      [&] {
        // The row first, then the page: a row seen before the page took
        // the cycle's send was there while the window was busy.
        const bool recorded = count("SELECT COUNT(*) FROM messages WHERE source = 'MANUAL'") > 0;
        const int sends = reported_sends();
        if (recorded && sends == 0) recorded_while_waiting = true;
        return sends >= 1;
      },
      90s))
      << outbound() << audit_trail();
  EXPECT_FALSE(recorded_while_waiting) << outbound();
  EXPECT_EQ(manual_reply_answer(), "ok");

  ASSERT_TRUE(eventually([&] { return outbound().find(std::string(kRuleReply) + "|SENT\n") != std::string::npos; },
                         90s))
      << outbound() << audit_trail();
  EXPECT_EQ(rows("SELECT conversation_id, text, status FROM messages WHERE direction = 'OUTBOUND' ORDER BY created_at"),
            local_conversation_id(kOpenConversation) + "|" + std::string(kRuleReply) + "|SENT\n" +
                local_conversation_id(kOtherConversation) + "|" + manual + "|SENT\n");
  EXPECT_TRUE(eventually([&] { return reported_sends() == 2; }, 10s)) << sent_log();
  EXPECT_EQ(sent_log(), std::string(kOpenConversation) + "|" + std::string(kRuleReply) + "\n" +
                            std::string(kOtherConversation) + "|" + manual + "\n");
}

}  // namespace
}  // namespace lumora
