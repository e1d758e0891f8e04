// Model call records: the one row that every model call the seller should
// see afterwards leaves in ai_model_call_records, the classification of a
// failure text into a failure kind, and the row of the settings view's
// provider test. Rows are only ever inserted.
//
// Thread-safety: pure functions, and one insert on the caller's connection
// (one connection per thread, as everywhere).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai_gateway/model_usage.h"
#include "common/result.h"
#include "db/connection.h"
#include "domain/enumerations.h"

namespace lumora::ai_gateway {

// Failure kinds (error_kind of a failed row).
inline constexpr std::string_view kErrorKeyInvalid = "key_invalid";
inline constexpr std::string_view kErrorQuotaExceeded = "quota_exceeded";
inline constexpr std::string_view kErrorTimeout = "timeout";
inline constexpr std::string_view kErrorNetwork = "network";
inline constexpr std::string_view kErrorHttp5xx = "http_5xx";  // model-centre classification only
inline constexpr std::string_view kErrorProviderError = "provider_error";
inline constexpr std::string_view kErrorNotConfigured = "not_configured";  // model connection test only

// Operations written by the system.
inline constexpr std::string_view kOperationCustomerIncoming = "customer_incoming";
inline constexpr std::string_view kOperationCustomerAiAcceptance = "customer_ai_acceptance";
inline constexpr std::string_view kOperationCustomerProviderTest = "customer_provider_connection_test";
inline constexpr std::string_view kOperationModelCenterTest = "model_center_connection_test";

// provider_profile_id of a call made by the settings' own text model: it
// belongs to no model-centre profile.
inline constexpr std::string_view kSettingsOwnModel = "";

inline constexpr std::string_view kCallRecordIdPrefix = "ai-model-call-";
inline constexpr std::string_view kRequestIdPrefix = "ai-request-";

// One row, members in column order.
struct ModelCallRecord {
  std::string id;
  std::string request_id;
  std::string provider;
  std::string model;
  std::string operation;
  std::string status;  // "success" or "failed"
  std::optional<std::string> error_kind;
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
  std::int64_t elapsed_ms = 0;
  std::string created_at;
  // The model-centre provider profile the call went through, or the empty
  // text for the settings' own text model: the model centre counts a call
  // only for the profile that made it. Absent when the writer cannot say
  // (such rows are matched by their provider text alone).
  std::optional<std::string> provider_profile_id{};
  // When the key and address the call was made with were read, when that
  // was before created_at; absent: at created_at. What counts a call as one
  // of the settings since their last change looks at this moment.
  std::optional<std::string> settings_read_at{};

  friend bool operator==(const ModelCallRecord&, const ModelCallRecord&) = default;
};

// "ai-model-call-" / "ai-request-" followed by a fresh UUID in 32 hex digits.
std::string new_call_record_id();
std::string new_request_id();

// One INSERT of the twelve columns bound ?1..?12 and of provider_profile_id
// as ?13 (NULL when absent); gives the database error's
// text (a duplicate id, a locked or read-only file) and writes nothing then.
Status insert_model_call_record(db::DbConnection& connection, const ModelCallRecord& record);

// The failure kind of a text (ASCII lower-cased; first test that holds):
// "401"/"403"/"api key"/"密钥" key_invalid; "429"/"quota"/"额度"/"限流"
// quota_exceeded; "timeout"/"timed out"/"超时" timeout; "连接"/"network"/"dns"
// network (not the "连接" of "已连接": the provider answered); otherwise
// provider_error (the empty text too).
std::string_view classify_ai_error(std::string_view failure_text);

// The row of one provider test of the settings view: provider = the AI
// source's name, model = the settings' ai_model as given, operation
// "customer_provider_connection_test", tokens 0, error_kind classified from
// the failure text when the test failed, made by the settings' own model.
ModelCallRecord customer_connection_test_record(AiProvider provider, std::string model, std::string id,
                                                std::string request_id, bool succeeded,
                                                std::string_view failure_text, std::int64_t elapsed_ms,
                                                std::string created_at);

// The row of one gateway call from its usage: a new id; the usage's request
// id, else a new one; provider, model, status, tokens, elapsed time and
// created_at of the usage; error_kind classified from the usage's error when
// it failed.
ModelCallRecord call_record_from_usage(const ModelUsage& usage, std::string_view operation);

}  // namespace lumora::ai_gateway
