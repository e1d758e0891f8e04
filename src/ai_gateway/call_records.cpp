/*
 * Builds the rows that record model calls and writes them with one parameterised INSERT. Two
 * builders fill a ModelCallRecord, one from a provider test and one from a gateway call's usage,
 * and both turn a failure text into a kind through classify_ai_error. Neither builder touches the
 * database, so the caller still has to pass the finished record to insert_model_call_record.
 */
#include "ai_gateway/call_records.h"

#include <array>

#include "common/ids.h"
#include "common/text.h"
#include "domain/enumerations.h"

namespace lumora::ai_gateway {

namespace {

// The placeholders are bound by position: a new or moved column must change here and in the value
// list of insert_model_call_record together, or values land in the wrong columns.
constexpr std::string_view kInsertCallRecord =
    "INSERT INTO ai_model_call_records (id, request_id, provider, model, operation, status, error_kind, "
    "prompt_tokens, completion_tokens, total_tokens, elapsed_ms, created_at, provider_profile_id, "
    "settings_read_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";

struct KindTest {
  std::string_view kind;
  std::array<std::string_view, 4> pieces;
};

// First test that holds wins; empty pieces never match.
constexpr std::array<KindTest, 4> kKindTests{{
    {kErrorKeyInvalid, {"401", "403", "api key", "密钥"}},
    {kErrorQuotaExceeded, {"429", "quota", "额度", "限流"}},
    {kErrorTimeout, {"timeout", "timed out", "超时", ""}},
    {kErrorNetwork, {"连接", "network", "dns", ""}},
}};

constexpr std::string_view kConnectedText = "已连接";

}  // namespace

std::string new_call_record_id() { return new_row_id(kCallRecordIdPrefix); }

std::string new_request_id() { return new_row_id(kRequestIdPrefix); }

Status insert_model_call_record(db::DbConnection& connection, const ModelCallRecord& record) {
  auto inserted = db::execute_sql(connection, kInsertCallRecord,
                                  {record.id, record.request_id, record.provider, record.model, record.operation,
                                   record.status, db::SqlValue(record.error_kind), record.prompt_tokens,
                                   record.completion_tokens, record.total_tokens, record.elapsed_ms,
                                   record.created_at, db::SqlValue(record.provider_profile_id),
                                   db::SqlValue(record.settings_read_at)});
  if (!inserted) return fail(db::db_error_text(inserted.error()));
  return {};
}

std::string_view classify_ai_error(std::string_view failure_text) {
  // "已连接" says the provider was reached (a 200 without any text): the
  // "连接" in it names no network failure.
  std::string lowered = ascii_lower(failure_text);
  // The search resumes where the text was erased, because the rest has moved up to that position.
  // "已连接，但没有返回生成内容" loses its first three characters, matches no test and ends as provider_error.
  for (std::size_t at = lowered.find(kConnectedText); at != std::string::npos; at = lowered.find(kConnectedText, at)) {
    lowered.erase(at, kConnectedText.size());
  }
  // Row order decides when several kinds fit: "http 429: request timeout" is quota_exceeded, since
  // that row stands before the timeout row.
  for (const auto& test : kKindTests) {
    for (std::string_view piece : test.pieces) {
      // Searching for an empty piece succeeds at position 0, so without this check the padded
      // timeout row would claim every text that got that far.
      if (!piece.empty() && lowered.find(piece) != std::string::npos) return test.kind;
    }
  }
  return kErrorProviderError;
}

ModelCallRecord customer_connection_test_record(AiProvider provider, std::string model, std::string id,
                                                std::string request_id, bool succeeded,
                                                std::string_view failure_text, std::int64_t elapsed_ms,
                                                std::string created_at) {
  ModelCallRecord record;
  record.id = std::move(id);
  record.request_id = std::move(request_id);
  record.provider = std::string(json::enum_text(provider));
  record.model = std::move(model);
  record.operation = std::string(kOperationCustomerProviderTest);
  record.status = succeeded ? "success" : "failed";
  if (!succeeded) record.error_kind = std::string(classify_ai_error(failure_text));
  record.elapsed_ms = elapsed_ms;
  record.created_at = std::move(created_at);
  record.provider_profile_id = std::string(kSettingsOwnModel);
  return record;
}

// Leaves provider_profile_id and settings_read_at absent; a caller that knows them must set them
// before the insert.
ModelCallRecord call_record_from_usage(const ModelUsage& usage, std::string_view operation) {
  ModelCallRecord record;
  record.id = new_call_record_id();
  // value_or evaluates its argument first, so a new id is made even when the usage has one, and is
  // then dropped.
  record.request_id = usage.request_id.value_or(new_request_id());
  record.provider = usage.provider;
  record.model = usage.model;
  record.operation = std::string(operation);
  record.status = usage.status;
  // A failure without an error text is classified from the empty text and becomes provider_error;
  // any status other than "failed" leaves the kind absent.
  if (usage.status == "failed") record.error_kind = std::string(classify_ai_error(usage.error.value_or("")));
  record.prompt_tokens = usage.prompt_tokens;
  record.completion_tokens = usage.completion_tokens;
  record.total_tokens = usage.total_tokens;
  record.elapsed_ms = static_cast<std::int64_t>(usage.elapsed_ms);
  record.created_at = usage.created_at;
  return record;
}

}  // namespace lumora::ai_gateway
