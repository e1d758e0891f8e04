// The audit writer (what reaches audit_events and in which form) and the
// activity items built from audit rows.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/activity_items.h"
#include "common/clock.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "db/init_database.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::app {
namespace {

using db::is_unrecorded_probe_action;
using db::write_audit_event;

using namespace std::chrono;

// Gives each test its own database file and a clock that stands still. Members are destroyed in
// reverse order, so the clock override goes before the clock it was built from, and the connection
// goes before the directory that holds its file. Keep that order when adding members.
class AuditWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside the helper returns from the helper alone. The macro makes SetUp
    // return as well, and GoogleTest then skips the test body instead of running it against a
    // database that never opened.
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(dir_ / "audit.sqlite3", connection_));
  }

  std::int64_t event_count() {
    auto count = db::query_count(connection_, "SELECT COUNT(*) FROM audit_events");
    EXPECT_TRUE(count.has_value());
    // COUNT(*) cannot be negative, so -1 keeps a failed query from passing for an empty table.
    return count.value_or(-1);
  }

  // "action|entity_type|entity_id|detail_json|created_at" of the newest row.
  std::string newest_row() {
    // Newest is decided by id, because under the fixed clock created_at cannot order the rows. In
    // SQLite a NULL operand turns the whole || expression into NULL, so a full match also shows
    // that none of the five columns is NULL.
    auto row = db::query_single_row(
        connection_,
        "SELECT action || '|' || entity_type || '|' || entity_id || '|' || detail_json || '|' || created_at "
        "FROM audit_events ORDER BY id DESC LIMIT 1",
        {}, db::text_column0);
    EXPECT_TRUE(row.has_value());
    return row.value_or("");
  }

  testing::TempDir dir_;
  db::DbConnection connection_;
  // The 999 microseconds after 789 ms show that created_at is cut to milliseconds, not rounded:
  // the expected text ends in .789Z, where rounding would give .790Z.
  FixedClock clock_{TimePoint(sys_days{2025y / 3 / 9} + hours{8} + minutes{7} + seconds{6} +
                              milliseconds{789} + microseconds{999})};
  ScopedClockOverride override_{clock_};
};

TEST_F(AuditWriterTest, StoresTheDetailCompactWithSortedKeysAndRawUtf8) {
  json::Value detail;
  detail["b"] = "店铺";
  detail["a"] = 1;
  json::Value nested;
  nested["d"] = json::Value::array({true, nullptr});
  nested["c"] = 0.5;
  detail["nested"] = nested;
  ASSERT_TRUE(write_audit_event(connection_, "store.created", "store", "15", detail).has_value());
  EXPECT_EQ(newest_row(),
            "store.created|store|15|{\"a\":1,\"b\":\"店铺\",\"nested\":{\"c\":0.5,\"d\":[true,null]}}|"
            "2025-03-09T08:07:06.789Z");

  ASSERT_TRUE(write_audit_event(connection_, "app.bootstrap", "system", "kestrelon",
                                json::Value::object({{"storage", "LOCAL_SQLITE"}}))
                  .has_value());
  auto stored = db::query_single_row(connection_, "SELECT detail_json FROM audit_events ORDER BY id DESC",
                                     {}, db::text_column0);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, "{\"storage\":\"LOCAL_SQLITE\"}");
  // Counts the bytes to pin the compact form: two braces, nine for the quoted key, one colon and
  // fourteen for the quoted value make 26. A single space after the colon would give 27.
  EXPECT_EQ(stored->size(), 26u);
}

// The match on the action is exact. The stored cases are near misses: a plural, a capital letter,
// a trailing space and a longer name with the same beginning. A prefix, trimmed or case-blind
// comparison would drop at least one of them.
TEST_F(AuditWriterTest, OnlyTheFourProbeActionsAreDropped) {
  struct Case {
    std::string_view action;
    bool stored;
  };
  const Case cases[] = {
      {"platform.work_probed", false},
      {"platform.work_probe_standby", false},
      {"platform.surface_probed", false},
      {"platform.jd_cdp_probed", false},
      {"platform.surface_probes", true},
      {"Platform.surface_probed", true},
      {"platform.work_probed ", true},
      {"platform.work_probe_failed", true},
  };
  for (const Case& c : cases) {
    // Rows pile up in one table across the cases, so each case compares the count with the one
    // just before its write. Entity, detail and clock time are the same throughout; the stored
    // cases differ in the action alone and still add one row each.
    const std::int64_t before = event_count();
    // A dropped event also reports success, so a caller cannot tell from the result whether a row
    // was written.
    ASSERT_TRUE(write_audit_event(connection_, c.action, "platform_account", "account-1", json::Value::object())
                    .has_value())
        << c.action;
    EXPECT_EQ(event_count() - before, c.stored ? 1 : 0) << c.action;
  }
}

