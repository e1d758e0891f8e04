// Usage reports: one AI model call (provider, model, feature, tokens, cost,
// outcome) posted to "/usage/report", or kept in the offline queue while
// the service cannot be reached. The usage sync from stored call records
// builds its payloads here too.
//
// The idempotency key is the caller's usageRecordId as given when it holds
// anything but white space, else "usage:" and a fresh UUID; it goes out as
// both usageRecordId and idempotencyKey and names the queue entry, so a
// record reported twice while the service is down is queued once.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud_client/cloud_identity.h"
#include "cloud_client/error_reports.h"
#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"

namespace lumora::cloud_client {

inline constexpr std::string_view kUsageReportAccepted = "AI 用量已上报";
// "{count}" is replaced by the queue's length.
inline constexpr std::string_view kUsageReportQueued = "云端暂不可用，AI 用量已缓存（{count} 条）";

struct CloudClientUsageInput {
  std::string provider;
  std::string model;
  std::string feature;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;
  double cost = 0;
  std::optional<std::string> status;
  std::optional<std::string> error_reason;
  std::optional<std::string> timestamp;
  std::optional<std::string> usage_record_id;

  friend constexpr auto json_record(const CloudClientUsageInput*) {
    return json::record<CloudClientUsageInput>(
        "CloudClientUsageInput", json::field("provider", &CloudClientUsageInput::provider),
        json::field("model", &CloudClientUsageInput::model), json::field("feature", &CloudClientUsageInput::feature),
        json::defaulted("promptTokens", &CloudClientUsageInput::prompt_tokens),
        json::defaulted("completionTokens", &CloudClientUsageInput::completion_tokens),
        json::defaulted("totalTokens", &CloudClientUsageInput::total_tokens),
        json::defaulted("cost", &CloudClientUsageInput::cost), json::field("status", &CloudClientUsageInput::status),
        json::field("errorReason", &CloudClientUsageInput::error_reason),
        json::field("timestamp", &CloudClientUsageInput::timestamp),
        json::field("usageRecordId", &CloudClientUsageInput::usage_record_id));
  }
};

// One call as reported, before the identity's members are added.
struct UsageReport {
  std::string provider;  // trimmed by the caller
  std::string model;
  std::string feature;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;  // 0: the saturating sum of the two
  double cost = 0;                 // below 0 is sent as 0
  std::string status;              // the call's outcome, e.g. "success"
  std::optional<std::string> error_reason;  // masked as an error report's message
  std::string timestamp;
  std::string idempotency_key;
};

// `total` when not 0, else prompt + completion held at the largest u64.
std::uint64_t usage_total_tokens(std::uint64_t prompt, std::uint64_t completion, std::uint64_t total);

// The key of a report: `usage_record_id` as given when not blank, else
// "usage:" and a fresh hyphenated UUID.
std::string usage_idempotency_key(const std::optional<std::string>& usage_record_id);

// The fifteen-member payload (members in byte order of their names).
json::Value usage_report_payload(const CloudIdentity& identity, const UsageReport& report);

// The report of the command's input: check_cloud_ready, payload, delivery,
// the contact recorded.
Result<CloudReportResult> cloud_client_report_usage(const command::AppState& state,
                                                    const CloudClientUsageInput& input, const Pause& pause = {});

Result<CloudReportResult> cloud_client_report_usage_command(command::CommandContext& context,
                                                            CloudClientUsageInput input);

}  // namespace lumora::cloud_client

// The record's codec is compiled once, in usage_reports.cpp.
namespace lumora {
extern template struct json::Codec<cloud_client::CloudClientUsageInput>;
}  // namespace lumora
