// The settings row as read and as the snapshot shows it, and the token and
// cost totals summed from the audit log.
#include <gtest/gtest.h>

#include "ai_model_center/ai_usage.h"
#include "ai_model_center/reply_model_usage.h"
#include "ai_model_center/settings.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "scoped_time_zone.h"
#include "support/schema_database.h"

namespace lumora::ai_model_center {
namespace {

// Each test gets a fixture object of its own, so database_ starts with the schema and no settings
// row; a test that needs the row calls insert_row first.
class SettingsRow : public ::testing::Test {
 protected:
  // Names only some of the columns. The others take the schema's defaults, so the snapshot text
  // below also pins those, such as reply_delay_ms 1200 and max_auto_replies 3.
  void insert_row() {
    database_.exec(R"sql(
      INSERT INTO settings (id, default_mode, confidence_threshold, ai_provider, gateway_enabled,
                            system_prompt, fallback_reply, draft_threshold)
      VALUES (1, 'draft', 1, 'DeepSeek', 1, '提示词', '稍等', 0.35);
    )sql");
  }

  testing::SchemaDatabase database_;
};

TEST_F(SettingsRow, SnapshotFormListsTwentyThreeFieldsInOrder) {
  insert_row();
  auto settings = load_settings(database_.connection());
  ASSERT_TRUE(settings) << settings.error();
  // These two are loaded but have no place in the snapshot text, so they are checked on the
  // struct.
  EXPECT_EQ(settings->draft_threshold, 0.35);
  EXPECT_EQ(settings->max_context_items, 3);
  auto gateway = load_gateway_enabled(database_.connection());
  ASSERT_TRUE(gateway) << gateway.error();
  EXPECT_TRUE(*gateway);

  // The whole text is compared, so a field added, moved or renamed fails here. It also pins two
  // conversions: the stored 'DeepSeek' shows as "deepseek", and the threshold stored as 1 shows as
  // 1.0. The last two arguments come out as has_api_key and has_media_api_key.
  EXPECT_EQ(json::to_text(snapshot_settings(*settings, *gateway, true, false)),
            R"({"default_mode":"draft","confidence_threshold":1.0,"reply_delay_ms":1200,"max_auto_replies":3,)"
            R"("quiet_hours_enabled":false,"quiet_hours_start":"23:00","quiet_hours_end":"08:00",)"
            R"("ai_provider":"deepseek","ai_base_url":"http://127.0.0.1:11434/v1","ai_model":"qwen2.5:7b",)"
            R"("gateway_enabled":true,"ai_mode":"gateway_active","has_api_key":true,)"
            R"("media_base_url":"https://api.siliconflow.cn/v1","vision_model":"Qwen/Qwen3-VL-30B-A3B-Instruct",)"
            R"("image_model":"Kwai-Kolors/Kolors","has_media_api_key":false,"redact_logs":true,)"
            R"("risk_keywords":"退款,投诉,改地址,发票,赔偿,药品剂量,诊断","sensitive_alert_enabled":true,)"
            R"("sensitive_alert_keywords":"人工,退款","system_prompt":"提示词","fallback_reply":"稍等"})");
  EXPECT_EQ(snapshot_settings(*settings, false, false, false).ai_mode, AiReplyMode::kLegacy);
}

TEST_F(SettingsRow, MissingRowAndWrongStorageClassAreErrors) {
  // Must run before insert_row, while the table is still empty.
  auto missing = load_settings(database_.connection());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");
  // A missing row is an error here too, not a gateway that is switched off.
  EXPECT_FALSE(load_gateway_enabled(database_.connection()));

  insert_row();
  // SQLite keeps text that is no number as text even in a numeric column, so the wrong type
  // reaches the reader; '5' would have been converted.
  database_.exec("UPDATE settings SET reply_delay_ms = 'soon'");
  auto wrong = load_settings(database_.connection());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Invalid column type Text at index: 2, name: reply_delay_ms");
}

// POSIX zone texts count west of Greenwich as positive, so "CST-8" is UTC+8. The zone has to stay
// set while the sums run, since it decides which rows belong to today.
TEST(AiUsage, SumsEntriesCamelCaseFirstAndCountsTodayByLocalDate) {
  // Eight hours ahead of UTC: 16:00Z is local midnight of the next day.
  testing::ScopedTimeZone zone("CST-8");
  const std::vector<UsageAuditRow> rows = {
      {R"({"modelUsage":{"promptTokens":10,"completionTokens":5,"estimatedCostCny":0.5}})",
       "2025-03-01T16:30:00.000Z"},
      {R"({"modelUsage":{"prompt_tokens":7,"promptTokens":"20","total_tokens":9,"estimated_cost_cny":1}})",
       "2025-03-01T15:59:59.000Z"},
      {R"({"nested":{"modelUsage":{"promptTokens":100}}})", "2025-03-02T02:00:00.000Z"},
      {R"({"note":"modelUsage"})", "2025-03-02T03:00:00.000Z"},
      {"not json modelUsage", "2025-03-02T04:00:00.000Z"},
      {R"({"modelUsage":{}})", "2025-03-01T16:00:00.000Z"},
      // A reply from no model: its processing names a null usage.
      {R"({"modelUsage":null,"source":"BASIC_RECEPTION"})", "2025-03-02T05:00:00.000Z"},
  };
  AiUsageSummary usage = sum_ai_usage(rows, "2025-03-02");
  // Rows 1, 2 and 6 count as calls. Row 1 is 00:30 local on March 2: 10 + 5 = 15 tokens. Row 2 is
  // 23:59:59 on March 1, so it adds only to the totals: its text "20" hides the snake_case 7 yet
  // counts as 0, while total_tokens gives 9, making 24. Row 6, an empty usage at exactly local
  // midnight, is a call today with no tokens. The later rows carry no usage object at the top
  // level, so lastUsageAt stays at row 1.
  EXPECT_EQ(json::to_text(usage),
            R"({"todayPromptTokens":10,"todayCompletionTokens":5,"todayTotalTokens":15,)"
            R"("todayEstimatedCostCny":0.5,"totalPromptTokens":10,"totalCompletionTokens":5,"totalTokens":24,)"
            R"("totalEstimatedCostCny":1.5,"modelCallsToday":2,"modelCallsTotal":3,)"
            R"("lastUsageAt":"2025-03-01T16:30:00.000Z",)"
            R"("costNote":"模型返回 usage 时使用实测 Token；金额按当前公开单价估算，最终以服务商账单为准"})");

  AiUsageSummary empty = sum_ai_usage({}, "2025-03-02");
  EXPECT_EQ(json::to_text(empty),
            R"({"todayPromptTokens":0,"todayCompletionTokens":0,"todayTotalTokens":0,)"
            R"("todayEstimatedCostCny":0.0,"totalPromptTokens":0,"totalCompletionTokens":0,"totalTokens":0,)"
            R"("totalEstimatedCostCny":0.0,"modelCallsToday":0,"modelCallsTotal":0,"lastUsageAt":null,)"
            R"("costNote":"模型返回 usage 时使用实测 Token；金额按当前公开单价估算，最终以服务商账单为准"})");

  // With no total given, the total is prompt plus completion, here twice the largest int64: the
  // sum must stop at the maximum instead of overflowing. The time "x" is no date, yet the row
  // still counts in the total.
  const std::vector<UsageAuditRow> huge = {
      {R"({"modelUsage":{"promptTokens":9223372036854775807,"completionTokens":9223372036854775807}})", "x"}};
  EXPECT_EQ(sum_ai_usage(huge, "y").total_tokens, std::numeric_limits<std::int64_t>::max());
}

TEST(AiUsage, AggregatesAuditRowsOfTheCurrentLocalDay) {
  testing::ScopedTimeZone zone("CST-8");
  testing::SchemaDatabase database;
  // 08:30 on March 2 in the zone set above. UTC has the same date, but its day begins eight hours
  // later than the local one.
  FixedClock fixed(*parse_rfc3339("2025-03-02T00:30:00Z"));
  ScopedClockOverride clock_override(fixed);
  database.exec(R"sql(
    INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) VALUES
      ('message.incoming_processed', 'conversation', 'c', '{"modelUsage":{"totalTokens":3}}',
       '2025-03-01T15:00:00.000Z'),
      ('message.incoming_processed', 'conversation', 'c', '{"modelUsage":{"totalTokens":5}}',
       '2025-03-01T16:10:00.000Z'),
      ('message.incoming_processed', 'conversation', 'c', '{"modelUsage":{"totalTokens":4}}',
       '2025-03-02T00:10:00.000Z'),
      ('settings.saved', 'settings', '1', '{}', '2025-03-02T00:20:00.000Z'),
      ('message.incoming_processed', 'conversation', 'c', '{"decision":"AUTO_REPLY","modelUsage":null}',
       '2025-03-02T00:25:00.000Z'),
      ('message.incoming_processed', 'conversation', 'c', '{"decision":"AUTO_REPLY", "modelUsage": null}',
       '2025-03-02T00:26:00.000Z');
  )sql");
  auto usage = aggregate_ai_usage(database.connection());
  ASSERT_TRUE(usage) << usage.error();
  // 3 + 5 + 4. The 3 was used at 23:00 local on March 1, so today has 5 + 4 = 9; a day cut at UTC
  // midnight would give only 4. The two null usages, spelled with and without a space after the
  // colon, are no calls and do not move last_usage_at, though they are newer.
  EXPECT_EQ(usage->total_tokens, 12);
  EXPECT_EQ(usage->today_total_tokens, 9);
  EXPECT_EQ(usage->model_calls_total, 3);
  EXPECT_EQ(usage->last_usage_at, "2025-03-02T00:10:00.000Z");
}

TEST(ReplyModelUsage, WritesCamelCaseMembers) {
  ReplyModelUsage usage{.prompt_tokens = 12, .completion_tokens = 8, .total_tokens = 20,
                        .estimated_cost_cny = std::nullopt, .reported_by_provider = true};
  // An unknown cost is written as null, not left out.
  EXPECT_EQ(json::to_text(usage), R"({"promptTokens":12,"completionTokens":8,"totalTokens":20,)"
                                  R"("estimatedCostCny":null,"reportedByProvider":true})");
  usage.estimated_cost_cny = 2;
  EXPECT_NE(json::to_text(usage).find(R"("estimatedCostCny":2.0)"), std::string::npos);
}

}  // namespace
}  // namespace lumora::ai_model_center