// The connection was never opened, so success here means the action is checked before any
// statement is prepared. Moving a settings or table read ahead of that check would break this
// test.
TEST(AuditWriter, ProbeActionsNeverTouchTheConnection) {
  db::DbConnection closed;
  EXPECT_TRUE(write_audit_event(closed, "platform.jd_cdp_probed", "platform_account", "a", {}).has_value());
}

TEST_F(AuditWriterTest, RollsBackWithTheCallersTransaction) {
  {
    // The inner block matters: the transaction object is destroyed at its end without a commit,
    // and that undoes the insert. The writer therefore must not commit or open a transaction of
    // its own, or the row would outlive its caller's rollback.
    auto transaction = db::Transaction::begin(connection_, db::Transaction::Mode::kImmediate);
    ASSERT_TRUE(transaction.has_value());
    ASSERT_TRUE(write_audit_event(connection_, "rule.created", "rule", "r1", json::Value::object()).has_value());
    // The same connection sees its own uncommitted row, so the count is 1 here. This makes the
    // later 0 proof of a rollback and not of a write that never happened.
    EXPECT_EQ(event_count(), 1);
  }
  EXPECT_EQ(event_count(), 0);
}

TEST(AuditWriter, ReturnsTheDatabaseTextOnFailure) {
  testing::TempDir dir;
  // Opening creates the file but no tables, which makes the writer's first read fail. The error is
  // expected to be SQLite's own message with nothing added, so reading another table first would
  // change the expected text.
  auto connection = db::open_database(dir / "empty.sqlite3");
  ASSERT_TRUE(connection.has_value());
  auto written = write_audit_event(*connection, "rule.created", "rule", "r1", json::Value::object());
  ASSERT_FALSE(written.has_value());
  // The first table the writer reads is the settings' (its repeat window).
  EXPECT_EQ(written.error(), "no such table: settings");
}

