// An open conversation in the real program's message pane while another
// process changes what is stored under it, the way the reply road and the
// intake do: a reply whose receipt is read late, the conversation handed to
// a person and back, a seller's reply written
// before the page send and taken back when the page clicked nothing (a poll
// lands between the two), a suggestion replaced by a newer one, a message
// purged. After each change the pane shows what is stored, with its
// receipt words, and the composer the newest suggestion.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json/json.h"
#include "support/desktop_program.h"
#include "support/home_database.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::evaluated;
using testing::page_shows;
using testing::text_is_shown;

// One store and one conversation bound to a platform conversation: the
// buyer's question and the AI's answer, whose receipt was not yet read.
constexpr std::string_view kSeed = R"sql(
  INSERT INTO stores(id, platform, name, account_label, reply_mode, created_at, updated_at)
    VALUES ('s1', '美团', '美团社区药房', '主账号', 'auto', '2026-12-16T07:00:00+08:00', '2026-12-16T07:00:00+08:00');
  INSERT INTO conversations(id, store_id, customer_name, customer_ref, product_title, mode, status, last_message,
                            last_activity, unread_count, platform_account_id, external_conversation_id, created_at)
    VALUES ('c1', 's1', '未确认顾客', 'mt-1002', '维生素C片', 'AUTO', 'SEND_UNCONFIRMED', '下午四点前发货',
            '2026-12-16T09:02:00+08:00', 0, 'acc-1', 'mt-conv-1002', '2026-12-16T07:00:00+08:00');
  INSERT INTO messages(id, conversation_id, direction, sender, text, status, source, created_at) VALUES
    ('m1', 'c1', 'INBOUND', '未确认顾客', '几点发货', 'RECEIVED', 'CUSTOMER', '2026-12-16T09:01:00+08:00'),
    ('m2', 'c1', 'OUTBOUND', 'AI', '下午四点前发货', 'SEND_UNCONFIRMED', 'AI:knowledge', '2026-12-16T09:02:00+08:00');
)sql";

// The pane's messages, top to bottom: each text with its receipt label
// ("" under the buyer's), as JSON text.
constexpr std::string_view kShown =
    "JSON.stringify([...document.querySelectorAll('.sv-stream .sv-message')].map(e => "
    "[e.querySelector('.sv-message__text').innerText, e.querySelector('.sv-receipt')?.innerText ?? '']))";

std::string shown_is(const std::string& expected) {
  return std::string(kShown) + " === " + json::to_text(json::Value(expected));
}

// Writes as another process would.
void store_change(const std::filesystem::path& home, const std::string& sql) {
  testing::run_home_sql(home, sql);
}

void invoke(const std::filesystem::path& home, const std::string& command, const std::string& args) {
  auto run = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.string(), command, args});
  EXPECT_EQ(run.exit_code, 0) << command << ": " << run.err << run.out;
}

// The open conversation waits for a person: the pane's button, and the
// marker of its entry in the list.
constexpr std::string_view kWaitsForPerson =
    "[...document.querySelectorAll('.sv-messages__state button')].some(b => b.innerText.includes('标记人工已处理')) && "
    "(document.querySelector('.sv-item--shown .sv-marker')?.innerText ?? '').startsWith('待人工')";
constexpr std::string_view kWaitsForNoOne =
    "![...document.querySelectorAll('.sv-messages__state button')].some(b => b.innerText.includes('标记人工已处理')) && "
    "!(document.querySelector('.sv-item--shown .sv-marker')?.innerText ?? '').startsWith('待人工')";

