// What the seller reads of the replies of one day, through the real command
// layer and the real program's window: a reply typed into a conversation
// with no platform behind it, a page reply whose receipt was read back, one
// clicked without a receipt, and a conversation handed to a person with a
// holding reply that was only recorded here; beside them a test
// conversation of the "AI 客服测试" dialog. Only the reply that went out
// counts as automatic, the test conversation is no customer, and a receipt
// label appears only under the reply whose receipt was read. A picture of
// the inbox is kept beside the test's build files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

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
using namespace std::chrono_literals;

// One real store; every conversation and reply of today, minutes ago in
// their order, but never before the local day began (a run just after
// midnight would count them on the day before). The bound
// conversations name a platform account and a platform conversation.
constexpr std::string_view kSeed = R"sql(
  INSERT INTO stores(id, platform, name, account_label, reply_mode, created_at, updated_at)
    VALUES ('s1', '美团', '美团社区药房', '主账号', 'auto', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');
  INSERT INTO conversations(id, store_id, customer_name, customer_ref, product_title, mode, status, last_message,
                            last_activity, unread_count, platform_account_id, external_conversation_id, created_at)
  VALUES
    ('c-local', 's1', '本地顾客', 'walk-in-1', '维生素C片', 'AUTO', 'WAITING', '还有货吗',
     strftime('%Y-%m-%dT%H:%M:%SZ', max(julianday('now', '-4 minutes'), julianday('now', 'localtime', 'start of day', 'utc', '+6 seconds'))), 1, NULL, NULL, '2026-01-01T00:00:00Z'),
    ('c-receipt', 's1', '回执顾客', 'mt-1001', '维生素C片', 'AUTO', 'AI_REPLIED', '今天能送到吗',
     strftime('%Y-%m-%dT%H:%M:%SZ', max(julianday('now', '-3 minutes'), julianday('now', 'localtime', 'start of day', 'utc', '+7 seconds'))), 0, 'acc-1', 'mt-conv-1001', '2026-01-01T00:00:00Z'),
    ('c-unconfirmed', 's1', '未确认顾客', 'mt-1002', '维生素C片', 'HUMAN', 'SEND_UNCONFIRMED', '几点发货',
     strftime('%Y-%m-%dT%H:%M:%SZ', max(julianday('now', '-2 minutes'), julianday('now', 'localtime', 'start of day', 'utc', '+8 seconds'))), 1, 'acc-1', 'mt-conv-1002', '2026-01-01T00:00:00Z'),
    ('c-handoff', 's1', '退款顾客', 'walk-in-2', '维生素C片', 'HUMAN', 'HUMAN_HANDLING', '我要退款',
     strftime('%Y-%m-%dT%H:%M:%SZ', max(julianday('now', '-1 minutes'), julianday('now', 'localtime', 'start of day', 'utc', '+9 seconds'))), 1, NULL, NULL, '2026-01-01T00:00:00Z'),
    ('c-test', 's1', '测试顾客', 'LOCAL-1a2b3c4d', '维生素C片', 'AUTO', 'AI_REPLIED', '在吗',
     strftime('%Y-%m-%dT%H:%M:%SZ', max(julianday('now', '-6 minutes'), julianday('now', 'localtime', 'start of day', 'utc', '+4 seconds'))), 0, NULL, NULL, '2026-01-01T00:00:00Z');
  INSERT INTO messages(id, conversation_id, direction, sender, text, status, source, created_at) VALUES
    ('m-l1', 'c-local', 'INBOUND', '本地顾客', '还有货吗', 'RECEIVED', 'CUSTOMER',
     strftime('%Y-%m-%dT%H:%M:%SZ', max(julianday('now', '-5 minutes'), julianday('now', 'localtime', 'start of day', 'utc', '+5 seconds')))),
    ('m-r1', 'c-receipt', 'INBOUND', '回执顾客', '今天能送到吗', 'RECEIVED', 'CUSTOMER',
     strftime('%Y-%m-%dT%H:%M:%SZ', max(julianday('now', '-4 minutes'), julianday('now', 'localtime', 'start of day', 'utc', '+6 seconds')))),
    ('m-r2', 'c-receipt', 'OUTBOUND', 'AI', '今天下午送达', 'SENT', 'AI:knowledge',
     strftime('%Y-%m-%dT%H:%M:%SZ', max(julianday('now', '-3 minutes'), julianday('now', 'localtime', 'start of day', 'utc', '+7 seconds')))),
    ('m-u1', 'c-unconfirmed', 'INBOUND', '未确认顾客', '几点发货', 'RECEIVED', 'CUSTOMER',
     strftime('%Y-%m-%dT%H:%M:%SZ', max(julianday('now', '-3 minutes'), julianday('now', 'localtime', 'start of day', 'utc', '+7 seconds')))),
    ('m-u2', 'c-unconfirmed', 'OUTBOUND', 'AI', '下午四点前发货', 'SEND_UNCONFIRMED', 'AI:knowledge',
     strftime('%Y-%m-%dT%H:%M:%SZ', max(julianday('now', '-2 minutes'), julianday('now', 'localtime', 'start of day', 'utc', '+8 seconds')))),
    ('m-h1', 'c-handoff', 'INBOUND', '退款顾客', '我要退款', 'RECEIVED', 'CUSTOMER',
     strftime('%Y-%m-%dT%H:%M:%SZ', max(julianday('now', '-2 minutes'), julianday('now', 'localtime', 'start of day', 'utc', '+8 seconds')))),
    ('m-h2', 'c-handoff', 'OUTBOUND', 'AI', '已为您转接人工客服，请稍候', 'SENT', 'RULE:refund',
     strftime('%Y-%m-%dT%H:%M:%SZ', max(julianday('now', '-1 minutes'), julianday('now', 'localtime', 'start of day', 'utc', '+9 seconds')))),
    ('m-t1', 'c-test', 'INBOUND', '测试顾客', '在吗', 'RECEIVED', 'CUSTOMER',
     strftime('%Y-%m-%dT%H:%M:%SZ', max(julianday('now', '-7 minutes'), julianday('now', 'localtime', 'start of day', 'utc', '+3 seconds')))),
    ('m-t2', 'c-test', 'OUTBOUND', 'AI', '在的', 'SENT', 'AI:knowledge',
     strftime('%Y-%m-%dT%H:%M:%SZ', max(julianday('now', '-6 minutes'), julianday('now', 'localtime', 'start of day', 'utc', '+4 seconds'))));
)sql";