// The summary depends on the action, matched with case, and for two actions on the detail's
// message. A tested provider shows any string message, even an empty one, while a number or a
// missing message falls back to a fixed text. A recovery warning without a message gets the same
// general text as an unknown action. A saved setting ignores the message it is given.
TEST(ActivityTexts, SummaryOfEachAction) {
  struct Case {
    std::string_view action;
    json::Value detail;
    std::string_view summary;
  };
  const Case cases[] = {
      {"system.seed", {}, "已创建本地演示数据"},
      {"store.created", {}, "创建了新的本地店铺实例"},
      {"store.started", {}, "本地店铺实例已启动"},
      {"store.stopped", {}, "本地店铺实例已停止"},
      {"settings.saved", {}, "本地运行设置已保存"},
      {"rule.created", {}, "自动回复规则已保存"},
      {"rule.updated", {}, "自动回复规则已保存"},
      {"rule.deleted", {}, "自动回复规则已删除"},
      {"knowledge.created", {}, "知识库条目已保存"},
      {"knowledge.updated", {}, "知识库条目已保存"},
      {"knowledge.deleted", {}, "知识库条目已删除"},
      {"replacement.created", {}, "文本替换规则已保存"},
      {"replacement.updated", {}, "文本替换规则已保存"},
      {"replacement.deleted", {}, "文本替换规则已删除"},
      {"message.manual_sent", {}, "人工确认并发送回复"},
      {"conversation.mode_changed", {}, "会话处理模式已切换"},
      {"message.incoming_processed", {}, "来信已完成规则、知识库与置信度决策"},
      {"message.incoming_duplicate", {}, "重复来信已被幂等检查拦截"},
      {"provider.tested", json::Value::object({{"message", "连接成功：200"}}), "连接成功：200"},
      {"provider.tested", json::Value::object({{"message", ""}}), ""},
      {"provider.tested", json::Value::object({{"message", 200}}), "模型服务连接测试完成"},
      {"provider.tested", {}, "模型服务连接测试完成"},
      {"runtime.recovery_warning", json::Value::object({{"message", "数据库文件已损坏，已从恢复副本还原"}}),
       "数据库文件已损坏，已从恢复副本还原"},
      {"runtime.recovery_warning", {}, "本地操作已记录"},
      {"store.deleted_with_accounts", {}, "本地操作已记录"},
      {"Store.created", {}, "本地操作已记录"},
      {"settings.saved", json::Value::object({{"message", "其他"}}), "本地运行设置已保存"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(activity_summary_text(c.action, c.detail), c.summary) << c.action;
  }
}

// Letter case is ignored but spaces are not trimmed, so " AUTO_SENT" with its leading space ends
// as "ignored". Several spellings share one kind: HUMAN_QUEUE, Human_Required and
// LOW_CONFIDENCE_QUEUE all give "human_required". Whatever is not recognised, the empty text
// included, becomes "ignored" and not an error.
TEST(ActivityTexts, DecisionKindsCompareAfterAsciiUpperCasing) {
  struct Case {
    std::string_view decision;
    std::string_view kind;
  };
  const Case cases[] = {
      {"AUTO_SENT", "auto_sent"},
      {"auto_sent", "auto_sent"},
      {"DRAFTED", "drafted"},
      {"draft_created", "drafted"},
      {"HUMAN_QUEUE", "human_required"},
      {"Human_Required", "human_required"},
      {"LOW_CONFIDENCE_QUEUE", "human_required"},
      {"MANUAL_SENT", "manual_sent"},
      {"AUTO_QUEUED", "ignored"},
      {"PAUSED", "ignored"},
      {" AUTO_SENT", "ignored"},
      {"", "ignored"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(activity_decision_kind(c.decision), c.kind) << c.decision;
  }
}

class ActivityItemsTest : public ::testing::Test {
 protected:
  // The live records that names are looked up in. Conversation c2 points to a store that is not in
  // the list, which stands for a store deleted while its conversation remained.
  const std::vector<ActivityStore> stores_ = {{"s1", "北极星旗舰店"}, {"s2", "晨光药房"}};
  const std::vector<ActivityConversation> conversations_ = {{"c1", "王女士", "s1"},
                                                            {"c2", "李先生", "s-removed"}};

  // Builds the item of a single row by viewing it as a span of length one. If the builder returns
  // nothing, the size check fails and an empty item is handed back, so the caller's checks go on
  // without reading past the end.
  ActivityItem item_for(const AuditRow& row) {
    auto items = build_activity_items(std::span(&row, 1), stores_, conversations_);
    EXPECT_EQ(items.size(), 1u);
    return items.empty() ? ActivityItem{} : items.front();
  }
};

// Unlike the stored audit detail, whose keys are sorted, an item is written in the order of its
// members. The numeric row id 42 becomes the text "42", and the integer confidence 1 is written as
// 1.0 because it is held as a double.
TEST_F(ActivityItemsTest, ItemIsWrittenInMemberOrder) {
  AuditRow row{42, "message.incoming_processed", "conversation", "c1",
               R"({"confidence":1,"decision":"AUTO_SENT","source":"rule"})", "2025-03-09T08:07:06.789Z"};
  EXPECT_EQ(json::to_text(item_for(row)),
            R"({"id":"42","event_type":"message.incoming_processed","store_name":"北极星旗舰店",)"
            R"("conversation_name":"王女士","decision":"auto_sent","source":"rule",)"
            R"("summary":"来信已完成规则、知识库与置信度决策","confidence":1.0,)"
            R"("created_at":"2025-03-09T08:07:06.789Z"})");

  // A number sent as text is not converted: "0.9" leaves the confidence empty, and the key is
  // still written, with null.
  row.detail_json = R"({"confidence":"0.9"})";
  EXPECT_EQ(item_for(row).confidence, std::nullopt);
  EXPECT_NE(json::to_text(item_for(row)).find(R"("confidence":null)"), std::string::npos);
}

// Live records come first. A store row takes its store name from the live list alone, while a
// conversation row falls back to the names kept in its detail once the conversation is gone. Where
// nothing usable is found, the name is "-", the decision "ignored", the source the entity type,
// and the confidence stays empty.
TEST_F(ActivityItemsTest, NamesDecisionSourceAndConfidenceFallBack) {
  struct Case {
    std::string_view label;
    std::string entity_type;
    std::string entity_id;
    std::string detail_json;
    std::string store_name;
    std::string conversation_name;
    std::string decision;
    std::string source;
    std::optional<double> confidence;
  };
  // These names differ from all the live ones, so an expected value shows which of the two it came
  // from.
  const std::string names = R"({"storeName":"旧店名","conversationName":"旧客户"})";
  const Case cases[] = {
      {"existing store", "store", "s2", names, "晨光药房", "旧客户", "ignored", "store", std::nullopt},
      {"deleted store ignores the detail", "store", "s9", names, "-", "旧客户", "ignored", "store",
       std::nullopt},
      {"existing conversation wins over the detail", "conversation", "c1", names, "北极星旗舰店", "王女士",
       "ignored", "conversation", std::nullopt},
      {"conversation of a deleted store", "conversation", "c2", names, "-", "李先生", "ignored",
       "conversation", std::nullopt},
      {"deleted conversation uses the detail", "conversation", "c9", names, "旧店名", "旧客户", "ignored",
       "conversation", std::nullopt},
      {"deleted conversation without names", "conversation", "c9", "{}", "-", "-", "ignored", "conversation",
       std::nullopt},
      {"conversation id under another entity type", "message", "c1", "{}", "-", "-", "ignored", "message",
       std::nullopt},
      {"names of the wrong type", "settings", "1", R"({"storeName":7,"conversationName":null})", "-", "-",
       "ignored", "settings", std::nullopt},
      {"invalid detail", "store", "s1", "{not json", "北极星旗舰店", "-", "ignored", "store", std::nullopt},
      {"detail that is no object", "rule", "r1", R"(["decision"])", "-", "-", "ignored", "rule",
       std::nullopt},
      {"lower-case decision, integer confidence", "message", "m1",
       R"({"decision":"draft_created","confidence":1})", "-", "-", "drafted", "message", 1.0},
      {"decision of the wrong type", "message", "m1", R"({"decision":1,"confidence":0.35})", "-", "-",
       "ignored", "message", 0.35},
      {"empty source stays empty", "message", "m1", R"({"source":""})", "-", "-", "ignored", "", std::nullopt},
      {"source of the wrong type", "message", "m1", R"({"source":3})", "-", "-", "ignored", "message",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ActivityItem item =
        item_for(AuditRow{7, "store.stopped", c.entity_type, c.entity_id, c.detail_json, "t"});
    EXPECT_EQ(item.store_name, c.store_name);
    EXPECT_EQ(item.conversation_name, c.conversation_name);
    EXPECT_EQ(item.decision, c.decision);
    EXPECT_EQ(item.source, c.source);
    EXPECT_EQ(item.confidence, c.confidence);
    EXPECT_EQ(item.summary, "本地店铺实例已停止");
  }
}

// For a held reply the conversation comes from the detail's conversationId, since the row itself
// names a message. The decision is always "human_required", although none of these details carries
// one. A reason of blanks alone counts as missing and gives the default sentence, as does a detail
// that cannot be parsed.
TEST_F(ActivityItemsTest, AHeldReplyNamesItsConversationReasonAndHumanDecision) {
  struct Case {
    std::string_view label;
    std::string detail_json;
    std::string store_name;
    std::string conversation_name;
    std::string summary;
  };
  const Case cases[] = {
      {"conversation of the detail",
       R"({"conversationId":"c1","kind":"off_platform_invite","messageId":"m1","reason":"回复含站外引流邀请，已转人工审核"})",
       "北极星旗舰店", "王女士", "回复含站外引流邀请，已转人工审核"},
      {"conversation since deleted", R"({"conversationId":"c9","reason":"回复含联系方式（微信号），已转人工审核"})", "-",
       "-", "回复含联系方式（微信号），已转人工审核"},
      {"no reason", R"({"conversationId":"c2","reason":"  "})", "-", "李先生", "回复未发出，已转人工审核"},
      {"unreadable detail", "{not json", "-", "-", "回复未发出，已转人工审核"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ActivityItem item = item_for(AuditRow{8, "message.outgoing_held", "message", "m1", c.detail_json, "t"});
    EXPECT_EQ(item.store_name, c.store_name);
    EXPECT_EQ(item.conversation_name, c.conversation_name);
    EXPECT_EQ(item.summary, c.summary);
    EXPECT_EQ(item.decision, "human_required");
    EXPECT_EQ(item.source, "message");
  }
  // Another event on a message does not look its detail's conversation up.
  const ActivityItem other =
      item_for(AuditRow{9, "platform.reply_verified", "message", "m1", R"({"conversationId":"c1"})", "t"});
  // Conversation c1 exists in the live list, so a lookup by the detail would have given its
  // customer's name here.
  EXPECT_EQ(other.conversation_name, "-");
  EXPECT_EQ(other.decision, "ignored");
}

TEST_F(ActivityItemsTest, KeepsTheRowOrder) {
  // The ids run 9, 3, 5, and the last row is later than the one before it. Sorting newest first by
  // id or by time would give 9, 5, 3, so the expected order holds only if the builder leaves the
  // rows as they came.
  const std::vector<AuditRow> rows = {
      {9, "store.created", "store", "s1", "{}", "2025-03-09T08:00:00.000Z"},
      {3, "rule.deleted", "rule", "r1", "{}", "2025-03-08T08:00:00.000Z"},
      {5, "provider.tested", "settings", "1", R"({"message":"ok"})", "2025-03-08T09:00:00.000Z"},
  };
  const auto items = build_activity_items(rows, stores_, conversations_);
  // Stops the test on a wrong size, because the lines below index the items directly.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, "9");
  EXPECT_EQ(items[1].id, "3");
  EXPECT_EQ(items[2].id, "5");
  EXPECT_EQ(items[2].summary, "ok");
  EXPECT_EQ(items[1].created_at, "2025-03-08T08:00:00.000Z");
  EXPECT_TRUE(build_activity_items({}, stores_, conversations_).empty());
}

}  // namespace
}  // namespace lumora::app
