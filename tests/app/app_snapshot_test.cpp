#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "app/app_snapshot.h"
#include "app/application.h"
#include "app/command_dispatcher.h"
#include "app/command_table.h"
#include "support/opened_home.h"
#include "support/temp_dir.h"

namespace lumora::app {
namespace {

class AppSnapshotTest : public OpenedHomeTest {
 protected:
  AppSnapshot snapshot() {
    auto built = build_app_snapshot(*opened_.state, connection_);
    EXPECT_TRUE(built) << built.error();
    return built ? std::move(*built) : AppSnapshot{};
  }
};

// The UTC text of today's local 00:30 (UTC+8 puts it on the previous UTC day).
std::string local_half_past_midnight_utc() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = 0;
  local.tm_min = 30;
  local.tm_sec = 0;
  std::time_t at = std::mktime(&local);
  std::tm utc{};
  gmtime_r(&at, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:00.000Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min);
}

TEST_F(AppSnapshotTest, BootstrapAnswersTheSnapshotInMemberOrderAndRecordsItself) {
  CommandDispatcher dispatcher(command_table(), opened_.state->paths(), opened_.state.get());
  auto answer = dispatcher.invoke_and_wait("bootstrap", json::Value::object());
  ASSERT_TRUE(answer.ok) << answer.body;
  const char* members[] = {"\"stats\":",        "\"stores\":",          "\"conversations\":", "\"messages\":",
                           "\"rules\":",        "\"knowledge\":",       "\"learning_candidates\":",
                           "\"replacements\":", "\"audit\":",           "\"settings\":",      "\"token_usage\":",
                           "\"platform_accounts\":", "\"workflow_tasks\":", "\"products\":",   "\"inventory\":",
                           "\"erp_connections\":"};
  std::size_t at = 0;
  for (const char* member : members) {
    auto found = answer.body.find(member, at);
    ASSERT_NE(found, std::string::npos) << member;
    at = found;
  }
  EXPECT_TRUE(answer.body.starts_with(
      R"({"stats":{"active_stores":0,"total_stores":0,"pending_drafts":0,"human_conversations":0,)"));
  EXPECT_NE(answer.body.find(R"("event_type":"app.bootstrap")"), std::string::npos);
  auto stored = db::query_count(connection_,
                                "SELECT COUNT(*) FROM audit_events WHERE action = 'app.bootstrap' AND entity_id = "
                                "'kestrelon' AND detail_json = '{\"storage\":\"LOCAL_SQLITE\"}'");
  EXPECT_EQ(*stored, 1);
  EXPECT_EQ(dispatcher.invoke_and_wait("Bootstrap", json::Value::object()).body,
            R"("Command Bootstrap not found")");
}

TEST_F(AppSnapshotTest, DashboardCountsFollowTheLocalDay) {
  std::string early = local_half_past_midnight_utc();
  exec(fmt::format(
      "INSERT INTO stores (id, platform, name, running, health_message, created_at, updated_at) VALUES "
      "('001', '美团', '一号店', 1, '运行中', '{0}', '{0}'), ('002', '美团', '二号店', 0, '已由本机停止', '{0}', '{0}'),"
      "('003', '美团', '三号店', 0, '本机已停止店铺运行', '{0}', '{0}');"
      // Its login lapsed while it ran: it keeps running = 1 to come back by
      // itself, and waits for the seller to log in again.
      "INSERT INTO stores (id, platform, name, running, runtime_state, health_message, created_at, updated_at) "
      "VALUES ('004', '美团', '四号店', 1, 'BLOCKED', '登录已失效，请重新登录', '{0}', '{0}');"
      "INSERT INTO conversations (id, store_id, customer_name, customer_ref, mode, status, last_activity, "
      "created_at, platform_account_id, external_conversation_id) VALUES "
      "('c1', '001', '张三', 'ref-1', 'HUMAN', 'WAITING', '{0}', '{0}', 'acc-1', 'ext-1'),"
      "('c2', '001', '张三', 'ref-1', 'HUMAN', 'HUMAN_REVIEWED', '{0}', '{0}', NULL, NULL),"
      "('c3', '002', '李四', '', 'AUTO', 'WAITING', '{0}', '{0}', 'acc-1', 'ext-3'),"
      // A simulated conversation (no platform behind it) and a test one of
      // the test dialog, both waiting for a person.
      "('c4', '001', '王五', 'ref-4', 'HUMAN', 'HUMAN_HANDLING', '{0}', '{0}', NULL, NULL),"
      "('c5', '001', '测试', 'LOCAL-1a2b3c4d', 'HUMAN', 'HUMAN_HANDLING', '{0}', '{0}', NULL, NULL),"
      // A test message that named a platform conversation: bound to it, its
      // simulated reply still went nowhere.
      "('c6', '001', '测试', 'LOCAL-5e6f7a8b', 'AUTO', 'AI_REPLIED', '{0}', '{0}', 'acc-1', 'ext-6');"
      "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES "
      "('m1', 'c1', 'OUTBOUND', 'AI', '您好', 'SENT', 'RULE', '{0}'),"
      "('m2', 'c1', 'OUTBOUND', '客服', '在的', 'SENT', 'MANUAL', '{0}'),"
      "('m3', 'c3', 'OUTBOUND', 'AI', '草稿一', 'DRAFT', 'AI', '{0}'),"
      "('m4', 'c3', 'OUTBOUND', 'AI', '草稿二', 'DRAFT', 'AI', '{0}'),"
      "('m5', 'c3', 'OUTBOUND', 'AI', '昨天', 'SENT', 'AI', '2000-01-01T00:00:00.000Z'),"
      "('m6', 'c4', 'OUTBOUND', 'AI', '已转人工', 'SENT', 'RULE', '{0}'),"
      "('m7', 'c5', 'OUTBOUND', 'AI', '测试回复', 'SENT', 'AI', '{0}'),"
      "('m9', 'c5', 'OUTBOUND', 'AI', '测试草稿', 'DRAFT', 'AI', '{0}'),"
      "('m8', 'c6', 'OUTBOUND', 'AI', '测试回复', 'SENT', 'RULE:r1', '{0}'),"
      // A reply the outgoing check held: the conversation waits for a
      // person with the reply as its draft.
      "('m10', 'c4', 'OUTBOUND', 'AI 草稿', '加我微信', 'DRAFT', 'AI', '{0}');",
      early));
  auto stats = snapshot().stats;
  EXPECT_EQ(stats.active_stores, 2);
  EXPECT_EQ(stats.total_stores, 4);
  // The inbox lists no test conversation, so its drafts and its wait for a
  // person count nowhere the inbox reads. A held reply's conversation waits
  // for a person and counts there alone: the seller's "待回复" adds the two.
  EXPECT_EQ(stats.pending_drafts, 1);
  EXPECT_EQ(stats.human_conversations, 2);
  // 00:30 local counts; MANUAL and old replies do not, nor replies recorded
  // in conversations with no platform behind them or in test conversations.
  EXPECT_EQ(stats.today_auto_replies, 1);
  // The stopped store with another health message, and the blocked one.
  EXPECT_EQ(stats.adapter_alerts, 2);
  EXPECT_EQ(stats.engaged_store_count, 2);
  EXPECT_EQ(stats.total_consulting_customers, 3);  // the test conversation is no customer
  EXPECT_EQ(stats.manual_required_customers, 2);
}

TEST_F(AppSnapshotTest, ShowsTheNewestHundredAuditRowsAndTheKeyFlags) {
  for (int i = 0; i < 120; ++i) {
    exec(fmt::format("INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) VALUES "
                     "('rule.created', 'rule', 'r{}', '{{}}', '2026-01-01T00:00:00.000Z')",
                     i));
  }
  auto shown = snapshot();
  ASSERT_EQ(shown.audit.size(), 100u);
  auto newest = db::query_count(connection_, "SELECT MAX(id) FROM audit_events");
  EXPECT_EQ(shown.audit.front().id, std::to_string(*newest));
  EXPECT_EQ(shown.audit.back().id, std::to_string(*newest - 99));
  EXPECT_FALSE(shown.settings.has_api_key);

  ASSERT_TRUE(command::set_erp_secret(*opened_.state, "e1", std::string_view("secret")));
  exec("INSERT INTO erp_connections (id, name, provider, created_at, updated_at) VALUES "
       "('e1', 'ERP 一', 'local', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z'),"
       "('e2', 'ERP 二', 'local', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
  auto with_erp = snapshot();
  ASSERT_EQ(with_erp.erp_connections.size(), 2u);
  for (const auto& connection : with_erp.erp_connections) {
    EXPECT_EQ(connection.has_api_key, connection.id == "e1") << connection.id;
  }
  EXPECT_EQ(json::to_text(with_erp).find("secret"), std::string::npos);
}

}  // namespace
}  // namespace lumora::app