json::Value invoke(const std::filesystem::path& home, const std::string& command, const std::string& args) {
  auto run = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.string(), command, args});
  EXPECT_EQ(run.exit_code, 0) << command << ": " << run.err << run.out;
  auto answer = json::parse(run.out);
  EXPECT_TRUE(answer) << run.out;
  return answer ? *answer : json::Value();
}

// Opens the conversation of `customer` in the inbox and gives the receipt
// labels under its replies, top to bottom, as JSON text.
std::string receipts_of(DesktopProgram& program, const std::string& customer) {
  const std::string name = json::to_text(json::Value(customer));
  EXPECT_TRUE(program.evaluate(
      "[...document.querySelectorAll('.sv-item')].find(b => b.innerText.includes(" + name + ")).click(), true"));
  EXPECT_TRUE(page_shows(program, "document.querySelector('.sv-messages__name')?.innerText === " + name));
  return evaluated(program, "[...document.querySelectorAll('.sv-stream .sv-receipt')].map(e => e.innerText)");
}

std::string figure(DesktopProgram& program, const std::string& label) {
  return evaluated(program, "[...document.querySelectorAll('.overview-figure')].find(f => "
                            "f.querySelector('.overview-figure__label').innerText === " +
                                json::to_text(json::Value(label)) +
                                ")?.querySelector('.overview-figure__value').innerText");
}

TEST(ReplyReceipts, EachReplyAndEachCountSaysWhatHappened) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  testing::run_home_sql(home.path(), std::string(kSeed));

  // The seller answers the conversation that has no platform behind it: it
  // is handled, and says so without claiming a receipt.
  invoke(home.path(), "send_manual_reply", R"({"conversationId":"c-local","text":"有货，今天可以发"})");
  EXPECT_EQ(testing::home_rows(home.path(), "SELECT status, decision_source FROM conversations WHERE id = 'c-local'"),
            "HANDLED|人工发送，本地已记录\n");

  // Counted in full by the command layer: one reply went out automatically;
  // four customers asked today (the test conversation is none of them).
  const json::Value snapshot = invoke(home.path(), "bootstrap", "{}");
  const json::Value* stats = snapshot.find("stats");
  ASSERT_NE(stats, nullptr) << json::to_text(snapshot);
  EXPECT_EQ(json::to_text(*stats->find("today_auto_replies")), "1");
  EXPECT_EQ(json::to_text(*stats->find("total_consulting_customers")), "4");
  EXPECT_EQ(json::to_text(*stats->find("manual_required_customers")), "2");

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  auto sized = program.connection().call(
      "Emulation.setDeviceMetricsOverride",
      json::Value::object({{"width", 1280}, {"height", 820}, {"deviceScaleFactor", 1}, {"mobile", false}}),
      program.session());
  ASSERT_TRUE(sized) << sized.error();

  // The same counts as the program's poll keeps them.
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));
  ASSERT_TRUE(page_shows(program, "document.querySelectorAll('.overview-figure').length === 5"));
  EXPECT_EQ(figure(program, "今日客户咨询"), "\"4\"");
  EXPECT_EQ(figure(program, "自动回复"), "\"1\"");
  EXPECT_EQ(figure(program, "转人工处理"), "\"2\"");

  ASSERT_TRUE(program.evaluate(
      "[...document.querySelectorAll('.shell-nav button')].find(b => b.innerText.includes('AI 客服')).click(), true"));
  ASSERT_TRUE(page_shows(program, text_is_shown("4 个会话")));
  EXPECT_EQ(receipts_of(program, "本地顾客"), R"(["本地已记录"])");
  EXPECT_EQ(receipts_of(program, "回执顾客"), R"(["已发送"])");
  EXPECT_EQ(receipts_of(program, "未确认顾客"), R"(["平台回执未确认"])");
  EXPECT_EQ(receipts_of(program, "退款顾客"), R"(["本地已记录"])");
  EXPECT_EQ(evaluated(program, text_is_shown("平台回执已核验")), "false");

  testing::keep_picture(program, "reply-receipts-inbox.png");
}

}  // namespace
}  // namespace lumora