TEST(MessagePaneChanges, TheOpenConversationShowsWhatIsStoredAsItChanges) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  testing::run_home_sql(home.path(), std::string(kSeed));

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));
  ASSERT_TRUE(program.evaluate(
      "[...document.querySelectorAll('.shell-nav button')].find(b => b.innerText.includes('AI 客服')).click(), true"));
  ASSERT_TRUE(page_shows(program, "document.querySelector('.sv-messages__name')?.innerText === '未确认顾客'"));
  ASSERT_TRUE(page_shows(program, shown_is(R"([["几点发货",""],["下午四点前发货","平台回执未确认"]])")));

  // The receipt is read late: the same reply, now sent.
  store_change(home.path(), "UPDATE messages SET status = 'SENT' WHERE id = 'm2';");
  EXPECT_TRUE(page_shows(program, shown_is(R"([["几点发货",""],["下午四点前发货","已发送"]])")));

  // Handed to a person while open, then back to the AI.
  invoke(home.path(), "set_conversation_mode", R"({"conversationId":"c1","mode":"HUMAN"})");
  EXPECT_TRUE(page_shows(program, std::string(kWaitsForPerson)));
  invoke(home.path(), "set_conversation_mode", R"({"conversationId":"c1","mode":"AUTO"})");
  EXPECT_TRUE(page_shows(program, std::string(kWaitsForNoOne)));
  EXPECT_EQ(evaluated(program, std::string(kShown)), json::to_text(json::Value(std::string(
                                                         R"([["几点发货",""],["下午四点前发货","已发送"]])"))));

  // The seller's reply is written before the page send, and the poll shows
  // it; the page clicked nothing, so the row is taken back.
  store_change(home.path(),
               "INSERT INTO messages(id, conversation_id, direction, sender, text, status, source, confidence, "
               "created_at) VALUES ('m3', 'c1', 'OUTBOUND', '人工客服', '今天一定发出', 'SEND_UNCONFIRMED', "
               "'MANUAL', 1.0, '2026-12-16T09:03:00+08:00');");
  EXPECT_TRUE(page_shows(
      program, shown_is(R"([["几点发货",""],["下午四点前发货","已发送"],["今天一定发出","平台回执未确认"]])")));
  store_change(home.path(), "DELETE FROM messages WHERE id = 'm3' AND status = 'SEND_UNCONFIRMED';");
  EXPECT_TRUE(page_shows(program, shown_is(R"([["几点发货",""],["下午四点前发货","已发送"]])")));

  // The buyer asks again; a suggestion waits, and is then replaced by a
  // newer one: only the newer is offered, in the pane and the composer.
  store_change(home.path(),
               "INSERT INTO messages(id, conversation_id, direction, sender, text, status, source, created_at) VALUES "
               "('m4', 'c1', 'INBOUND', '未确认顾客', '能开发票吗', 'RECEIVED', 'CUSTOMER', '2026-12-16T09:04:00+08:00'),"
               "('m5', 'c1', 'OUTBOUND', 'AI', '可以开电子发票', 'DRAFT', 'AI:knowledge', '2026-12-16T09:05:00+08:00');");
  EXPECT_TRUE(page_shows(program, shown_is(R"([["几点发货",""],["下午四点前发货","已发送"],["能开发票吗",""],)"
                                           R"(["可以开电子发票","回复建议"]])")));
  EXPECT_TRUE(page_shows(program, "document.querySelector('.sv-composer textarea')?.value === '可以开电子发票'"));
  store_change(home.path(),
               "UPDATE messages SET status = 'SUPERSEDED' WHERE id = 'm5';"
               "INSERT INTO messages(id, conversation_id, direction, sender, text, status, source, created_at) VALUES "
               "('m6', 'c1', 'OUTBOUND', 'AI', '可以开电子发票，下单时填写抬头', 'DRAFT', 'AI:knowledge', "
               "'2026-12-16T09:06:00+08:00');");
  EXPECT_TRUE(page_shows(program, shown_is(R"([["几点发货",""],["下午四点前发货","已发送"],["能开发票吗",""],)"
                                           R"(["可以开电子发票，下单时填写抬头","回复建议"]])")));
  EXPECT_TRUE(page_shows(
      program, "document.querySelector('.sv-composer textarea')?.value === '可以开电子发票，下单时填写抬头'"));

  // A purge takes the conversation's newest messages: the pane falls back
  // to what is left.
  store_change(home.path(), "DELETE FROM messages WHERE id IN ('m4', 'm5', 'm6');");
  EXPECT_TRUE(page_shows(program, shown_is(R"([["几点发货",""],["下午四点前发货","已发送"]])")));
  EXPECT_EQ(evaluated(program, "document.querySelector('.sv-composer textarea')?.value"), R"("")");
}

}  // namespace
}  // namespace lumora
