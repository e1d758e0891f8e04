/*
 * Pins how the outcome of a model call becomes a row of ai_model_call_records. An error text is
 * sorted into a kind by its wording, a record is filled either from a settings connection test or
 * from a ModelUsage, and the record is inserted under a unique id. A failed call carries the kind
 * its text gives, a successful one carries none. Just the insertion test opens a database; the
 * others compare values in memory.
 */
#include "ai_gateway/call_records.h"

#include <gtest/gtest.h>

#include "support/db_probe.h"
#include "support/schema_database.h"
#include "db/disk_error_texts.h"

namespace lumora::ai_gateway {
namespace {

// Several texts match more than one kind, so the order of the checks decides. The first holds 401,
// timeout and 429 and must count as a bad key; "请求超时，密钥无效" names the timeout first and still does.
// Letter case is ignored, as QUOTA and TIMED OUT show. "已连接" contains the word for connecting but
// reports success at it, so that word alone must not mean a network failure. Unmatched and empty
// texts fall back to the provider error.
TEST(ClassifyAiError, FirstMatchingTestWins) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"DeepSeek返回 HTTP 401 Unauthorized: timeout after 429", kErrorKeyInvalid},
      {"返回 HTTP 403 Forbidden", kErrorKeyInvalid},
      {"Invalid API Key", kErrorKeyInvalid},
      {"请求超时，密钥无效", kErrorKeyInvalid},
      {"You exceeded your current QUOTA", kErrorQuotaExceeded},
      {"触发限流", kErrorQuotaExceeded},
      {"Operation TIMED OUT", kErrorTimeout},
      {"无法连接兼容接口: Timeout was reached", kErrorTimeout},
      {"DNS resolution failed", kErrorNetwork},
      {"兼容接口已连接，但没有返回生成内容（finish_reason=stop）", kErrorProviderError},
      {"DeepSeek已连接，但推理占满了输出长度，没有返回正文；请改用非推理模型或提高输出上限", kErrorProviderError},
      {"Network unreachable", kErrorNetwork},
      {"兼容接口响应不是有效 JSON: expected value at line 1 column 1", kErrorProviderError},
      {"", kErrorProviderError},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(classify_ai_error(text), kind) << text;
}

TEST(CallRecords, InsertsOneRowAndRefusesADuplicateId) {
  lumora::testing::SchemaDatabase database;
  // The initializer stops at created_at; the two members left out, provider_profile_id and
  // settings_read_at, reach the table as NULL.
  ModelCallRecord record{"ai-model-call-1", "ai-request-1", "deepseek", "deepseek-chat", "customer_incoming",
                         "failed", "timeout", 1, 2, 3, 4, "2025-01-02T03:04:05.678Z"};
  ASSERT_TRUE(insert_model_call_record(database.connection(), record).has_value());
  ModelCallRecord success = record;
  success.id = "ai-model-call-2";
  success.status = "success";
  success.error_kind.reset();
  success.provider_profile_id = "relay-1";
  success.settings_read_at = "2025-01-02T03:03:59.5+00:00";
  ASSERT_TRUE(insert_model_call_record(database.connection(), success).has_value());

  // Only the model differs from the stored row, so the id is what causes the refusal. The dump
  // below still shows deepseek-chat, so the refused insert overwrote nothing. Both rows share
  // ai-request-1: a request id may repeat.
  ModelCallRecord duplicate = success;
  duplicate.model = "other";
  auto refused = insert_model_call_record(database.connection(), duplicate);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), lumora::db::kDuplicateRowText);

  EXPECT_EQ(lumora::testing::dump_rows(database.connection(), "SELECT * FROM ai_model_call_records ORDER BY id"),
            "t:ai-model-call-1|t:ai-request-1|t:deepseek|t:deepseek-chat|t:customer_incoming|t:failed|t:timeout|"
            "i:1|i:2|i:3|i:4|t:2025-01-02T03:04:05.678Z|NULL|NULL|\n"
            "t:ai-model-call-2|t:ai-request-1|t:deepseek|t:deepseek-chat|t:customer_incoming|t:success|NULL|"
            "i:1|i:2|i:3|i:4|t:2025-01-02T03:04:05.678Z|t:relay-1|t:2025-01-02T03:03:59.5+00:00|\n");
}

TEST(CallRecords, ProviderTestRowOfTheSettingsView) {
  auto failed = customer_connection_test_record(AiProvider::kOpenaiCompatible, " qwen-plus ", "id-1", "req-1", false, "无法连接兼容接口: Timeout was reached",
                                                 321, "2025-01-02T03:04:05.678Z");
  // The model name keeps its surrounding spaces, and the profile id is an empty string, not an
  // absent value.
  EXPECT_EQ(failed, (ModelCallRecord{"id-1", "req-1", "openai_compatible", " qwen-plus ",
                                     "customer_provider_connection_test", "failed", "timeout", 0, 0, 0, 321,
                                     "2025-01-02T03:04:05.678Z", "", std::nullopt}));
  // The text holds 401, which would classify as an invalid key; the success flag must win over it.
  auto succeeded = customer_connection_test_record(AiProvider::kOpenaiCompatible, " qwen-plus ", "id-2", "req-2", true, "ignored 401", 5, "t");
  EXPECT_EQ(succeeded.status, "success");
  EXPECT_FALSE(succeeded.error_kind.has_value());
}

TEST(CallRecords, RowFromAUsage) {
  ModelUsage usage{std::nullopt, "deepseek", "deepseek-chat", "failed", 1, 0, 0, 0, 77,
                   "DeepSeek返回 HTTP 429 Too Many Requests: slow down", "2025-01-02T03:04:05.5+00:00"};
  auto record = call_record_from_usage(usage, kOperationCustomerIncoming);
  EXPECT_TRUE(record.id.starts_with("ai-model-call-"));
  // 14 characters of prefix and 32 generated ones make 46.
  EXPECT_EQ(record.id.size(), std::string_view("ai-model-call-").size() + 32);
  EXPECT_TRUE(record.request_id.starts_with("ai-request-"));
  EXPECT_EQ(record.error_kind, "quota_exceeded");
  EXPECT_EQ(record.elapsed_ms, 77);
  EXPECT_EQ(record.created_at, usage.created_at);
  // A request id already in the usage is kept; one is generated only when it is absent, as in the
  // first half.
  usage.request_id = "req-9";
  usage.status = "success";
  usage.error.reset();
  record = call_record_from_usage(usage, kOperationCustomerIncoming);
  EXPECT_EQ(record.request_id, "req-9");
  EXPECT_FALSE(record.error_kind.has_value());
}

}  // namespace
}  // namespace lumora::ai_gateway
