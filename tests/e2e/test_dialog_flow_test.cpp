// A seller tries the AI in the real program's front end: in the
// customer-service view's "AI 客服测试" dialog they pick a store, type a
// buyer's question and send it. For a store they started, the question goes
// through the same intake as a platform message; an auto-sending rule answers
// it, the shell confirms with its toast, the dialog's chat shows the question
// and the rule's answer, and the database holds the test conversation with
// the received question and the sent reply. For a store still stopped the
// intake takes nothing, and the dialog says so instead of carrying on in a
// real buyer's conversation.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "db/connection.h"
#include "support/db_probe.h"
#include "support/desktop_program.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "support/seller_key_settings.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::click_button;
using testing::fill;
using testing::evaluated;
using testing::page_shows;
using testing::text_is_shown;

// A store whose primary account this computer has verified and whose
// observer can send, but which the seller has not started yet, with one
// real buyer's conversation; one auto-sending rule answers questions about
// the courier.
constexpr std::string_view kVerifiedStore = R"sql(
  PRAGMA foreign_keys = OFF;
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode,
                      created_at, updated_at)
    VALUES ('s1', 'taobao', '茶铺', 'REAL', 'a1', 0, 'auto', 't', 't');
  -- Automatic reconnection is off: the background cycle leaves this account's
  -- login as it stands (no Qianniu client runs on a test machine to check it).
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, login_status,
                                 verification_state, adapter_state, auto_reconnect, created_at, updated_at)
    VALUES ('a1', 's1', 'taobao', '号', 'p1', 'LOGGED_IN', 'VERIFIED', 'SEND_READY', 0, 't', 't');
  PRAGMA foreign_keys = ON;
  INSERT INTO conversations (id, store_id, customer_name, customer_ref, last_message, last_activity, created_at)
    VALUES ('c-buyer', 's1', '林女士', 'tb-buyer-1', '茶叶是今年的吗', '2026-12-16T10:05:00+08:00',
            '2026-12-16T10:05:00+08:00');
  INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at)
    VALUES ('m-buyer', 'c-buyer', 'INBOUND', '林女士', '茶叶是今年的吗', 'RECEIVED', 'CUSTOMER',
            '2026-12-16T10:05:00+08:00');
  UPDATE settings SET default_mode = 'auto';
  INSERT INTO rules (id, name, match_type, pattern, response, priority, enabled, auto_send,
                     applies_to_all_stores, store_ids_json, created_at, updated_at)
    VALUES ('r-ship', '发货', 'CONTAINS', '发什么快递', '默认发中通快递。', 10, 1, 1, 1, '[]', 't', 't');
  -- A rule whose answer carries a contact: the outgoing check holds it.
  INSERT INTO rules (id, name, match_type, pattern, response, priority, enabled, auto_send,
                     applies_to_all_stores, store_ids_json, created_at, updated_at)
    VALUES ('r-contact', '优惠', 'CONTAINS', '有优惠吗', '加我微信 teashop88 发你优惠券。', 10, 1, 1, 1, '[]', 't', 't');
)sql";

std::filesystem::path database_path(const std::filesystem::path& home) {
  return home / "data" / "app.lumora.workstation" / "kestrelon.sqlite3";
}

std::string quoted(const std::string& text) { return json::to_text(json::Value(text)); }

// Toasts leave by themselves: every toast text shown from now on is kept in
// window.__shownToasts, so that the check does not race their lifetime.
constexpr std::string_view kRecordToasts =
    "(() => { window.__shownToasts = []; new MutationObserver(() => { for (const t of "
    "document.querySelectorAll('.shell-toast__text')) if (!window.__shownToasts.includes(t.innerText)) "
    "window.__shownToasts.push(t.innerText); }).observe(document.body, {childList: true, subtree: true, "
    "characterData: true}); return true; })()";

std::string toast_was_shown(const std::string& text) {
  return "(window.__shownToasts ?? []).includes(" + quoted(text) + ")";
}

// The dialog's chat: "sender|text" for each bubble, one a line.
constexpr std::string_view kChatBubbles =
    "[...document.querySelectorAll('[role=dialog] .csd-chat .csd-bubble')].map(b => "
    "b.querySelector('.csd-bubble__sender').innerText + '|' + b.querySelector('.csd-bubble__text').innerText)"
    ".join('\\n')";

class TestDialogFlow : public ::testing::Test {
 protected:
  // The home holds the store; the program shows the customer-service view.
  void SetUp() override {
    auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    // The seller's own model service with its key: without one the program
    // stops automatic reception of every real store at its next poll. The
    // switch to the gateway stays off, so the rule still answers alone.
    auto keyed = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "save_settings",
         testing::seller_key_settings("sk-test-dialog")});
    ASSERT_EQ(keyed.exit_code, 0) << keyed.err;
    {
      db::DbConnection connection = testing::open_file(database_path(home_.path()));
      ASSERT_NO_FATAL_FAILURE(testing::exec(connection, kVerifiedStore));
    }
    program_ = std::make_unique<DesktopProgram>(home_.path());
    auto attached = program_->attach();
    ASSERT_TRUE(attached) << attached.error();
    ASSERT_TRUE(page_shows(*program_, text_is_shown("经营总览")));
    ASSERT_TRUE(page_shows(*program_, click_button(".shell-nav", "AI 客服")));
    ASSERT_TRUE(page_shows(*program_, text_is_shown("茶叶是今年的吗")));
  }

  // Opens the dialog, chooses the store (its only one, but the seller's path
  // all the same) and sends `question` as the buyer.
  void send_test_question(const std::string& question) {
    ASSERT_TRUE(page_shows(*program_, click_button(".page-content", "AI 客服测试")));
    ASSERT_TRUE(page_shows(*program_, "document.querySelector('[role=dialog] .csd-chat') !== null"));
    ASSERT_TRUE(page_shows(*program_, fill("[role=dialog] select.csd-input", "s1")));
    ASSERT_TRUE(page_shows(*program_, fill("[role=dialog] textarea.csd-textarea", question)));
    ASSERT_TRUE(page_shows(*program_, std::string(kRecordToasts)));
    ASSERT_TRUE(page_shows(*program_, click_button("[role=dialog] .csd-composer", "发送测试")));
  }

  std::string rows(const std::string& sql) {
    db::DbConnection connection = testing::open_file(database_path(home_.path()));
    return testing::dump_joined_rows(connection, sql);
  }

  testing::TempDir home_;
  std::unique_ptr<DesktopProgram> program_;
};

TEST_F(TestDialogFlow, AQuestionToAStartedStoreIsAnsweredByTheAutoSendingRule) {
  // The seller starts the store first.
  ASSERT_TRUE(page_shows(*program_, click_button(".page-content", "开启自动接待")));
  ASSERT_TRUE(page_shows(*program_, "[...document.querySelectorAll('.page-content button')].some(b => "
                                    "b.innerText.trim() === '停止自动接待')"));
  ASSERT_NO_FATAL_FAILURE(send_test_question("你们发什么快递"));

  ASSERT_TRUE(page_shows(*program_, toast_was_shown("AI 客服测试消息已处理")));
  // The dialog stays open on the conversation it made: the question and the
  // rule's answer, and the composer is empty for the next question.
  EXPECT_TRUE(page_shows(*program_, std::string(kChatBubbles) + " === " +
                                        quoted("测试顾客|你们发什么快递\nAI 客服|默认发中通快递。")))
      << evaluated(*program_, std::string(kChatBubbles));
  EXPECT_TRUE(page_shows(*program_, "document.querySelector('[role=dialog] textarea.csd-textarea').value === ''"));

  EXPECT_EQ(rows("SELECT store_id, customer_name, mode, status, last_message FROM conversations "
                 "WHERE customer_ref LIKE 'LOCAL-%'"),
            "s1|测试顾客|AUTO|AI_REPLIED|你们发什么快递\n");
  EXPECT_EQ(rows("SELECT m.direction, m.sender, m.text, m.status FROM messages m JOIN conversations c "
                 "ON c.id = m.conversation_id WHERE c.customer_ref LIKE 'LOCAL-%' "
                 "ORDER BY m.created_at, m.direction = 'OUTBOUND'"),
            "INBOUND|测试顾客|你们发什么快递|RECEIVED\nOUTBOUND|AI 助手|默认发中通快递。|SENT\n");
  EXPECT_EQ(rows("SELECT hit_count FROM rules WHERE id = 'r-ship'"), "1\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE conversation_id = 'c-buyer'"), "1\n");
}

// A reply the outgoing check held waits as a draft for the seller: the
// dialog names why, in the words the conversation view shows under the
// buyer's name. The started store, logged in, is not one to log in to.
TEST_F(TestDialogFlow, AHeldReplyShowsItsReasonInTheDialog) {
  ASSERT_TRUE(page_shows(*program_, click_button(".page-content", "开启自动接待")));
  ASSERT_TRUE(page_shows(*program_, "[...document.querySelectorAll('.page-content button')].some(b => "
                                    "b.innerText.trim() === '停止自动接待')"));
  const std::string badge = "document.querySelector('.shell-topbar .status-badge')?.innerText";
  EXPECT_TRUE(page_shows(*program_, badge + " !== '店铺需要登录'"))
      << evaluated(*program_, badge) << rows("SELECT runtime_state FROM stores");
  ASSERT_NO_FATAL_FAILURE(send_test_question("有优惠吗"));

  const std::string reason = "回复含站外引流邀请，已转人工审核";
  EXPECT_TRUE(page_shows(*program_, "document.querySelector('[role=dialog] .csd-test__reason')?.innerText === " +
                                        quoted(reason)))
      << evaluated(*program_, "document.querySelector('[role=dialog]')?.innerText");
  EXPECT_EQ(evaluated(*program_, "document.querySelector('[role=dialog] .csd-test__status')?.innerText"),
            quoted("需要人工确认"));
  EXPECT_EQ(rows("SELECT decision_source FROM conversations WHERE customer_ref LIKE 'LOCAL-%'"), reason + "\n");
}

// The seller stops the store while the dialog carries on in its test
// conversation: the next question is refused, and the dialog says so instead
// of confirming it as handled and emptying the composer.
TEST_F(TestDialogFlow, AQuestionAfterTheStoreStoppedMidTestIsReportedUntaken) {
  ASSERT_TRUE(page_shows(*program_, click_button(".page-content", "开启自动接待")));
  ASSERT_TRUE(page_shows(*program_, "[...document.querySelectorAll('.page-content button')].some(b => "
                                    "b.innerText.trim() === '停止自动接待')"));
  ASSERT_NO_FATAL_FAILURE(send_test_question("你们发什么快递"));
  ASSERT_TRUE(page_shows(*program_, toast_was_shown("AI 客服测试消息已处理")));
  ASSERT_TRUE(page_shows(*program_, std::string(kChatBubbles) + " === " +
                                        quoted("测试顾客|你们发什么快递\nAI 客服|默认发中通快递。")));

  // Stopped behind the dialog, as from the store card of another window.
  {
    db::DbConnection connection = testing::open_file(database_path(home_.path()));
    ASSERT_NO_FATAL_FAILURE(testing::exec(connection, "UPDATE stores SET running = 0"));
  }
  // The first answer's toast has left before the second question goes.
  ASSERT_TRUE(page_shows(*program_, "![...document.querySelectorAll('.shell-toast__text')].some(t => "
                                    "t.innerText === 'AI 客服测试消息已处理')"));
  ASSERT_TRUE(page_shows(*program_, std::string(kRecordToasts)));
  ASSERT_TRUE(page_shows(*program_, fill("[role=dialog] textarea.csd-textarea", "还在吗")));
  ASSERT_TRUE(page_shows(*program_, click_button("[role=dialog] .csd-composer", "发送测试")));

  const std::string refusal = "店铺未运行，消息未处理：请先在店铺卡片上启动这家店铺，再继续测试。";
  ASSERT_TRUE(page_shows(*program_, "(document.querySelector('[role=dialog]')?.innerText ?? '').includes(" +
                                        quoted(refusal) + ")"))
      << evaluated(*program_, "document.querySelector('[role=dialog]')?.innerText");
  EXPECT_TRUE(page_shows(*program_, toast_was_shown(refusal)));
  EXPECT_EQ(evaluated(*program_, "window.__shownToasts.includes('AI 客服测试消息已处理')"), "false");
  EXPECT_EQ(evaluated(*program_, "document.querySelector('[role=dialog] textarea.csd-textarea').value"),
            quoted("还在吗"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE text = '还在吗'"), "0\n");
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'message.incoming_rejected'"),
            R"({"reason":"STORE_STOPPED"})" "\n");
}

TEST_F(TestDialogFlow, AQuestionToAStoppedStoreIsReportedUntakenAndLeavesTheBuyersConversationAlone) {
  ASSERT_NO_FATAL_FAILURE(send_test_question("你们发什么快递"));

  // The refusal shows in the dialog and as an error toast; the chat stays
  // empty rather than showing the buyer's conversation, and the question
  // stays in the composer.
  // It names the first step (the login) and the settings' acceptance run,
  // which needs no platform.
  const std::string refusal =
      "测试消息没有被处理：这家店铺还没有登录接通，自动接待尚未开启。请先在店铺卡片上完成登录；想先看看 AI "
      "怎么回答，可以到「系统设置 → 高级诊断 → 真实客服验收」用商品资料试一试，不需要登录平台。";
  ASSERT_TRUE(page_shows(*program_, "(document.querySelector('[role=dialog]')?.innerText ?? '').includes(" +
                                        quoted(refusal) + ")"));
  EXPECT_TRUE(page_shows(*program_, toast_was_shown(refusal)));
  EXPECT_EQ(evaluated(*program_, "window.__shownToasts.includes('AI 客服测试消息已处理')"), "false");
  EXPECT_EQ(evaluated(*program_, std::string(kChatBubbles)), "\"\"");
  EXPECT_EQ(evaluated(*program_, "document.querySelector('[role=dialog] textarea.csd-textarea').value"),
            quoted("你们发什么快递"));

  EXPECT_EQ(rows("SELECT id FROM conversations"), "c-buyer\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), "1\n");
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'message.incoming_rejected'"),
            R"({"reason":"STORE_STOPPED"})" "\n");
}

}  // namespace
}  // namespace lumora
